/* The expression compiler core: dispatch over expression kinds, generic
 * calls and their arguments, the inline-handler table, and the builtin
 * and special call forms. */
#include "compiler.h"
#include "analysis.h"
#include "assign.h"
#include "basecalls.h"
#include "codebuf.h"
#include "context.h"
#include "control.h"
#include "diagnostics.h"
#include "drivers.h"
#include "names.h"
#include "primitives.h"
#include "quoting.h"
#include "usage.h"

// Turns R expressions into the instruction words of a code buffer. Expressions enter at cmp, which
// tries constant folding first and then sends calls to cmp_call, symbols to cmp_sym and other
// values to cmp_const. cmp_call offers a call by name to an inline handler and, where none takes
// it, puts the generic sequence of function, arguments and CALL. The context handed down says
// whether the code stands in tail position and so ends in RETURN. The buffer holds the current
// source location, which each word put records, so code that moves it saves and restores it.
// init_compiler has to fill the handler table before calls are compiled.
static void cmp_const(SEXP x, code_buffer *cb, const cmp_ctx *ctx);
static void cmp_sym(SEXP s, code_buffer *cb, const cmp_ctx *ctx, missing_args missing);
/* Whether a call may go to its function's inline handler: not when it is
 * the fallback behind a BASEGUARD, which that handler declined. */
enum call_inlining { TRY_INLINE, NO_INLINE };
static void cmp_call(SEXP call, code_buffer *cb, cmp_ctx *ctx, call_inlining inlining);
static void cmp_call_expr_fun(SEXP fun, SEXP args, SEXP call, code_buffer *cb,
                              cmp_ctx *ctx);
static bool check_call(SEXP def, SEXP call, bool *failed);
TAVIK_OUT_OF_LINE static bool try_inline(SEXP call, code_buffer *cb, cmp_ctx *ctx);

/* ================================================================== */
/* Expression dispatch                                                */

void cmp_non_tail(SEXP e, code_buffer *cb, const cmp_ctx *ctx)
{
    // The context is a copy, so the caller's own tail position is untouched. The value is left on
    // the stack for the instruction the caller puts next.
    cmp_ctx c = make_non_tail_call_ctx(ctx);
    cmp(e, cb, &c);
}

void cmp_arg(SEXP e, code_buffer *cb, const cmp_ctx *ctx)
{
    cmp_ctx c = make_arg_ctx(ctx);
    cmp(e, cb, &c);
}

void cmp_tail_return(code_buffer *cb, const cmp_ctx *ctx)
{
    // Called last, once the value is on the stack. Outside tail position nothing is put and the
    // value stays there for the code that follows.
    if (ctx->tailcall)
        cb_putcode(cb, RETURN_OP);
}

[[noreturn]] static void raise_literal_error(SEXP e, code_buffer *cb, const cmp_ctx *ctx)
{
    // This does not return, which is why the cases that call it in cmp, cmp_call_args and
    // cmp_builtin_args have no break.
    raise_compile_error(TYPEOF(e) == PROMSXP
                            ? "cannot compile promise literals in code"
                            : "cannot compile byte code literals in code",
                        ctx, cb->cur_srcref);
}

void cmp(SEXP e, code_buffer *cb, cmp_ctx *ctx, unsigned flags)
{
    // A caller that passes CMP_LOCATION_SET has placed the location itself, so it is neither moved
    // here nor put back at the end.
    bool set_loc = (flags & CMP_LOCATION_SET) == 0;
    // Nested expressions recurse through this function, so depth and interrupts are looked at
    // here, before any code is put for e.
    check_stack();
    check_interrupt();
    curloc saved = cb_savecurloc(cb);
    if (set_loc)
        cb_setcurexpr(cb, e);
    // Folding comes before dispatch: a call that folds becomes one constant load and never reaches
    // its handler or the generic call.
    fold_result r = constant_fold(e, ctx);
    if (r.folded) {
        // The folded value may be a fresh object that nothing else holds, so it stays protected
        // until cmp_const has put it in the pool.
        PROTECT(r.value);
        cmp_const(r.value, cb, ctx);
        UNPROTECT(1);
    } else {
        switch (TYPEOF(e)) {
        case LANGSXP:
            cmp_call(e, cb, ctx, TRY_INLINE);
            break;
        case SYMSXP:
            cmp_sym(e, cb, ctx, (flags & CMP_MISSING_OK) ? MISSING_ALLOWED : MISSING_REJECTED);
            break;
        case PROMSXP:
        case BCODESXP:
            raise_literal_error(e, cb, ctx);
        default:
            // What is left, such as numbers, strings and NULL, evaluates to itself.
            cmp_const(e, cb, ctx);
        }
    }
    if (set_loc)
        cb_restorecurloc(cb, saved);
}

