/* The routines and what they share with the modules (drivers.cpp). */
#ifndef TAVIK_DRIVERS_H
#define TAVIK_DRIVERS_H

#include "codebuf.h"
#include "context.h"

extern SEXP logical_true;    /* the scalars TRUE and FALSE */
extern SEXP logical_false;

extern "C" {
SEXP cmpfun(SEXP f, SEXP options);
SEXP compile(SEXP e, SEXP env, SEXP options, SEXP srcref);
SEXP cmpfile(SEXP env, SEXP options, SEXP exprs, SEXP n, SEXP fallbacks,
             SEXP srcrefs);
}
SEXP gen_code(SEXP e, cmp_ctx *ctx, curloc loc, int calls);

cmp_options default_options(void);
cmp_options extract_options(SEXP options);
cmp_options parse_option_list(SEXP options);

#endif
