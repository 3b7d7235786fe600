/* Which arguments a function takes unevaluated (quoting.cpp). */
#ifndef TAVIK_QUOTING_H
#define TAVIK_QUOTING_H

#include "tavik.h"

void init_quoting(void);
/* Starts a check: what was found for functions outside any namespace is
 * found again, since their callees may have changed. */
void begin_quoting_generation(void);
/* The function a call of sym from env reaches: the first binding of a
 * function on env's chain, passing bindings of other values; R_NilValue
 * when none is found or one cannot be read without running code. */
SEXP reached_function(SEXP sym, SEXP env);
/* The function a call's head names: f, or pkg::f and pkg:::f of a loaded
 * namespace; R_NilValue when it cannot be told. */
SEXP reached_head(SEXP head, SEXP env);
/* An argument of a call whose code runs where another argument binds
 * names (with_connection(list(con = ...), code)), and the names it binds. */
struct bound_arg {
    SEXP cell;
    name_set *names;
    const bound_arg *next;
};
/* Adds to quoted the argument cells of call that def takes unevaluated:
 * it captures them (substitute(), match.call(), sys.call(), rlang's
 * enquo() and kin, or a function it passes them on to that does) and
 * never evaluates them as they are, so their names are not variables of
 * the caller; or it runs them where another argument binds names that a
 * literal list does not tell.  *bound: those whose bound names are known.
 * Answers whether it found any. */
bool find_quoted_args(SEXP def, SEXP call, name_set *quoted, const bound_arg **bound);

#endif