static bool is_true_scalar(SEXP x)
{
    // Identity is asked for, not truth: a TRUE that carries names, or a logical vector of length
    // two, does not match and goes to the pool whole, where the short instruction would lose its
    // attributes or length.
    return R_compute_identical(x, logical_true, 0);
}

static bool is_false_scalar(SEXP x)
{
    return R_compute_identical(x, logical_false, 0);
}

/* The instructions that load a constant, or push it as an argument. */
struct const_opcodes {
    // The first three stand alone as one word; const_op is followed by a pool index.
    int null_op, true_op, false_op, const_op;
};
static constexpr const_opcodes load_const_ops = {
    LDNULL_OP, LDTRUE_OP, LDFALSE_OP, LDCONST_OP
};
static constexpr const_opcodes push_const_ops = {
    PUSHNULLARG_OP, PUSHTRUEARG_OP, PUSHFALSEARG_OP, PUSHCONSTARG_OP
};

static void emit_const(SEXP x, code_buffer *cb, const const_opcodes &ops)
{
    // NULL, TRUE and FALSE need no pool entry of their own. A 5 is put in the pool at some index
    // k, and the two words const_op, k follow.
    if (x == R_NilValue)
        cb_putcode(cb, ops.null_op);
    else if (is_true_scalar(x))
        cb_putcode(cb, ops.true_op);
    else if (is_false_scalar(x))
        cb_putcode(cb, ops.false_op);
    else {
        int k = cb_putconst(cb, x);
        cb_putcode(cb, ops.const_op, k);
    }
}

static void cmp_const(SEXP x, code_buffer *cb, const cmp_ctx *ctx)
{
    emit_const(x, cb, load_const_ops);
    cmp_tail_return(cb, ctx);
}

/* The lookups here only serve notes. */
static void check_sym(SEXP s, bool dd, code_buffer *cb, const cmp_ctx *ctx)
{
    if (dd) {
        // A name like ..1 has meaning only where a function around it has dots, so it is looked
        // for among the local variables alone. Other symbols go through find_var, which is skipped
        // when the note would be suppressed anyway.
        if (notes_on(ctx) && !find_loc_var(s, ctx))
            note_wrong_dots_use(s, ctx, cb);
    } else if (!undefined_note_suppressed(s, ctx) && !find_var(s, ctx)) {
        note_undefined_var(s, ctx, cb);
    }
}

static void cmp_sym(SEXP s, code_buffer *cb, const cmp_ctx *ctx, missing_args missing)
{
    // A bare `...` has no value to load. Compilation goes on, and DOTSERR raises the error if the
    // code is ever run, so no RETURN is put after it.
    if (s == R_DotsSymbol) {
        note_wrong_dots_use(s, ctx, cb);
        cb_putcode(cb, DOTSERR_OP);
        return;
    }
    bool dd = is_ddsym(s);
    check_sym(s, dd, cb, ctx);
    bool missing_ok = missing == MISSING_ALLOWED;
    int op;
    // The symbol x gives GETVAR and ..2 gives DDVAL, each with the symbol's pool index. The MISSOK
    // forms let a missing argument through where the plain ones raise an error.
    if (dd)
        op = missing_ok ? DDVAL_MISSOK_OP : DDVAL_OP;
    else
        op = missing_ok ? GETVAR_MISSOK_OP : GETVAR_OP;
    int k = cb_putconst(cb, s);
    cb_putcode(cb, op, k);
    cmp_tail_return(cb, ctx);
}

static void cmp_tag(SEXP tag, code_buffer *cb)
{
    // SETTAG names the argument pushed last, so this has to be called straight after that
    // argument's own instruction. An absent or empty tag puts nothing.
    if (tag != R_NilValue && tag != R_MissingArg && *R_CHAR(PRINTNAME(tag)) != '\0') {
        int k = cb_putconst(cb, tag);
        cb_putcode(cb, SETTAG_OP, k);
    }
}

