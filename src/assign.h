/* Handlers of assignment and subsetting (assign.cpp). */
#ifndef TAVIK_ASSIGN_H
#define TAVIK_ASSIGN_H

#include "tavik.h"

/* Registers the getter and setter handlers that complex assignments look up, and compiles
   assignment and subset calls. */
void init_assign(void);
bool inline_assign(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_subset(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_subset2(SEXP call, code_buffer *cb, cmp_ctx *ctx);

#endif
