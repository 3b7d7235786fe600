/* Handlers for calls of base functions that name code elsewhere:
 * `::` and `:::`, with() and require() (whose arguments name what the
 * compiler cannot see), .Internal() and the closures that only wrap one,
 * and .Call(). */
#include "basecalls.h"
#include "analysis.h"
#include "codebuf.h"
#include "compiler.h"
#include "context.h"
#include "names.h"

// Compiles calls of closures that only wrap an .Internal as the .Internal call itself, and gives
// .Call, `::`, with() and require() their own treatment. A wrapper call is looked up, checked for
// a simple shape, matched to the formals and rewritten, and the result goes through the same path
// as an .Internal call written by hand. A handler that returns false declines the call and leaves
// it to its caller. The with() and require() handlers work through a flag in the context's
// options, so their effect reaches other code compiled with that context.
static constexpr const char *simple_base_internals[] = {
    "atan2", "besselY", "beta", "choose", "drop", "inherits", "is.vector",
    "lbeta", "lchoose", "nchar", "polyroot", "typeof", "vector", "which.max",
    "which.min", "is.loaded", "identical", "match", "rep.int", "rep_len"
};

static constexpr const char *simple_stats_internals[] = {
    "dbinom", "dcauchy", "dgeom", "dhyper", "dlnorm", "dlogis", "dnorm",
    "dpois", "dunif", "dweibull", "fft", "mvfft", "pbinom", "pcauchy",
    "pgeom", "phyper", "plnorm", "plogis", "pnorm", "punif", "pweibull",
    "qbinom", "qcauchy", "qgeom", "qhyper", "qlnorm", "qlogis", "qnorm",
    "qpois", "qunif", "qweibull", "rbinom", "rcauchy", "rgeom", "rhyper",
    "rlnorm", "rlogis", "rnorm", "rpois", "rsignrank", "runif", "rweibull",
    "rwilcox", "ptukey", "qtukey"
};

/* .Internal(is.builtin.internal(quote(g))): the engine's table of
 * internals never changes, so the answer is kept with the name. */
static bool is_builtin_internal(SEXP g)
{
    name_info *info = ensure_name_info(g);
    // A negative builtin_internal means the question has not been asked yet; 0 and 1 are kept
    // answers.
    if (info && info->builtin_internal >= 0)
        return info->builtin_internal != 0;
    SEXP quoted = PROTECT(Rf_lang2(syms.quote, g));
    SEXP test = PROTECT(Rf_lang2(syms.is_builtin_internal, quoted));
    SEXP call = PROTECT(Rf_lang2(syms.dot_internal, test));
    // Evaluating in the base environment keeps a user's own definitions of these functions from
    // being found first.
    SEXP v = Rf_eval(call, R_BaseEnv);
    bool result = TYPEOF(v) == LGLSXP && XLENGTH(v) >= 1 && LOGICAL(v)[0] != FALSE;
    UNPROTECT(3);
    if (info)
        info->builtin_internal = result;
    return result;
}

// A builtin internal takes its arguments evaluated, so they can be compiled in line. Everything
// else goes to cmp_special, including .Internal() with no argument, where CADR gives R_NilValue.
bool inline_dot_internal(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP inner = CADR(call);
    if (TYPEOF(inner) == LANGSXP && TYPEOF(CAR(inner)) == SYMSXP &&
        is_builtin_internal(CAR(inner)))
        return cmp_internal_builtin(inner, cb, ctx);
    return cmp_special(call, cb, ctx);
}

// A default may end up copied into the caller's code, where a symbol or call would be evaluated in
// the wrong environment. So n = 1L passes, while n = length(x) does not, and neither does a
// closure with `...`.
static bool simple_formals(SEXP def)
{
    for (SEXP f = R_ClosureFormals(def); f != R_NilValue; f = CDR(f)) {
        if (TAG(f) == R_DotsSymbol)
            return false;
        SEXP d = CAR(f);
        if (d == R_MissingArg)
            continue;
        switch (TYPEOF(d)) {
        case SYMSXP: case PROMSXP: case LANGSXP: case BCODESXP:
            return false;
        default:
            break;
        }
    }
    return true;
}


static bool simple_args(SEXP inner, SEXP formals)
{
    for (SEXP a = CDR(inner); a != R_NilValue; a = CDR(a)) {
        SEXP v = CAR(a);
        if (v == R_MissingArg)
            return false;
        switch (TYPEOF(v)) {
        case SYMSXP:
            if (tag_index(formals, v) < 0)
                return false;
            break;
        case PROMSXP: case LANGSXP: case BCODESXP:
            return false;
        default:
            break;
        }
    }
    return true;
}

/* The g(...) of a body .Internal(g(...)), possibly inside `{`, or none. */
static SEXP get_internal_inner(SEXP def)
{
    SEXP body = R_ClosureExpr(def);
    // A byte-compiled closure keeps its source expression inside the code object.
    if (TYPEOF(body) == BCODESXP)
        body = R_BytecodeExpr(body);
    // Length 2 means `{` around a single expression; a body with more statements stays a `{` call
    // and fails the next test.
    if (TYPEOF(body) == LANGSXP && Rf_length(body) == 2 && CAR(body) == R_BraceSymbol)
        body = CADR(body);
    if (TYPEOF(body) != LANGSXP || CAR(body) != syms.dot_internal)
        return R_NilValue;
    SEXP inner = CADR(body);
    if (TYPEOF(inner) != LANGSXP || TYPEOF(CAR(inner)) != SYMSXP)
        return R_NilValue;
    return inner;
}

