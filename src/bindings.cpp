/* Not the compiler: the environments that notes are computed in copy the
 * exports of packages.  Reading every export's value would force each
 * lazy-load promise (unserializing every function of every package
 * imported); where R lets a promise be copied unforced, the copy leaves
 * that to the few names the code uses. */
#include "bindings.h"
#include "analysis.h"

/* An unforced promise of R's lazy loading, copied unforced where this R
 * can; false when not copied. */
static bool copy_lazy_binding(SEXP sym, SEXP from, SEXP to)
{
    return get_binding_kind(sym, from) == BINDING_DELAYED &&
           is_lazy_load_binding(sym, from) && copy_delayed_binding(sym, from, to);
}

/* The frame on env's chain that binds sym, or R_NilValue: a namespace,
 * its imports and base, never the global environment and the search path
 * behind them. */
static SEXP binding_frame(SEXP sym, SEXP env)
{
    for (SEXP e = env; e != R_NilValue && e != R_EmptyEnv && e != R_GlobalEnv;
         e = R_ParentEnv(e))
        if (R_existsVarInFrame(e, sym))
            return e;
    return R_NilValue;
}

SEXP copy_bindings(SEXP from, SEXP names, SEXP to)
{
    if (!Rf_isEnvironment(from) || !Rf_isEnvironment(to) || TYPEOF(names) != STRSXP)
        Rf_error("'from' and 'to' must be environments and 'names' a character vector");
    R_xlen_t n = XLENGTH(names), missed = 0;
    SEXP left = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; i++) {
        SEXP sym = Rf_installTrChar(STRING_ELT(names, i));
        SEXP frame = binding_frame(sym, from);
        if (frame == R_NilValue || copy_lazy_binding(sym, frame, to))
            continue;
        /* a value, or one read as the compiler reads it (a lazy-load
         * promise forced); left out when it cannot be read without
         * running code */
        SEXP v = read_binding(sym, frame);
        if (v == R_UnboundValue) {
            SET_STRING_ELT(left, missed++, STRING_ELT(names, i));
            continue;
        }
        PROTECT(v);
        Rf_defineVar(sym, v, to);
        UNPROTECT(1);
    }
    SEXP out = PROTECT(Rf_allocVector(STRSXP, missed));
    for (R_xlen_t i = 0; i < missed; i++)
        SET_STRING_ELT(out, i, STRING_ELT(left, i));
    UNPROTECT(2);
    return out;
}
