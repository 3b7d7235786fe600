/* Notes printed on the console and compile errors signalled as R
 * conditions, both located by file and line when a source reference
 * gives them. */
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "tavik.h"

static char *copy_string(const char *s)
{
    size_t n = strlen(s);
    char *c = R_alloc(n + 1, 1);
    memcpy(c, s, n + 1);
    return c;
}

/* Calls utils' fun(srcref, ...) in the namespace; R_NilValue on error. */
static SEXP call_utils(SEXP ns, SEXP fun, SEXP srcref, SEXP extra)
{
    SEXP f = R_getVarEx(fun, ns, TRUE, R_UnboundValue);
    if (f == R_UnboundValue)
        return R_UnboundValue;
    SEXP call = PROTECT(extra == R_NilValue ? Rf_lang2(f, srcref)
                                            : Rf_lang3(f, srcref, extra));
    int error = 0;
    SEXP value = R_tryEvalSilent(call, ns, &error);
    UNPROTECT(1);
    return error ? R_NilValue : value;
}

static const char *get_src_filename(SEXP ns, SEXP srcref)
{
    SEXP file = PROTECT(call_utils(ns, syms.get_src_filename, srcref, R_NilValue));
    const char *name = nullptr;
    if (TYPEOF(file) == STRSXP && XLENGTH(file) >= 1 &&
        STRING_ELT(file, 0) != NA_STRING)
        name = copy_string(R_CHAR(STRING_ELT(file, 0)));
    UNPROTECT(1);
    return name;
}

/* The line of a source reference, or 0 when it cannot be had. */
static int get_src_line(SEXP ns, SEXP srcref)
{
    SEXP what = PROTECT(Rf_mkString("line"));
    SEXP line = PROTECT(call_utils(ns, syms.get_src_location, srcref, what));
    int result = 0;
    if (TYPEOF(line) == INTSXP && XLENGTH(line) >= 1 &&
        INTEGER(line)[0] != NA_INTEGER) {
        result = INTEGER(line)[0];
    } else if (TYPEOF(line) == REALSXP && XLENGTH(line) >= 1) {
        double d = REAL(line)[0];
        if (std::isfinite(d) && d < INT_MAX && d > INT_MIN)
            result = (int) d;
    }
    UNPROTECT(2);
    return result;
}

const char *format_located_message(const char *msg, bool no_location, SEXP srcref)
{
    if (msg == nullptr)
        msg = "";
    if (no_location || srcref == R_NilValue)
        return copy_string(msg);
    SEXP ns = PROTECT(R_FindNamespace(PROTECT(Rf_mkString("utils"))));
    const char *file = nullptr;
    int line = 0;
    if (ns != R_UnboundValue && Rf_isEnvironment(ns)) {
        file = get_src_filename(ns, srcref);
        line = get_src_line(ns, srcref);
    }
    UNPROTECT(2);
    if (file == nullptr || line < 1)
        return copy_string(msg);
    size_t n = strlen(msg) + strlen(file) + 32;
    char *text = R_alloc(n, 1);
    snprintf(text, n, "%s at %s:%d", msg, file, line);
    return text;
}

void raise_compile_error(const char *msg, const cmp_ctx *ctx, bool no_location,
                         SEXP srcref)
{
    const char *text = format_located_message(msg, no_location, srcref);
    SEXP call = ctx ? ctx->call : R_NilValue;
    SEXP quoted = PROTECT(Rf_lang2(syms.quote, call));
    SEXP mk = PROTECT(Rf_lang3(syms.simple_error, Rf_mkString(text), quoted));
    SEXP cond = PROTECT(Rf_eval(mk, R_BaseEnv));
    SEXP stop = PROTECT(Rf_lang2(syms.stop, cond));
    Rf_eval(stop, R_BaseEnv);
    UNPROTECT(4);
    Rf_error("%s", text);   /* not reached: stop() does not return */
}

static constexpr const char *note_kind_names[NOTE_KIND_COUNT] = {
    "undefined_variable", "undefined_function", "bad_call", "dots_misuse",
    "wrong_arg_count", "break_outside_loop", "undefined_super_assign",
    "syntactic_local", "switch", "invalid_assign_function"
};

