/* The constant pool of a code object (pool.cpp). */
#ifndef TAVIK_POOL_H
#define TAVIK_POOL_H

#include "tavik.h"

struct addr_slot;
struct hash_slot;

/* The constants of one code object, in pool order, kept alive by the
 * session from held_base on until the code object is made. */
struct const_pool {
    SEXP *consts;
    unsigned *hashes;     /* their content hashes */
    int count;
    int capacity;
    int held_base;
    /* once the pool outgrows its first block, its index by content hash
     * (open addressing, twice as many slots as constants) and the
     * constants put last, by address; index_mask is -1 before */
    hash_slot *index;
    addr_slot *recent;
    int index_mask;
    bool first_hashed;    /* constant 0, the expression, is in the index */
    R_xlen_t first_length;   /* its length, to tell what cannot equal it;
                                -1 until asked */
    cmp_session *session;
};

/* A pool starts in room of POOL_FIRST_BYTES given by its maker, with the
 * expression compiled as constant 0. */
constexpr int POOL_FIRST_CONSTS = 8;
constexpr size_t POOL_FIRST_BYTES = POOL_FIRST_CONSTS * (sizeof(SEXP) + sizeof(unsigned));
void pool_open(const_pool *p, cmp_session *session, void *room, SEXP e);
/* The index of the constant identical() to x, put first when missing. */
int pool_put(const_pool *p, SEXP x);
/* Room for count constants in all. */
void pool_reserve(const_pool *p, int count);
/* The constants as a list, for the code object; unprotected. */
SEXP pool_vector(const const_pool *p);
/* Lets go of the constants once the code object holds them. */
void pool_close(const_pool *p);

#endif
