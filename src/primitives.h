/* Handlers of the arithmetic, comparison, math and type-predicate
 * functions and of `$` (primitives.cpp). */
#ifndef TAVIK_PRIMITIVES_H
#define TAVIK_PRIMITIVES_H

#include "tavik.h"

bool inline_log(SEXP call, code_buffer *cb, cmp_ctx *ctx);
/* The length counts the function itself, so `a + b` has length 3 and emits ADD_OP, while `+a` has
   length 2 and emits UPLUS_OP. */
bool inline_plus(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_minus(SEXP call, code_buffer *cb, cmp_ctx *ctx);
/* Operand code is emitted before the call is put in the pool, the reverse of inline_log, so
   constants the operands add come first. */
bool inline_mul(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_div(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_pow(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_exp(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_sqrt(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_eq(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_neq(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_lt(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_le(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_gt(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_ge(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_elementwise_and(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_elementwise_or(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_not(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_colon(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_seq_along(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_seq_len(SEXP call, code_buffer *cb, cmp_ctx *ctx);
/* Unlike the operators above, a type predicate's instruction carries no pool index, and its
   handler adds no call constant. */
bool inline_is_character(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_complex(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_double(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_integer(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_logical(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_name(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_null(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_object(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_symbol(SEXP call, code_buffer *cb, cmp_ctx *ctx);
/* A string selector is turned into a symbol first, so `x$"a"` compiles like `x$a`; a selector that
   is still no symbol goes to cmp_special. */
bool inline_dollar(SEXP call, code_buffer *cb, cmp_ctx *ctx);

/* Must run before any math call is compiled, since inline_math1 asserts that the index is set.
   Indexes follow table order from 0 (floor 0, ceiling 1) and become MATH1_OP's operand, so
   reordering the table changes which function runs. */
void init_math1_handlers(void);

#endif
