/* What the note records add (usage.cpp). */
#ifndef TAVIK_USAGE_H
#define TAVIK_USAGE_H

#include "tavik.h"

/* What the records know of a function being compiled and of those
 * around it. */
struct note_scope {
    const note_scope *up;
    name_set *assigned;   /* every name it assigns, wherever */
    name_set *unused;     /* assignments whose variable is never read */
    bool fills_frame;     /* it defines names no walk can know */
};
void init_usage(void);
/* The scope of a function (or of top-level code, is_function false)
 * about to be compiled, its unused arguments noted; ctx's own scope when
 * no handler takes the notes. */
const note_scope *open_note_scope(SEXP formals, SEXP body, SEXP srcref,
                                  bool is_function, const cmp_ctx *ctx);
/* Whether the code defines sym in a way the compiler does not see. */
bool defined_at_run_time(SEXP sym, bool variable, const cmp_ctx *ctx);
bool is_unused_assignment(SEXP call, const cmp_ctx *ctx);
/* Whether sym is an argument of the call being compiled that names
 * something instead of being evaluated: library(pkg), data(x) (untagged
 * arguments only: data(x, package = p) evaluates p). */
bool quoted_argument(SEXP sym, const cmp_ctx *ctx);
/* Whether the arguments of call after the first (the data) may name
 * columns of the data. */
bool is_data_masking(SEXP call);

#endif
