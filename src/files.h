/* The .Call routines of files.cpp: the installed package's files. */
#ifndef TAVIK_FILES_H
#define TAVIK_FILES_H

#include <Rinternals.h>

extern "C" {
/* C linkage keeps these names unmangled; .Call passes every argument as a SEXP and expects a SEXP
   back, so any parameter added here must be one too. */
SEXP file_lock_open(SEXP path);
SEXP file_lock_try(SEXP handle);
SEXP file_create(SEXP path);
SEXP file_write(SEXP handle, SEXP bytes);
SEXP file_close(SEXP handle, SEXP sync);
SEXP file_rename(SEXP from, SEXP to);
SEXP file_link(SEXP from, SEXP to);
SEXP dir_sync(SEXP path);
SEXP file_crc32(SEXP bytes);
SEXP file_bind_to_parent(SEXP caller);
SEXP file_parent_alive(SEXP caller);
}

#endif