static void cmp_const_arg(SEXP x, code_buffer *cb)
{
    emit_const(x, cb, push_const_ops);
}

bool any_dots(SEXP args)
{
    // Only the call's own arguments are looked at: f(...) answers true, f(g(...)) false.
    for (SEXP c = args; c != R_NilValue; c = CDR(c))
        if (CAR(c) == R_DotsSymbol)
            return true;
    return false;
}

bool any_dots_or_missing(SEXP args)
{
    // An empty argument, as the second one in x[1, ], is R_MissingArg in its cell.
    for (SEXP c = args; c != R_NilValue; c = CDR(c))
        if (CAR(c) == R_DotsSymbol || CAR(c) == R_MissingArg)
            return true;
    return false;
}

bool has_names(SEXP args)
{
    for (SEXP c = args; c != R_NilValue; c = CDR(c))
        if (TAG(c) != R_NilValue)
            return true;
    return false;
}

/* ================================================================== */
/* Closure calls and arguments                                        */

/* Only notes come of this check: with notes off nothing is looked up,
 * forced or matched. */
TAVIK_OUT_OF_LINE static void check_call_site(SEXP fun, SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    // The g(...) inside .Internal(g(...)), which note_arg_place recorded, is skipped as well: g
    // names an internal function there, not one to be found from the environment.
    if (!notes_on(ctx) || (records_on(ctx) && place_of(ctx)->internal == call))
        return;
    var_info v = find_cenv_var(fun, ctx->cenv);
    if (v.found && v.frame)
        return;   /* a local function gets no check */
    // Three answers are told apart: R_UnboundValue for a function that exists with an unknown
    // value, R_NilValue for none found, and otherwise the definition to match the call against.
    SEXP def = PROTECT(get_fun_def(v, fun, ctx));
    if (def == R_UnboundValue) {
        /* a binding whose value is unknown: nothing to check against */
    } else if (def == R_NilValue) {
        note_undefined_fun(fun, ctx, cb);
    } else {
        bool failed = false;
        // The result is ignored because it is also false for calls that cannot be checked; only
        // failed tells of a real mismatch.
        check_call(def, call, &failed);
        if (failed)
            note_bad_call(call, def, ctx, cb);
        note_quoted_args(def, call, ctx);
    }
    UNPROTECT(1);
}

static bool is_break_or_next_call(SEXP fun)
{
    // The parser makes the keyword break a call in itself, so break() is a call whose head is the
    // call break.
    return TYPEOF(fun) == LANGSXP && (CAR(fun) == syms.break_ || CAR(fun) == syms.next_);
}

static void cmp_call(SEXP call, code_buffer *cb, cmp_ctx *ctx, call_inlining inlining)
{
    curloc saved = cb_savecurloc(cb);
    cb_setcurexpr(cb, call);
    // The context made for this call is a local one, so when try_inline switches tailcall off and
    // on the caller's context does not change.
    cmp_ctx ctx2 = make_call_ctx(ctx, call);
    SEXP fun = CAR(call);
    SEXP args = CDR(call);
    if (TYPEOF(fun) == SYMSXP) {
        // A handler that declines must do so before it puts code of its own: nothing takes words
        // back, and they would stay in front of the generic call.
        if (!(inlining == TRY_INLINE && try_inline(call, cb, &ctx2))) {
            check_call_site(fun, call, cb, &ctx2);
            cmp_call_sym_fun(fun, args, call, cb, &ctx2);
        }
    } else if (is_break_or_next_call(fun)) {
        // Only the head is compiled. The jump leaves before a call could happen, so the arguments
        // and CALL are dropped.
        cmp(fun, cb, &ctx2);
    } else {
        cmp_call_expr_fun(fun, args, call, cb, &ctx2);
    }
    cb_restorecurloc(cb, saved);
}

