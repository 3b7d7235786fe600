/* Entry points of newer R versions, built on the older API where R lacks
 * them, and what each R can tell about a binding without running code.
 * This is the only file that looks at R_VERSION. */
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
static inline void set_bytecode_parts(SEXP x, SEXP code, SEXP consts)
{
    SETCAR(x, code);
    SETCDR(x, consts);
}

/* What a frame's binding of a name is, told without forcing a promise or
 * calling an active binding's function. */
enum binding_kind {
    BINDING_NONE,      /* the frame does not bind the name */
    BINDING_VALUE,     /* a value, or a promise already forced */
    BINDING_DELAYED,   /* a promise not forced yet */
    BINDING_ACTIVE,    /* reading it calls a function */
    BINDING_UNTOLD     /* a value or a promise: this R cannot tell which */
};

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

/* The frame's own binding, active bindings left unread. */
static inline SEXP frame_binding(SEXP sym, SEXP env)
{
    return R_BindingIsActive(sym, env) ? R_NilValue
                                       : Rf_findVarInFrame3(env, sym, TRUE);
}

static inline binding_kind get_binding_kind(SEXP sym, SEXP env)
{
    if (!R_existsVarInFrame(env, sym))
        return BINDING_NONE;
    if (R_BindingIsActive(sym, env))
        return BINDING_ACTIVE;
    SEXP v = Rf_findVarInFrame3(env, sym, TRUE);
    if (TYPEOF(v) == PROMSXP && PRVALUE(v) == R_UnboundValue)
        return BINDING_DELAYED;
    return BINDING_VALUE;
}

/* For a binding of kind BINDING_VALUE. */
static inline SEXP get_bound_value(SEXP sym, SEXP env)
{
    SEXP v = frame_binding(sym, env);
    return TYPEOF(v) == PROMSXP ? PRVALUE(v) : v;
}

/* For a binding of kind BINDING_DELAYED: the promise's expression, and
 * the environment it is to be evaluated in (R_NilValue where this R
 * cannot tell). */
static inline SEXP get_delayed_code(SEXP sym, SEXP env)
{
    SEXP v = frame_binding(sym, env);
    return TYPEOF(v) == PROMSXP ? R_PromiseExpr(v) : R_NilValue;
}

static inline SEXP get_delayed_env(SEXP sym, SEXP env)
{
    SEXP v = frame_binding(sym, env);
    return TYPEOF(v) == PROMSXP ? PRENV(v) : R_NilValue;
}

/* For a binding of kind BINDING_DELAYED: binds sym in to to the same
 * promise, unforced (forcing either binding forces both). False where
 * this R cannot copy a promise without forcing it. */
static inline bool copy_delayed_binding(SEXP sym, SEXP from, SEXP to)
{
    SEXP v = frame_binding(sym, from);
    if (TYPEOF(v) != PROMSXP)
        return false;
    Rf_defineVar(sym, v, to);
    return true;
}

#elif R_VERSION < R_Version(4, 6, 0)

/* R 4.5 tells an active binding apart, but not a promise from a value:
 * R_getVarEx forces a promise to read it. */
static inline binding_kind get_binding_kind(SEXP sym, SEXP env)
{
    if (!R_existsVarInFrame(env, sym))
        return BINDING_NONE;
    return R_BindingIsActive(sym, env) ? BINDING_ACTIVE : BINDING_UNTOLD;
}

/* Neither is asked for: no binding is told to be a value or a promise. */
static inline SEXP get_bound_value(SEXP, SEXP) { return R_UnboundValue; }
static inline SEXP get_delayed_code(SEXP, SEXP) { return R_NilValue; }
static inline SEXP get_delayed_env(SEXP, SEXP) { return R_NilValue; }
static inline bool copy_delayed_binding(SEXP, SEXP, SEXP) { return false; }

#else

static inline binding_kind get_binding_kind(SEXP sym, SEXP env)
{
    switch (R_GetBindingType(sym, env)) {
    case R_BindingTypeUnbound: return BINDING_NONE;
    case R_BindingTypeDelayed: return BINDING_DELAYED;
    case R_BindingTypeActive: return BINDING_ACTIVE;
    default: return BINDING_VALUE;   /* a value, missing or forced */
    }
}

/* A forced promise answers its value without evaluating anything; a
 * missing argument would be an error to read. */
static inline SEXP get_bound_value(SEXP sym, SEXP env)
{
    if (R_GetBindingType(sym, env) == R_BindingTypeMissing)
        return R_MissingArg;
    return R_getVar(sym, env, FALSE);
}

static inline SEXP get_delayed_code(SEXP sym, SEXP env)
{
    return R_DelayedBindingExpression(sym, env);
}

static inline SEXP get_delayed_env(SEXP sym, SEXP env)
{
    return R_DelayedBindingEnvironment(sym, env);
}

/* R 4.6 gives a promise's code and environment, not the promise: the
 * copy is a promise of its own of the same code, forced apart. */
static inline bool copy_delayed_binding(SEXP sym, SEXP from, SEXP to)
{
    SEXP code = PROTECT(R_DelayedBindingExpression(sym, from));
    SEXP env = PROTECT(R_DelayedBindingEnvironment(sym, from));
    R_MakeDelayedBinding(sym, code, env, to);
    UNPROTECT(2);
    return true;
}

#endif

#endif
