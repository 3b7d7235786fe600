/* Notes and compile errors (diagnostics.cpp). */
#ifndef TAVIK_DIAGNOSTICS_H
#define TAVIK_DIAGNOSTICS_H

#include "context.h"

/* What a note is about; a note handler receives the kind's name. */
enum note_kind {
    NOTE_UNDEFINED_VARIABLE, NOTE_UNDEFINED_FUNCTION, NOTE_BAD_CALL,
    NOTE_DOTS_MISUSE, NOTE_WRONG_ARG_COUNT, NOTE_BREAK_OUTSIDE_LOOP,
    NOTE_UNDEFINED_SUPER_ASSIGN, NOTE_SYNTACTIC_LOCAL, NOTE_SWITCH,
    NOTE_INVALID_ASSIGN_FUNCTION, NOTE_UNUSED_VARIABLE, NOTE_UNUSED_ARGUMENT,
    NOTE_UNDEFINED_REPLACEMENT, NOTE_UNUSED_LAST_ASSIGNMENT,
    NOTE_USED_BEFORE_ASSIGNMENT, NOTE_KIND_COUNT
};
/* The kinds' names as an R character vector, in kind order. */
SEXP note_kind_table(void);

/* Where a note is, for a note handler: the statement (its source
 * reference and expression), the name, and the call it belongs to (with
 * near, the expression being compiled, as a second guess), as the
 * function of the call or one of its arguments.  For an unused argument,
 * the function's source reference and the argument's place among the
 * formals. */
enum { SITE_FUN = -1, SITE_ARG = -2 };
struct note_site {
    SEXP srcref;
    SEXP stmt;
    SEXP sym;
    SEXP at;
    SEXP near;
    int role;             /* SITE_FUN, SITE_ARG, or the formal's place */
};
note_site site_in(const code_buffer *cb, const cmp_ctx *ctx, SEXP sym, int role);

/* Raises the error msg as a condition of the call being compiled, with
 * " at file:line" when srcref (R_NilValue for none) tells where. */
[[noreturn]] void raise_compile_error(const char *msg, const cmp_ctx *ctx, SEXP srcref);
/* True when the context's options let notes through at all. */
static inline bool notes_on(const cmp_ctx *ctx) { return !ctx->options.suppress_all; }
/* True when a note handler takes the notes as records. */
static inline bool records_on(const cmp_ctx *ctx)
{
    return notes_on(ctx) && ctx->options.note_handler != R_NilValue;
}
/* Reports a note: printed as "Note: <msg>" with the location suffix, or
 * handed to the options' note handler. */
void report_note(note_kind kind, const char *msg, const cmp_ctx *ctx, SEXP srcref);
void report_note_at(note_kind kind, const char *msg, const cmp_ctx *ctx,
                    const note_site *site);
void note_wrong_dots_use(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb);
void note_wrong_arg_count(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb);
void note_wrong_break_next(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb);
/* at: the call the name belongs to, when not the one being compiled */
void note_undefined_var(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb,
                        SEXP at = R_NilValue);
void note_undefined_fun(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb);
/* For the records: f(x) <- v where no `f<-` is defined; place is the
 * f(x) of the source, fun its f. */
void note_undefined_replacement(SEXP setter, SEXP fun, SEXP place, const cmp_ctx *ctx,
                                const code_buffer *cb);
/* def: the function the call was matched against */
void note_bad_call(SEXP call, SEXP def, const cmp_ctx *ctx, const code_buffer *cb);
bool undefined_note_suppressed(SEXP sym, const cmp_ctx *ctx);

#endif