void cmp_call_sym_fun(SEXP fun, SEXP args, SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    // In tail position f(x, 2) becomes GETFUN f, MAKEPROM with the code of x, PUSHCONSTARG 2, CALL
    // with the whole call, RETURN.
    int k = cb_putconst(cb, fun);
    cb_putcode(cb, GETFUN_OP, k);
    // bquote works on the expression of its argument, not on its value, so its arguments go into
    // their promises as they stand.
    cmp_call_args(args, cb, ctx, fun == syms.bquote ? PROMISE_QUOTED : PROMISE_COMPILED);
    k = cb_putconst(cb, call);
    cb_putcode(cb, CALL_OP, k);
    cmp_tail_return(cb, ctx);
}

static void cmp_call_expr_fun(SEXP fun, SEXP args, SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (records_on(ctx))
        note_quoted_args(reached_head(fun, ctx->cenv->env), call, ctx);
    // For f(1)(2) the head f(1) is computed first and CHECKFUN then tests that its value is a
    // function. In tail position the head would end in a RETURN and the outer call would never
    // run.
    cmp_non_tail(fun, cb, ctx);
    cb_putcode(cb, CHECKFUN_OP);
    cmp_call_args(args, cb, ctx, PROMISE_COMPILED);
    int k = cb_putconst(cb, call);
    cb_putcode(cb, CALL_OP, k);
    cmp_tail_return(cb, ctx);
}

static void cmp_promise_arg(SEXP v, code_buffer *cb, cmp_ctx *pctx, promise_code how)
{
    // A promise is run on its own, if at all, so compiled code for it is a separate code object
    // that starts from the buffer's current location. PROMISE_QUOTED uses the expression itself as
    // the operand.
    SEXP code = how == PROMISE_QUOTED ? v : gen_code(v, pctx, cb_savecurloc(cb), 0);
    // Fresh code is held by nothing until cb_putconst has placed it in the pool.
    PROTECT(code);
    int k = cb_putconst(cb, code);
    UNPROTECT(1);
    cb_putcode(cb, MAKEPROM_OP, k);
}

/* The name after $ or @ (a getter level of x@slot[i] <- v) is a field or
 * slot, not a variable. */
static bool names_field(SEXP call, SEXP arg)
{
    // Cells are compared, not their contents: in x$x the second x is the field and the first is
    // still a variable.
    return TYPEOF(call) == LANGSXP && (CAR(call) == R_AtsignSymbol || CAR(call) == R_DollarSymbol) &&
           CDR(call) != R_NilValue && arg == CDDR(call);
}

/* The names bound around code and those its call's argument binds for it
 * (with_connection() inside with_connection()). */
static const name_set *joined_names(const name_set *around, const name_set *own,
                                    const cmp_ctx *ctx)
{
    // With nothing bound around, the argument's own set can be used directly. Otherwise the union
    // goes into a new set, so neither given set is changed.
    if (name_set_empty(around))
        return own;
    name_set *all = make_name_set(ctx->cenv->session);
    name_set_add_all(all, around);
    name_set_add_all(all, own);
    return all;
}

/* For the records, where an argument of the call being compiled stands:
 * taken unevaluated, in code where other names are bound, or the g of
 * .Internal(g(...)). */
TAVIK_OUT_OF_LINE static void note_arg_place(SEXP a, SEXP args, const cmp_ctx *ctx,
                                            cmp_ctx *pctx)
{
    const note_place *call = place_of(ctx);
    // The quoted and bound records are kept by argument cell, so they apply only when args is the
    // call's own list and not another list passed in its stead.
    bool own_args = args == CDR(ctx->call);
    bool masked = call->masked || (own_args && name_set_has(call->quoted, a)) ||
                  names_field(ctx->call, a);
    const name_set *bound = call->bound_names;
    for (const bound_arg *b = own_args ? call->bound : nullptr; b; b = b->next)
        if (b->cell == a)
            bound = joined_names(call->bound_names, b->names, ctx);
    SEXP internal = CAR(ctx->call) == syms.dot_internal ? CAR(a) : R_NilValue;
    const note_place *p = place_of(pctx);
    // An argument whose place equals the one pctx already has needs no record of its own.
    if (masked == p->masked && bound == p->bound_names && internal == p->internal)
        return;
    note_place *n = own_note_place(pctx);
    n->masked = masked;
    n->bound_names = bound;
    n->internal = internal;
}

