/* Entry points of newer R versions, built on the older API where R lacks
 * them.  This is the only file that looks at R_VERSION. */
#ifndef TAVIK_COMPAT_H
#define TAVIK_COMPAT_H

#include <Rinternals.h>
#include <Rversion.h>

/* The constant pool of a byte-code object: element 0 is the expression
 * (R_BytecodeExpr), the rest what its code refers to.  R has no accessor
 * for the rest; the engine keeps the pool in the object's second cell,
 * the code vector in its first. */
static inline SEXP bytecode_code(SEXP x) { return CAR(x); }
static inline SEXP bytecode_consts(SEXP x) { return CDR(x); }

#if R_VERSION < R_Version(4, 5, 0)

/* Reads a binding without ever forcing an unforced promise: the caller
 * decides what to do with a promise, so a lookup cannot fail. */
static inline SEXP R_getVarEx(SEXP sym, SEXP rho, Rboolean inherits,
                              SEXP ifnotfound)
{
    SEXP v = inherits ? Rf_findVar(sym, rho) : Rf_findVarInFrame3(rho, sym, TRUE);
    if (v == R_UnboundValue)
        return ifnotfound;
    if (TYPEOF(v) == PROMSXP && PRVALUE(v) != R_UnboundValue)
        return PRVALUE(v);
    return v;
}

static inline SEXP R_getVar(SEXP sym, SEXP rho, Rboolean inherits)
{
    SEXP v = R_getVarEx(sym, rho, inherits, R_UnboundValue);
    if (v == R_UnboundValue)
        Rf_error("object '%s' not found", R_CHAR(PRINTNAME(sym)));
    return v;
}

static inline SEXP R_ClosureFormals(SEXP f) { return FORMALS(f); }
static inline SEXP R_ClosureEnv(SEXP f) { return CLOENV(f); }
/* The body as stored: byte code for a compiled closure. */
static inline SEXP R_ClosureBody(SEXP f) { return BODY(f); }
static inline SEXP R_ParentEnv(SEXP rho) { return ENCLOS(rho); }

static inline SEXP R_mkClosure(SEXP formals, SEXP body, SEXP rho)
{
    SEXP f = PROTECT(Rf_allocSExp(CLOSXP));
    SET_FORMALS(f, formals);
    SET_BODY(f, body);
    SET_CLOENV(f, rho);
    UNPROTECT(1);
    return f;
}

/* The lookup above never evaluates anything. */
#define TAVIK_LOOKUP_MAY_FORCE 0

#else

/* R_getVarEx forces promises here, so lookups are guarded against errors. */
#define TAVIK_LOOKUP_MAY_FORCE 1

#endif

#endif
