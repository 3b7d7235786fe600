/* The compiler core: expressions, calls and their arguments, the
 * inline-handler table, builtin and special calls (compiler.cpp). */
#ifndef TAVIK_COMPILER_H
#define TAVIK_COMPILER_H

#include "tavik.h"

/* How cmp() takes an expression. */
enum cmp_flag : unsigned {
    CMP_MISSING_OK = 1u << 0,    /* a symbol may be a missing argument */
    CMP_LOCATION_SET = 1u << 1   /* the caller made e the current location */
};
/* Compiles e, by default as its own location. */
void cmp(SEXP e, code_buffer *cb, cmp_ctx *ctx, unsigned flags = 0);
bool any_dots(SEXP args);
/* True when an element of the list is `...` or the empty argument. */
bool any_dots_or_missing(SEXP args);
bool has_names(SEXP args);
/* Compile e, as its own location, in a non-tail or argument copy of ctx. */
void cmp_non_tail(SEXP e, code_buffer *cb, const cmp_ctx *ctx);
void cmp_arg(SEXP e, code_buffer *cb, const cmp_ctx *ctx);
/* Emits RETURN when the context is in tail position. */
void cmp_tail_return(code_buffer *cb, const cmp_ctx *ctx);

void init_compiler(void);
void cmp_call_sym_fun(SEXP fun, SEXP args, SEXP call, code_buffer *cb, cmp_ctx *ctx);
/* How a call's arguments become promises: their compiled code, or the
 * expressions themselves (for bquote). */
enum promise_code { PROMISE_COMPILED, PROMISE_QUOTED };
void cmp_call_args(SEXP args, code_buffer *cb, cmp_ctx *ctx, promise_code code);
/* Whether match.call() expands `...` in the matched call. */
enum dots_matching { KEEP_DOTS, EXPAND_DOTS };
SEXP try_match_call(SEXP def, SEXP call, dots_matching dots, bool *error);

bool cmp_special(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool cmp_builtin(SEXP call, code_buffer *cb, cmp_ctx *ctx);
/* The g(...) of .Internal(g(...)) as a call of the internal builtin g. */
bool cmp_internal_builtin(SEXP call, code_buffer *cb, cmp_ctx *ctx);
/* Whether an argument may be empty or a missing argument's symbol. */
enum missing_args { MISSING_REJECTED, MISSING_ALLOWED };
void cmp_builtin_args(SEXP args, code_buffer *cb, cmp_ctx *ctx, missing_args missing);

#endif