static bool is_simple_internal(SEXP def)
{
    if (TYPEOF(def) != CLOSXP || !simple_formals(def))
        return false;
    SEXP inner = get_internal_inner(def);
    if (inner == R_NilValue || !is_builtin_internal(CAR(inner)))
        return false;
    return simple_args(inner, R_ClosureFormals(def));
}

// The separate found flag is needed because R_NilValue is also a legitimate argument value, as in
// f(x = NULL).
static SEXP find_tagged(SEXP args, SEXP tag, bool *found)
{
    for (SEXP a = args; a != R_NilValue; a = CDR(a))
        if (TAG(a) == tag) {
            *found = true;
            return CAR(a);
        }
    *found = false;
    return R_NilValue;
}

/* The .Internal call of a simple internal def for a call matched to it. */
static SEXP internal_call_of(SEXP matched, SEXP def)
{
    // With def function(x, n = 2L) .Internal(g(n, x)) and the matched call f(x = a), n is not
    // among the given arguments and takes its default, x becomes a, and the result is
    // .Internal(g(2L, a)).
    SEXP inner = get_internal_inner(def);
    SEXP formals = R_ClosureFormals(def);
    SEXP args = PROTECT(Rf_allocList(Rf_length(CDR(inner))));
    SEXP out = args;
    for (SEXP a = CDR(inner); a != R_NilValue; a = CDR(a), out = CDR(out)) {
        SEXP v = CAR(a);
        if (TYPEOF(v) == SYMSXP) {
            bool found;
            SEXP given = find_tagged(CDR(matched), v, &found);
            if (!found)
                given = find_tagged(formals, v, &found);
            if (found)
                v = given;
        }
        SETCAR(out, v);
    }
    SEXP g_call = PROTECT(Rf_lcons(CAR(inner), args));
    SEXP result = Rf_lang2(syms.dot_internal, g_call);
    UNPROTECT(2);
    return result;
}

/* Only a call of a simple internal closure, with neither `...` nor an
 * empty argument, is rewritten: the argument check and the rewrite then
 * match the call alike (with no `...` on either side, expanding dots
 * changes nothing), so it is matched once. */
bool inline_simple_internal(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (any_dots_or_missing(call))
        return false;
    SEXP def = PROTECT(find_fun_def(CAR(call), ctx));
    if (!is_simple_internal(def)) {
        UNPROTECT(1);
        return false;
    }
    bool error = false;
    SEXP matched = PROTECT(try_match_call(def, call, KEEP_DOTS, &error));
    // A call that does not match the formals is declined, not reported here.
    if (error) {
        UNPROTECT(2);
        return false;
    }
    SEXP e = PROTECT(internal_call_of(matched, def));
    bool handled = inline_dot_internal(e, cb, ctx);
    UNPROTECT(3);
    return handled;
}

static bool is_name_arg(SEXP x)
{
    return TYPEOF(x) == SYMSXP || (TYPEOF(x) == STRSXP && XLENGTH(x) == 1);
}

// Both operands become strings before compilation, so stats::sd passes "stats" and "sd" and
// neither is compiled as a variable reference. The original call is still handed on as the call
// expression.
bool inline_multi_colon(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (any_dots_or_missing(call) || Rf_length(call) != 3)
        return false;
    SEXP pkg = CADR(call), name = CADDR(call);
    if (!is_name_arg(pkg) || !is_name_arg(name))
        return false;
    SEXP s1 = PROTECT(Rf_coerceVector(pkg, STRSXP));
    SEXP s2 = PROTECT(Rf_coerceVector(name, STRSXP));
    SEXP args = PROTECT(Rf_list2(s1, s2));
    cmp_call_sym_fun(CAR(call), args, call, cb, ctx);
    UNPROTECT(3);
    return true;
}

// Names in the arguments may be columns of the data, so undefined-variable notes are off while
// they compile. The earlier setting is put back, which keeps nested uses correct.
bool inline_with(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    bool saved = ctx->options.suppress_undefined_all;
    ctx->options.suppress_undefined_all = true;
    cmp_call_sym_fun(CAR(call), CDR(call), call, cb, ctx);
    ctx->options.suppress_undefined_all = saved;
    return true;
}

// Unlike in inline_with, the flag stays set: the attached package may define names used by code
// compiled later with this context.
bool inline_required(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    ctx->options.suppress_undefined_all = true;
    cmp_call_sym_fun(CAR(call), CDR(call), call, cb, ctx);
    return true;
}

bool inline_c_call(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    int len = Rf_length(call);
    // The length counts .Call itself and the routine, so 18 allows at most 16 arguments for the
    // routine. Longer, named or `...` calls take the general builtin path.
    if (any_dots_or_missing(CDR(call)) || has_names(call) || len < 2 || len > 18)
        return cmp_builtin(call, cb, ctx);
    // The routine is pushed first and then its arguments in order; for .Call(r, a, b) the length
    // is 4 and n is 2.
    int n = len - 2;
    cmp_non_tail(CADR(call), cb, ctx);
    if (n > 0) {
        cmp_ctx actx = make_arg_ctx(ctx);
        for (SEXP a = CDDR(call); a != R_NilValue; a = CDR(a))
            cmp(CAR(a), cb, &actx);
    }
    int k = cb_putconst(cb, call);
    cb_putcode(cb, DOTCALL_OP, k, n);
    cmp_tail_return(cb, ctx);
    return true;
}

/* Simple internals are found by name: those of base get the handler,
 * those of stats a flag, their handler being chosen when the name is
 * found to be stats' own. */
void init_simple_internals(void)
{
    for (const char *name : simple_base_internals)
        set_base_handler(name, inline_simple_internal);
    set_name_flag(simple_stats_internals,
                  (int) (sizeof simple_stats_internals / sizeof simple_stats_internals[0]),
                  NAME_STATS_INTERNAL);
}
