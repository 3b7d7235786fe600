/* The listing helper's reader of serialized objects (reader.cpp). */
#ifndef TAVIK_READER_H
#define TAVIK_READER_H

#include "tavik.h"

extern "C" {
SEXP read_serialized(SEXP bytes, SEXP code_mode, SEXP helpers);
SEXP code_parts(SEXP x);
SEXP scan_closures(SEXP bytes, SEXP pkg, SEXP own_env);
SEXP scan_enclosure(SEXP bytes, SEXP pkg);
SEXP scan_pending_promise(SEXP bytes);
}

#endif