void cmp_call_args(SEXP args, code_buffer *cb, cmp_ctx *ctx, promise_code code)
{
    cmp_ctx pctx = make_promise_ctx(ctx);
    const note_place *base_place = pctx.notes;
    for (SEXP a = args; a != R_NilValue; a = CDR(a)) {
        SEXP v = CAR(a);
        // note_arg_place can change the place for one argument. Each argument starts again from
        // the base, or the masking and bound names of one would carry over to the next.
        pctx.notes = base_place;
        if (records_on(ctx))
            note_arg_place(a, args, ctx, &pctx);
        // An empty argument keeps its tag, as in alist(a = ).
        if (v == R_MissingArg) {
            cb_putcode(cb, DOMISSING_OP);
            cmp_tag(TAG(a), cb);
            continue;
        }
        if (v == R_DotsSymbol) {
            if (notes_on(ctx) && !find_loc_var(v, ctx))
                note_wrong_dots_use(v, ctx, cb);
            // The arguments spliced in bring their own names, so a tag written on `...` is not
            // put.
            cb_putcode(cb, DODOTS_OP);
            continue;
        }
        // Only symbols and calls have an evaluation to delay. A constant is its own value and is
        // pushed without a promise.
        switch (TYPEOF(v)) {
        case BCODESXP:
        case PROMSXP:
            raise_literal_error(v, cb, ctx);
        case SYMSXP:
        case LANGSXP:
            cmp_promise_arg(v, cb, &pctx, code);
            break;
        default:
            cmp_const_arg(v, cb);
        }
        cmp_tag(TAG(a), cb);
    }
}

static bool check_call(SEXP def, SEXP call, bool *failed)
{
    // Two results are given: the return value is true only when the call was matched, and *failed
    // is true only when matching raised an error. Both are false when no match was tried, because
    // the call holds `...` or def is no closure.
    if (failed)
        *failed = false;
    int nprotect = 0;
    if (TYPEOF(def) == BUILTINSXP || TYPEOF(def) == SPECIALSXP) {
        // args() answers a closure with the primitive's formals, or NULL for a primitive it has
        // none for. NULL fails the closure test below and leaves the call unchecked.
        SEXP a = PROTECT(Rf_lang2(syms.args, def));
        def = PROTECT(Rf_eval(a, R_BaseEnv));
        nprotect = 2;
    }
    bool matched = false;
    // How many arguments `...` stands for is known only at run time, so such a call cannot be
    // matched here.
    if (!any_dots(CDR(call)) && TYPEOF(def) == CLOSXP) {
        bool error = false;
        try_match_call(def, call, EXPAND_DOTS, &error);
        if (error && failed)
            *failed = true;
        matched = !error;
    }
    UNPROTECT(nprotect);
    return matched;
}

/* match.call()'s internal, reached without the closure around it: the
 * calls matched here hold no `...`, so the environment it would expand
 * them from is never read. */
SEXP try_match_call(SEXP def, SEXP call, dots_matching dots, bool *error)
{
    // The call is wrapped in quote() because the internal's arguments are evaluated: without it
    // the call would be run instead of matched.
    SEXP quoted = PROTECT(Rf_lang2(syms.quote, call));
    SEXP inner = PROTECT(Rf_lang5(syms.match_call, def, quoted,
                                  dots == EXPAND_DOTS ? logical_true : logical_false,
                                  R_BaseEnv));
    SEXP m = PROTECT(Rf_lang2(syms.dot_internal, inner));
    int err = 0;
    // A mismatch is an R error. The silent try turns it into a flag, so compilation goes on and
    // nothing is printed.
    SEXP result = R_tryEvalSilent(m, R_BaseEnv, &err);
    UNPROTECT(3);
    *error = err != 0;
    // The matched call is returned unprotected; a caller that keeps it has to protect it before
    // allocating.
    return err ? R_NilValue : result;
}

/* ================================================================== */
/* Inline dispatch and the handler table                              */

struct handler_entry {
    const char *name;
    inline_handler handler;
};

