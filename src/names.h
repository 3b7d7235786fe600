/* Names: what each name is to the compiler (names.cpp), and sets of
 * names. */
#ifndef TAVIK_NAMES_H
#define TAVIK_NAMES_H

#include "tavik.h"

/* The tables a name belongs to. */
enum name_flag : unsigned {
    NAME_LANGUAGE = 1u << 0,       /* inlined without a guard at level 2 */
    NAME_FOLDABLE = 1u << 1,       /* a function constant folding calls */
    NAME_FOLDABLE_CONST = 1u << 2, /* a variable constant folding reads */
    NAME_LOOP_STOP = 1u << 3,      /* loop analysis does not look inside */
    NAME_LOOP_TOP = 1u << 4,       /* loop analysis looks through */
    NAME_SYNTACTIC = 1u << 5,      /* a local of this name gets a note */
    NAME_STATS_INTERNAL = 1u << 6, /* a simple internal of stats */
    /* for the note records (usage.cpp) */
    NAME_FRAME_READER = 1u << 7,   /* reaches its caller's frame by name */
    NAME_FRAME_FILLER = 1u << 8,   /* defines names no walk can know */
    NAME_QUOTING = 1u << 9,        /* its code is not the caller's own */
    NAME_DEFINER = 1u << 10,       /* defines the name given as a string */
    NAME_ARGS_READER = 1u << 11    /* reaches its caller's arguments by name */
};

/* What a name is to the compiler.  Made at load for every name of a table;
 * other names get one when a fact about them is first learnt. */
struct name_info {
    unsigned flags;
    inline_handler base_handler;       /* inline handler of the base function */
    inline_handler getter_handler;     /* inner level of a complex assignment */
    setter_inline_handler setter_handler;
    int math1_index;                   /* MATH1 operand, or -1 */
    SEXP setter_name;                  /* `f<-` for f, or none yet */
    signed char builtin_internal;      /* -1 unknown, 0 no, 1 yes */
};

/* The facts known about sym, or none. */
const name_info *get_name_info(SEXP sym);
/* The record of sym, made when missing; none when the table is full. */
name_info *ensure_name_info(SEXP sym);
bool name_has_flag(SEXP sym, unsigned flag);
/* The symbol whose name is sym's followed by suffix: f<- of f, g.default. */
SEXP suffixed_symbol(SEXP sym, const char *suffix);
/* Records a fact for each of the names. */
void set_name_flag(const char *const *names, int n, unsigned flag);
void set_base_handler(const char *name, inline_handler handler);
void set_getter_handler(const char *name, inline_handler handler);
void set_setter_handler(const char *name, setter_inline_handler handler);
void init_names(void);

/* A set of names kept in the order first added; hashed once it grows. */
struct name_set {
    SEXP *names;
    int count;
    int capacity;
    int *slots;           /* index + 1 of each hashed name, 0 when empty */
    int slot_mask;        /* slot count - 1; -1 while unhashed */
    struct cmp_session *session;   /* whose memory it takes, or none */
};

/* A set in the compilation's transient memory, or with none, in R's. */
name_set *make_name_set(struct cmp_session *s);
bool name_set_has(const name_set *s, SEXP sym);
/* Adds sym unless present; answers whether it was added. */
bool name_set_add(name_set *s, SEXP sym);
void name_set_add_all(name_set *s, const name_set *from);
static inline bool name_set_empty(const name_set *s) { return s == nullptr || s->count == 0; }

#endif
