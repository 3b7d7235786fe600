/* The session of one compilation and its transient memory (session.cpp). */
#ifndef TAVIK_SESSION_H
#define TAVIK_SESSION_H

#include "tavik.h"

/* A stack of R objects kept alive for one compilation.  It grows by
 * chunks, each twice the size of the one before, listed at a slot of the
 * session's holder: growing never copies, nor touches again, what it
 * holds. */
struct held_stack {
    int slot;             /* the holder's slot listing the chunks */
    int top;              /* objects held */
    SEXP chunk;           /* the chunk being filled, R_NilValue before any */
    int chunk_k;          /* its place in the list */
    int start;            /* the stack's range it holds */
    int end;
};

/* A table from R objects, by address, to integers, for one compilation.
 * Its keys must stay alive while it lasts, so that no address is reused
 * for another object: it keeps alive those that nothing else holds. */
struct object_memo {
    SEXP *keys;           /* open addressing; none in an empty slot */
    int *values;
    int mask;             /* slot count - 1; -1 until the first entry */
    int count;
    held_stack kept;      /* keys it keeps alive itself */
    int slot;             /* its vectors' place in the session's holder */
};

enum { MEMO_HASH, MEMO_NOT_FOLDED, MEMO_ROOT, MEMO_COUNT };

/* What lives as long as one compilation: caches of what the engine
 * answered and of what was worked out, kept in R vectors that the routine
 * protects through holder. */
struct cmp_session {
    SEXP holder;
    held_stack roots;     /* the root chain's answers, by name */
    held_stack consts;    /* constants of the pools being filled */
    object_memo memos[MEMO_COUNT];
    int env_count;        /* environments whose kind is known */
    SEXP envs[16];
    int env_kinds[16];
    int cenv_count;
    /* the calls hashed while a constant is put, kept once it is in */
    int hashed_count;
    SEXP hashed[256];
    unsigned hashed_values[256];
};

/* Makes a session and leaves its holder protected: one UNPROTECT is owed. */
cmp_session *open_session(void);
/* Transient memory: a stack of chunks of the library's own, taken back
 * when the code object being compiled is finished, and all of it when a
 * routine returns or is unwound by an error or an interrupt. */
struct arena_mark {
    struct arena_chunk *chunk;
    size_t top;
};
void *cmp_alloc(size_t bytes);
template <typename T>
static inline T *cmp_alloc_array(size_t n)
{
    return (T *) cmp_alloc(n * sizeof(T));
}
arena_mark mark_arena(void);
void release_arena(arena_mark mark);
/* Runs a routine's body so that its transient memory is released however
 * it ends. */
SEXP run_compilation(SEXP (*body)(void *), void *data);
bool memo_get(cmp_session *s, int memo, SEXP key, int *value);
/* Whether the table keeps its key alive, or the key is alive for the whole
 * compilation anyway (a constant of a pool, a symbol). */
enum memo_key { MEMO_KEEPS_KEY, KEY_HELD_ELSEWHERE };
void memo_put(cmp_session *s, int memo, SEXP key, int value, memo_key key_life);
/* The root chain's answer for a name, (value . env), as the session keeps
 * it; R_NilValue when the name was not looked up yet. */
SEXP get_root_lookup(cmp_session *s, SEXP sym);
void keep_root_lookup(cmp_session *s, SEXP sym, SEXP entry);
/* Keeps a constant of a pool alive until the constants held from top on
 * are released; the top is that of the session's consts before the pool. */
void hold_constant(cmp_session *s, SEXP x);
void release_constants(cmp_session *s, int top);

#endif
