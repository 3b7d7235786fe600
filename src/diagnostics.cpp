/* Notes printed on the console and compile errors signalled as R
 * conditions, both located by file and line when a source reference
 * gives them. */
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "diagnostics.h"
#include "analysis.h"
#include "codebuf.h"
#include "names.h"
#include "usage.h"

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

/* msg with " at file:line" when srcref, if any, tells where. */
static const char *format_located_message(const char *msg, SEXP srcref)
{
    if (msg == nullptr)
        msg = "";
    if (srcref == R_NilValue)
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

void raise_compile_error(const char *msg, const cmp_ctx *ctx, SEXP srcref)
{
    const char *text = format_located_message(msg, srcref);
    SEXP call = ctx ? ctx->call : R_NilValue;
    SEXP quoted = PROTECT(Rf_lang2(syms.quote, call));
    SEXP message = PROTECT(Rf_mkString(text));
    SEXP mk = PROTECT(Rf_lang3(syms.simple_error, message, quoted));
    SEXP cond = PROTECT(Rf_eval(mk, R_BaseEnv));
    SEXP stop = PROTECT(Rf_lang2(syms.stop, cond));
    Rf_eval(stop, R_BaseEnv);
    UNPROTECT(5);
    Rf_error("%s", text);   /* not reached: stop() does not return */
}

static constexpr const char *note_kind_names[NOTE_KIND_COUNT] = {
    "undefined_variable", "undefined_function", "bad_call", "dots_misuse",
    "wrong_arg_count", "break_outside_loop", "undefined_super_assign",
    "syntactic_local", "switch", "invalid_assign_function", "unused_variable",
    "unused_argument", "undefined_replacement", "unused_last_assignment",
    "used_before_assignment"
};

/* The kinds' names in kind order, for the package's own checks. */
SEXP note_kind_table(void)
{
    SEXP kinds = PROTECT(Rf_allocVector(STRSXP, NOTE_KIND_COUNT));
    for (int k = 0; k < NOTE_KIND_COUNT; k++)
        SET_STRING_ELT(kinds, k, Rf_mkChar(note_kind_names[k]));
    UNPROTECT(1);
    return kinds;
}

note_site site_in(const code_buffer *cb, const cmp_ctx *ctx, SEXP sym, int role)
{
    return { cb->cur_srcref, cb->cur_stmt, sym, ctx->call, cb->cur_expr, role };
}

/* ------------------------------------------------------------------ */
/* Which use of a name a note is about                                 */

/* The uses of a name in a statement are numbered in the order of a walk
 * that takes a call's function before its arguments; the handler matches
 * the numbers to the tokens of the source.  A note knows the call it came
 * from: the uses that are that call's function or arguments, as the note
 * says, or else every use within that call, are the candidates. */
enum { MAX_CANDIDATES = 256 };

struct occurrence_walk {
    SEXP sym;
    SEXP anchor;          /* none: every use is a candidate */
    int role;
    int count;            /* uses met so far */
    bool found;           /* the anchor was met */
    int direct[MAX_CANDIDATES];
    int n_direct;
    int within[MAX_CANDIDATES];
    int n_within;
    /* whether every use of each list is the name after $ or @ */
    bool direct_fields;
    bool within_fields;
};

static void add_candidate(int *list, int *n, int index)
{
    if (*n < MAX_CANDIDATES)
        list[(*n)++] = index;
}

static bool is_field_access(SEXP call)
{
    SEXP f = CAR(call);
    return TYPEOF(f) == SYMSXP && (f == R_DollarSymbol || f == R_AtsignSymbol);
}

/* Whether the walk is below the anchor, where every use is a candidate. */
enum anchor_depth { ABOVE_ANCHOR, BELOW_ANCHOR };

static void walk_uses(SEXP e, occurrence_walk *w, anchor_depth depth)
{
    int type = TYPEOF(e);
    if (type != LANGSXP && type != LISTSXP)
        return;
    check_stack();
    bool is_anchor = e == w->anchor;
    if (is_anchor)
        w->found = true;
    bool fields = type == LANGSXP && is_field_access(e);
    int i = 0;
    for (SEXP c = e; TYPEOF(c) == LANGSXP || TYPEOF(c) == LISTSXP; c = CDR(c), i++) {
        SEXP x = CAR(c);
        if (x != w->sym) {
            walk_uses(x, w, is_anchor ? BELOW_ANCHOR : depth);
            continue;
        }
        bool fun = i == 0 && type == LANGSXP;
        bool field = fields && i == 2;
        if (is_anchor && (w->role == SITE_FUN) == fun) {
            add_candidate(w->direct, &w->n_direct, w->count);
            w->direct_fields = w->direct_fields && field;
        }
        if (depth == BELOW_ANCHOR || is_anchor || w->anchor == nullptr) {
            add_candidate(w->within, &w->n_within, w->count);
            w->within_fields = w->within_fields && field;
        }
        w->count++;
    }
}

/* The candidates among the uses of site->sym in its statement, as an
 * integer vector (R_NilValue when there is no statement to count in);
 * *fields tells whether they are all names of fields.  Without a source
 * reference the statement is the whole code object, and only the fields
 * are asked for. */
static SEXP candidate_uses(const note_site *site, bool want_fields, bool *fields)
{
    *fields = false;
    if ((site->srcref == R_NilValue && !want_fields) || site->stmt == nullptr ||
        site->stmt == R_NilValue || TYPEOF(site->sym) != SYMSXP)
        return R_NilValue;
    SEXP anchors[3] = { site->at, site->near, nullptr };
    occurrence_walk *w = (occurrence_walk *) R_alloc(1, sizeof(occurrence_walk));
    for (SEXP anchor : anchors) {
        if (anchor != nullptr && TYPEOF(anchor) != LANGSXP)
            continue;
        w->sym = site->sym;
        w->anchor = anchor;
        w->role = site->role;
        w->count = 0;
        w->found = false;
        w->n_direct = w->n_within = 0;
        w->direct_fields = w->within_fields = true;
        if (site->stmt == site->sym)
            add_candidate(w->within, &w->n_within, w->count++);
        else
            walk_uses(site->stmt, w, ABOVE_ANCHOR);
        if (w->found || anchor == nullptr)
            break;
    }
    const int *list = w->n_direct ? w->direct : w->within;
    int n = w->n_direct ? w->n_direct : w->n_within;
    *fields = n > 0 && (w->n_direct ? w->direct_fields : w->within_fields);
    SEXP v = Rf_allocVector(INTSXP, n);
    for (int i = 0; i < n; i++)
        INTEGER(v)[i] = list[i];
    return v;
}

/* ------------------------------------------------------------------ */
/* Reporting                                                           */

/* handler(kind, message, srcref, name, at, detail): the message without
 * its location, the statement's source reference (or NULL), the name (or
 * NA), the candidate uses of the name in the statement (for an unused
 * argument its place among the formals), and for a bad call, list(call,
 * function). */
static void hand_note(SEXP handler, note_kind kind, const char *msg,
                      const note_site *site, SEXP detail)
{
    SEXP at;
    bool fields = false;
    if (site->role >= 0)
        at = Rf_ScalarInteger(site->role);
    else
        at = candidate_uses(site, kind == NOTE_DOTS_MISUSE, &fields);
    PROTECT(at);
    if (fields && kind == NOTE_DOTS_MISUSE) {   /* m$... names a field */
        UNPROTECT(1);
        return;
    }
    SEXP name = PROTECT(TYPEOF(site->sym) == SYMSXP ? Rf_ScalarString(PRINTNAME(site->sym))
                                                    : Rf_ScalarString(NA_STRING));
    SEXP args = PROTECT(Rf_list3(name, at, detail));
    args = PROTECT(Rf_cons(site->srcref, args));
    args = PROTECT(Rf_cons(PROTECT(Rf_mkString(msg)), args));
    args = PROTECT(Rf_cons(PROTECT(Rf_mkString(note_kind_names[kind])), args));
    SEXP call = PROTECT(Rf_lcons(handler, args));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(9);
}

static void report(note_kind kind, const char *msg, const cmp_ctx *ctx,
                   const note_site *site, SEXP detail)
{
    if (!notes_on(ctx))
        return;
    if (ctx->options.note_handler != R_NilValue)
        hand_note(ctx->options.note_handler, kind, msg ? msg : "", site, detail);
    else
        Rprintf("Note: %s\n", format_located_message(msg, site->srcref));
}

void report_note(note_kind kind, const char *msg, const cmp_ctx *ctx, SEXP srcref)
{
    note_site site = { srcref, R_NilValue, R_NilValue, R_NilValue, R_NilValue,
                       SITE_ARG };
    report(kind, msg, ctx, &site, R_NilValue);
}

void report_note_at(note_kind kind, const char *msg, const cmp_ctx *ctx,
                    const note_site *site)
{
    report(kind, msg, ctx, site, R_NilValue);
}

/* f of f or pkg::f. */
static SEXP head_symbol(SEXP fun)
{
    if (TYPEOF(fun) == LANGSXP && Rf_length(fun) == 3)
        return CADDR(fun);
    return fun;
}

static const char *symbol_name(SEXP sym)
{
    return TYPEOF(sym) == SYMSXP ? R_CHAR(PRINTNAME(sym)) : "<unknown>";
}

/* A standard note: the message formatted with a name into a fixed-size
 * buffer, which cuts overly long names. */
template <size_t N>
static void report_named_note(note_kind kind, const char *fmt, const char *name,
                              const cmp_ctx *ctx, const note_site *site,
                              SEXP detail = R_NilValue)
{
    if (!notes_on(ctx))
        return;
    char buf[N];
    snprintf(buf, N, fmt, name);
    report(kind, buf, ctx, site, detail);
}

/* The records leave out ..1 where the function has `...`: ..1 is its
 * first element. */
void note_wrong_dots_use(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb)
{
    if (records_on(ctx) && sym != R_DotsSymbol && find_loc_var(R_DotsSymbol, ctx))
        return;
    note_site site = site_in(cb, ctx, sym, SITE_ARG);
    report_named_note<256>(NOTE_DOTS_MISUSE, "%s may be used in an incorrect context",
                           symbol_name(sym), ctx, &site);
}

void note_wrong_arg_count(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb)
{
    note_site site = site_in(cb, ctx, sym, SITE_FUN);
    report_named_note<512>(NOTE_WRONG_ARG_COUNT, "wrong number of arguments to '%s'",
                           symbol_name(sym), ctx, &site);
}

void note_wrong_break_next(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb)
{
    note_site site = site_in(cb, ctx, sym, SITE_FUN);
    report_named_note<512>(NOTE_BREAK_OUTSIDE_LOOP,
                           "%s used in wrong context: no loop is visible",
                           symbol_name(sym), ctx, &site);
}

/* The records leave out the names the code defines where the compiler
 * does not look. */
static bool undefined_suppressed(SEXP sym, name_use use, const cmp_ctx *ctx)
{
    bool variable = use == USED_AS_VARIABLE;
    return undefined_note_suppressed(sym, ctx) ||
           (records_on(ctx) && (place_of(ctx)->other_platform ||
                                defined_at_run_time(sym, use, ctx) ||
                                name_set_has(place_of(ctx)->bound_names, sym) ||
                                (variable && place_of(ctx)->masked)));
}

void note_undefined_var(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb, SEXP at)
{
    note_site site = site_in(cb, ctx, sym, SITE_ARG);
    if (at != R_NilValue)
        site.at = at;
    if (undefined_suppressed(sym, USED_AS_VARIABLE, ctx))
        return;
    report_named_note<512>(NOTE_UNDEFINED_VARIABLE,
                           "no visible binding for global variable '%s'",
                           symbol_name(sym), ctx, &site);
}

void note_undefined_fun(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb)
{
    note_site site = site_in(cb, ctx, sym, SITE_FUN);
    if (undefined_suppressed(sym, USED_AS_FUNCTION, ctx))
        return;
    report_named_note<512>(NOTE_UNDEFINED_FUNCTION,
                           "no visible global function definition for '%s'",
                           symbol_name(sym), ctx, &site);
}

void note_undefined_replacement(SEXP setter, SEXP fun, SEXP place, const cmp_ctx *ctx,
                                const code_buffer *cb)
{
    if (!records_on(ctx) || TYPEOF(setter) != SYMSXP || find_loc_var(setter, ctx) ||
        find_fun_def(setter, ctx) != R_NilValue ||
        undefined_suppressed(setter, USED_AS_FUNCTION, ctx))
        return;
    note_site site = site_in(cb, ctx, head_symbol(fun), SITE_FUN);
    site.at = place;
    report_named_note<512>(NOTE_UNDEFINED_REPLACEMENT,
                           "no visible global function definition for '%s'",
                           symbol_name(setter), ctx, &site);
}

void note_bad_call(SEXP call, SEXP def, const cmp_ctx *ctx, const code_buffer *cb)
{
    SEXP fun = TYPEOF(call) == LANGSXP ? CAR(call) : R_NilValue;
    const char *name = TYPEOF(fun) == SYMSXP ? R_CHAR(PRINTNAME(fun)) : "<call>";
    note_site site = site_in(cb, ctx, fun, SITE_FUN);
    site.at = call;
    SEXP detail = records_on(ctx) ? Rf_list2(call, def) : R_NilValue;
    PROTECT(detail);
    report_named_note<512>(NOTE_BAD_CALL,
                           "possible error in '%s': argument matching failed",
                           name, ctx, &site, detail);
    UNPROTECT(1);
}

bool undefined_note_suppressed(SEXP sym, const cmp_ctx *ctx)
{
    const cmp_options *o = &ctx->options;
    if (o->suppress_all || o->suppress_undefined_all)
        return true;
    return TYPEOF(sym) == SYMSXP && name_set_has(o->suppress_undefined, sym);
}