static constexpr handler_entry base_handlers[] = {
    {"{", inline_left_brace}, {"function", inline_function},
    {"return", inline_return}, {"if", inline_if},
    {"(", inline_left_parenthesis}, {"&&", inline_short_circuit_and}, {"||", inline_short_circuit_or},
    {"next", inline_next}, {"break", inline_break}, {"local", inline_local},
    {"repeat", inline_repeat}, {"while", inline_while}, {"for", inline_for},
    {"switch", inline_switch},
    {"+", inline_plus}, {"-", inline_minus}, {"*", inline_mul},
    {"/", inline_div}, {"^", inline_pow}, {"exp", inline_exp},
    {"sqrt", inline_sqrt}, {"log", inline_log}, {"==", inline_eq},
    {"!=", inline_neq}, {"<", inline_lt}, {"<=", inline_le},
    {">", inline_gt}, {">=", inline_ge}, {"&", inline_elementwise_and},
    {"|", inline_elementwise_or}, {"!", inline_not}, {":", inline_colon},
    {"seq_along", inline_seq_along}, {"seq_len", inline_seq_len},
    {"is.character", inline_is_character}, {"is.complex", inline_is_complex},
    {"is.double", inline_is_double}, {"is.integer", inline_is_integer},
    {"is.logical", inline_is_logical}, {"is.name", inline_is_name},
    {"is.null", inline_is_null}, {"is.object", inline_is_object},
    {"is.symbol", inline_is_symbol}, {"$", inline_dollar},
    {"=", inline_assign}, {"<-", inline_assign}, {"<<-", inline_assign},
    {"[", inline_subset}, {"[[", inline_subset2},
    {"::", inline_multi_colon}, {":::", inline_multi_colon},
    {"with", inline_with}, {"require", inline_required},
    {".Internal", inline_dot_internal}, {".Call", inline_c_call},
};

/* The base handlers in the order they are looked for: the table above,
 * then the one-argument math functions (registered by their module),
 * then the simple internals; the first registered for a name wins. */
void init_compiler(void)
{
    for (const handler_entry &e : base_handlers)
        set_base_handler(e.name, e.handler);
    init_math1_handlers();
    init_simple_internals();
}

/* A primitive without a handler of its own gets the builtin or special
 * call form. */
static bool find_primitive_handler(SEXP sym, const cmp_ctx *ctx,
                                   inline_handler *handler)
{
    // A closure, or a name without a known definition, falls through to false, and the call then
    // takes the generic form.
    SEXP def = find_fun_def(sym, ctx);
    if (TYPEOF(def) == BUILTINSXP) {
        *handler = cmp_builtin;
        return true;
    }
    if (TYPEOF(def) == SPECIALSXP) {
        *handler = cmp_special;
        return true;
    }
    return false;
}

static bool get_inline_handler(SEXP sym, int package, const cmp_ctx *ctx,
                        inline_handler *handler)
{
    // The name's record belongs to the symbol alone, whatever it is bound to here. Its handler is
    // therefore used only when the symbol was resolved to the package the handler is meant for;
    // other symbols are judged by their definition.
    const name_info *info = get_name_info(sym);
    if (package == INLINE_BASE && info && info->base_handler) {
        *handler = info->base_handler;
        return true;
    }
    if (package == INLINE_STATS && info && (info->flags & NAME_STATS_INTERNAL)) {
        *handler = inline_simple_internal;
        return true;
    }
    return find_primitive_handler(sym, ctx, handler);
}

static bool try_inline(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP sym = CAR(call);
    inline_info info = get_inline_info(sym, ctx, GUARD_ALLOWED);
    if (!info.can_inline)
        return false;
    inline_handler handler;
    if (!get_inline_handler(sym, info.package, ctx, &handler))
        return false;
    // Without a guard the handler answers for itself: its false sends the call back to the generic
    // path in cmp_call.
    if (!info.needs_guard)
        return handler(call, cb, ctx);

    // BASEGUARD tests at run time that the function is still base's; if not, it evaluates the call
    // itself and jumps to the label. Both ways must meet there with a value on the stack, so the
    // code between is compiled as non-tail and one RETURN after the label serves both.
    bool tail = ctx->tailcall;
    ctx->tailcall = false;
    int k = cb_putconst(cb, call);
    int label = cb_makelabel(cb);
    // The label operand is a complement until the buffer is finished: label 1 is put as -2, and
    // code_buf_code replaces it with the position.
    cb_putcode(cb, BASEGUARD_OP, k, label_ref(label));
    // The guard is already in the code, so a refusal is dealt with here and not passed on.
    // NO_INLINE keeps cmp_call from trying the same handler again without end.
    if (!handler(call, cb, ctx))
        cmp_call(call, cb, ctx, NO_INLINE);
    // The position counts the version word that heads the finished vector: with 10 words put so
    // far, the jump goes to 11.
    cb_putlabel(cb, label);
    if (tail) {
        cb_putcode(cb, RETURN_OP);
        ctx->tailcall = true;
    }
    return true;
}

