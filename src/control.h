/* Handlers of the control-flow functions (control.cpp). */
#ifndef TAVIK_CONTROL_H
#define TAVIK_CONTROL_H

#include "tavik.h"

/* Each handler writes one call's bytecode into cb, and ctx->tailcall decides whether the
   construct's value is returned or left for the code that follows; a false answer leaves the call
   to ordinary compilation. */
bool inline_left_brace(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_left_parenthesis(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_return(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_if(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_short_circuit_and(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_short_circuit_or(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_function(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_local(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_next(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_break(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_repeat(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_while(SEXP call, code_buffer *cb, cmp_ctx *ctx);
/* Answers false when the loop variable is not a symbol; a body that needs a run-time loop context
   sets need_returnjmp in the ctx passed in. */
bool inline_for(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_switch(SEXP call, code_buffer *cb, cmp_ctx *ctx);

#endif