/* handler(kind, message, srcref): the message without its location, the
 * source reference (or NULL) for the caller to place it. */
static void hand_note(SEXP handler, note_kind kind, const char *msg,
                      bool no_location, SEXP srcref)
{
    SEXP k = PROTECT(Rf_mkString(note_kind_names[kind]));
    SEXP m = PROTECT(Rf_mkString(msg));
    SEXP call = PROTECT(Rf_lang4(handler, k, m, no_location ? R_NilValue : srcref));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(3);
}

void report_note(note_kind kind, const char *msg, const cmp_ctx *ctx,
                 bool suppress, bool no_location, SEXP srcref)
{
    if (suppress || !notes_on(ctx))
        return;
    if (ctx->options.note_handler != R_NilValue)
        hand_note(ctx->options.note_handler, kind, msg ? msg : "", no_location, srcref);
    else
        Rprintf("Note: %s\n", format_located_message(msg, no_location, srcref));
}

static const char *symbol_name(SEXP sym)
{
    return TYPEOF(sym) == SYMSXP ? R_CHAR(PRINTNAME(sym)) : "<unknown>";
}

/* A standard note: the message formatted with a name into a fixed-size
 * buffer, which cuts overly long names. */
template <size_t N>
static void report_named_note(note_kind kind, const char *fmt, const char *name,
                              const cmp_ctx *ctx, bool suppress, SEXP srcref)
{
    if (suppress || !notes_on(ctx))
        return;
    char buf[N];
    snprintf(buf, N, fmt, name);
    report_note(kind, buf, ctx, false, false, srcref);
}

void note_wrong_dots_use(SEXP sym, const cmp_ctx *ctx, SEXP srcref)
{
    report_named_note<256>(NOTE_DOTS_MISUSE, "%s may be used in an incorrect context",
                           symbol_name(sym), ctx, false, srcref);
}

void note_wrong_arg_count(SEXP sym, const cmp_ctx *ctx, SEXP srcref)
{
    report_named_note<512>(NOTE_WRONG_ARG_COUNT, "wrong number of arguments to '%s'",
                           symbol_name(sym), ctx, false, srcref);
}

void note_wrong_break_next(SEXP sym, const cmp_ctx *ctx, SEXP srcref)
{
    report_named_note<512>(NOTE_BREAK_OUTSIDE_LOOP,
                           "%s used in wrong context: no loop is visible",
                           symbol_name(sym), ctx, false, srcref);
}

void note_undefined_var(SEXP sym, const cmp_ctx *ctx, SEXP srcref)
{
    report_named_note<512>(NOTE_UNDEFINED_VARIABLE,
                           "no visible binding for global variable '%s'",
                           symbol_name(sym), ctx,
                           undefined_note_suppressed(sym, ctx), srcref);
}

void note_undefined_fun(SEXP sym, const cmp_ctx *ctx, SEXP srcref)
{
    report_named_note<512>(NOTE_UNDEFINED_FUNCTION,
                           "no visible global function definition for '%s'",
                           symbol_name(sym), ctx,
                           undefined_note_suppressed(sym, ctx), srcref);
}

void note_bad_call(SEXP call, const cmp_ctx *ctx, SEXP srcref)
{
    SEXP fun = TYPEOF(call) == LANGSXP ? CAR(call) : R_NilValue;
    const char *name = TYPEOF(fun) == SYMSXP ? R_CHAR(PRINTNAME(fun)) : "<call>";
    report_named_note<512>(NOTE_BAD_CALL,
                           "possible error in '%s': argument matching failed",
                           name, ctx, false, srcref);
}

bool undefined_note_suppressed(SEXP sym, const cmp_ctx *ctx)
{
    const cmp_options *o = &ctx->options;
    if (o->suppress_all || o->suppress_undefined_all)
        return true;
    return TYPEOF(sym) == SYMSXP && name_set_has(o->suppress_undefined, sym);
}
