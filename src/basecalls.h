/* Handlers for ::, :::, with, require, .Internal, .Call and the simple
 * internals (basecalls.cpp). */
#ifndef TAVIK_BASECALLS_H
#define TAVIK_BASECALLS_H

#include "tavik.h"

bool inline_dot_internal(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_simple_internal(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_multi_colon(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_with(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_required(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_c_call(SEXP call, code_buffer *cb, cmp_ctx *ctx);
void init_simple_internals(void);

#endif
