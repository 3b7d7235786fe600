/* Bindings copied between environments for the notes' contexts
 * (bindings.cpp). */
#ifndef TAVIK_BINDINGS_H
#define TAVIK_BINDINGS_H

#include "tavik.h"

/* .Call routine: binds each of names (a character vector) in to as from
 * binds it, looking through from's parents; a promise is copied as it
 * is, unforced where R lets a binding be read so, and a name bound
 * nowhere or to an active binding is left out.  Answers the names that
 * were not copied. */
SEXP copy_bindings(SEXP from, SEXP names, SEXP to);

#endif