/* ================================================================== */
/* Builtin and special calls                                          */

bool cmp_special(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    // A special evaluates its arguments itself, from the call, so the call goes into the pool
    // whole and no argument is compiled.
    int k = cb_putconst(cb, call);
    cb_putcode(cb, CALLSPECIAL_OP, k);
    cmp_tail_return(cb, ctx);
    return true;
}

/* get_op: GETBUILTIN, or GETINTLBUILTIN for the g(...) of .Internal(g(...)) */
static bool cmp_builtin_call(SEXP call, code_buffer *cb, cmp_ctx *ctx, int get_op)
{
    // The builtin form takes evaluated arguments only. Refusing before any word is put leaves the
    // caller free to use another form.
    if (any_dots_or_missing(CDR(call)))
        return false;
    int k = cb_putconst(cb, CAR(call));
    cb_putcode(cb, get_op, k);
    // Arguments are evaluated in place, without promises: for f(x, 1) this puts GETVAR x, PUSHARG,
    // PUSHCONSTARG 1 between the function and CALLBUILTIN. A variable that is a missing argument
    // raises an error when it is read.
    cmp_builtin_args(CDR(call), cb, ctx, MISSING_REJECTED);
    k = cb_putconst(cb, call);
    cb_putcode(cb, CALLBUILTIN_OP, k);
    cmp_tail_return(cb, ctx);
    return true;
}

bool cmp_builtin(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return cmp_builtin_call(call, cb, ctx, GETBUILTIN_OP);
}

bool cmp_internal_builtin(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return cmp_builtin_call(call, cb, ctx, GETINTLBUILTIN_OP);
}

static void cmp_builtin_sym_arg(SEXP v, code_buffer *cb, cmp_ctx *ctx,
                                cmp_ctx *actx, missing_args missing)
{
    // A symbol that folds takes a single push instruction; any other is loaded by cmp_sym and
    // moved to the argument list by PUSHARG.
    fold_result r = constant_fold(v, ctx);
    if (r.folded) {
        PROTECT(r.value);
        cmp_const_arg(r.value, cb);
        UNPROTECT(1);
    } else {
        cmp_sym(v, cb, actx, missing);
        cb_putcode(cb, PUSHARG_OP);
    }
}

void cmp_builtin_args(SEXP args, code_buffer *cb, cmp_ctx *ctx, missing_args missing)
{
    // More code follows each argument, so none may end in a RETURN, even when the call itself
    // stands in tail position.
    cmp_ctx actx = make_arg_ctx(ctx);
    for (SEXP a = args; a != R_NilValue; a = CDR(a)) {
        SEXP v = CAR(a);
        if (v == R_MissingArg) {
            // The same setting covers both kinds of missing argument: an empty one is refused here
            // at compile time, while a symbol gets the plain or the MISSOK load through
            // cmp_builtin_sym_arg.
            if (missing == MISSING_REJECTED)
                raise_compile_error("missing arguments are not allowed", ctx,
                                    cb->cur_srcref);
            cb_putcode(cb, DOMISSING_OP);
            cmp_tag(TAG(a), cb);
            continue;
        }
        switch (TYPEOF(v)) {
        case BCODESXP:
        case PROMSXP:
            raise_literal_error(v, cb, ctx);
        case SYMSXP:
            cmp_builtin_sym_arg(v, cb, ctx, &actx, missing);
            break;
        case LANGSXP:
            // Unlike in cmp_call_args, a nested call is compiled into this same buffer and runs at
            // once, in argument order.
            cmp(v, cb, &actx);
            cb_putcode(cb, PUSHARG_OP);
            break;
        default:
            cmp_const_arg(v, cb);
        }
        cmp_tag(TAG(a), cb);
    }
}
