/* What the routines' module shares with the others (drivers.cpp). */
#ifndef TAVIK_DRIVERS_H
#define TAVIK_DRIVERS_H

#include "codebuf.h"
#include "context.h"

extern SEXP logical_true;    /* the scalars TRUE and FALSE */
extern SEXP logical_false;

/* Compiles e into a code object under ctx; calls, when known, is the
 * number of calls in e outside nested functions, which sizes the buffer. */
SEXP gen_code(SEXP e, cmp_ctx *ctx, curloc loc, int calls);
void note_default_args(SEXP formals, SEXP body, SEXP srcref, const cmp_ctx *ctx);

#endif
