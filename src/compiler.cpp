/* The expression compiler core: dispatch over expression kinds, generic
 * calls and their arguments, the inline-handler table, and the builtin,
 * special and internal call forms. */
#include "tavik.h"

/* ================================================================== */
/* Expression dispatch                                                */

void cmp_non_tail(SEXP e, code_buffer *cb, const cmp_ctx *ctx)
{
    cmp_ctx c = make_non_tail_call_ctx(ctx);
    cmp(e, cb, &c, false, true);
}

void cmp_arg(SEXP e, code_buffer *cb, const cmp_ctx *ctx)
{
    cmp_ctx c = make_arg_ctx(ctx);
    cmp(e, cb, &c, false, true);
}

void cmp_tail_return(code_buffer *cb, const cmp_ctx *ctx)
{
    if (ctx->tailcall)
        cb_putcode(cb, RETURN_OP);
}

[[noreturn]] static void raise_literal_error(SEXP e, code_buffer *cb, const cmp_ctx *ctx)
{
    raise_compile_error(TYPEOF(e) == PROMSXP
                            ? "cannot compile promise literals in code"
                            : "cannot compile byte code literals in code",
                        ctx, false, cb->cur_srcref);
}

void cmp(SEXP e, code_buffer *cb, cmp_ctx *ctx, bool missing_ok, bool set_loc)
{
    check_stack();
    check_interrupt();
    curloc saved = cb_savecurloc(cb);
    if (set_loc)
        cb_setcurexpr(cb, e);
    fold_result r = constant_fold(e, ctx);
    if (r.folded) {
        PROTECT(r.value);
        cmp_const(r.value, cb, ctx);
        UNPROTECT(1);
    } else {
        switch (TYPEOF(e)) {
        case LANGSXP:
            cmp_call(e, cb, ctx, true);
            break;
        case SYMSXP:
            cmp_sym(e, cb, ctx, missing_ok);
            break;
        case PROMSXP:
        case BCODESXP:
            raise_literal_error(e, cb, ctx);
        default:
            cmp_const(e, cb, ctx);
        }
    }
    if (set_loc)
        cb_restorecurloc(cb, saved);
}

static bool is_true_scalar(SEXP x)
{
    return R_compute_identical(x, logical_true, 0);
}

static bool is_false_scalar(SEXP x)
{
    return R_compute_identical(x, logical_false, 0);
}

/* The instructions that load a constant, or push it as an argument. */
struct const_opcodes {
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

void cmp_const(SEXP x, code_buffer *cb, const cmp_ctx *ctx)
{
    emit_const(x, cb, load_const_ops);
    cmp_tail_return(cb, ctx);
}

/* The lookups here only serve notes. */
static void check_sym(SEXP s, bool dd, code_buffer *cb, const cmp_ctx *ctx)
{
    if (dd) {
        if (notes_on(ctx) && !find_loc_var(s, ctx))
            note_wrong_dots_use(s, ctx, cb);
    } else if (!undefined_note_suppressed(s, ctx) && !find_var(s, ctx)) {
        note_undefined_var(s, ctx, cb);
    }
}

void cmp_sym(SEXP s, code_buffer *cb, const cmp_ctx *ctx, bool missing_ok)
{
    if (s == R_DotsSymbol) {
        note_wrong_dots_use(s, ctx, cb);
        cb_putcode(cb, DOTSERR_OP);
        return;
    }
    bool dd = is_ddsym(s);
    check_sym(s, dd, cb, ctx);
    int op;
    if (dd)
        op = missing_ok ? DDVAL_MISSOK_OP : DDVAL_OP;
    else
        op = missing_ok ? GETVAR_MISSOK_OP : GETVAR_OP;
    int k = cb_putconst(cb, s);
    cb_putcode(cb, op, k);
    cmp_tail_return(cb, ctx);
}

void cmp_tag(SEXP tag, code_buffer *cb)
{
    if (tag != R_NilValue && tag != R_MissingArg && *R_CHAR(PRINTNAME(tag)) != '\0') {
        int k = cb_putconst(cb, tag);
        cb_putcode(cb, SETTAG_OP, k);
    }
}

void cmp_const_arg(SEXP x, code_buffer *cb)
{
    emit_const(x, cb, push_const_ops);
}

bool any_dots(SEXP args)
{
    for (SEXP c = args; c != R_NilValue; c = CDR(c))
        if (CAR(c) == R_DotsSymbol)
            return true;
    return false;
}

bool any_dots_or_missing(SEXP args)
{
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
static void check_call_site(SEXP fun, SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (!notes_on(ctx))
        return;
    var_info v = find_cenv_var(fun, ctx->cenv);
    if (v.found && v.frame)
        return;   /* a local function gets no check */
    SEXP def = PROTECT(get_fun_def(v, fun, ctx));
    if (def == R_NilValue) {
        note_undefined_fun(fun, ctx, cb);
    } else {
        bool failed = false;
        check_call(def, call, &failed);
        if (failed)
            note_bad_call(call, def, ctx, cb);
    }
    UNPROTECT(1);
}

static bool is_break_or_next_call(SEXP fun)
{
    return TYPEOF(fun) == LANGSXP && (CAR(fun) == syms.break_ || CAR(fun) == syms.next_);
}

void cmp_call(SEXP call, code_buffer *cb, cmp_ctx *ctx, bool inline_ok)
{
    curloc saved = cb_savecurloc(cb);
    cb_setcurexpr(cb, call);
    cmp_ctx ctx2 = make_call_ctx(ctx, call);
    SEXP fun = CAR(call);
    SEXP args = CDR(call);
    if (TYPEOF(fun) == SYMSXP) {
        if (!(inline_ok && try_inline(call, cb, &ctx2))) {
            check_call_site(fun, call, cb, &ctx2);
            cmp_call_sym_fun(fun, args, call, cb, &ctx2);
        }
    } else if (is_break_or_next_call(fun)) {
        cmp(fun, cb, &ctx2, false, true);
    } else {
        cmp_call_expr_fun(fun, args, call, cb, &ctx2);
    }
    cb_restorecurloc(cb, saved);
}

void cmp_call_sym_fun(SEXP fun, SEXP args, SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    int k = cb_putconst(cb, fun);
    cb_putcode(cb, GETFUN_OP, k);
    cmp_call_args(args, cb, ctx, fun == syms.bquote);
    k = cb_putconst(cb, call);
    cb_putcode(cb, CALL_OP, k);
    cmp_tail_return(cb, ctx);
}

void cmp_call_expr_fun(SEXP fun, SEXP args, SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    cmp_non_tail(fun, cb, ctx);
    cb_putcode(cb, CHECKFUN_OP);
    cmp_call_args(args, cb, ctx, false);
    int k = cb_putconst(cb, call);
    cb_putcode(cb, CALL_OP, k);
    cmp_tail_return(cb, ctx);
}

static void cmp_promise_arg(SEXP v, code_buffer *cb, cmp_ctx *pctx, bool quote_args)
{
    SEXP code = quote_args ? v : gen_code(v, pctx, cb_savecurloc(cb), 0);
    PROTECT(code);
    int k = cb_putconst(cb, code);
    UNPROTECT(1);
    cb_putcode(cb, MAKEPROM_OP, k);
}

void cmp_call_args(SEXP args, code_buffer *cb, cmp_ctx *ctx, bool quote_args)
{
    cmp_ctx pctx = make_promise_ctx(ctx);
    bool masking = records_on(ctx) && args == CDR(ctx->call) && is_data_masking(ctx->call);
    for (SEXP a = args; a != R_NilValue; a = CDR(a)) {
        if (masking && a != args)
            pctx.masked = true;   /* the arguments after the data */
        SEXP v = CAR(a);
        if (v == R_MissingArg) {
            cb_putcode(cb, DOMISSING_OP);
            cmp_tag(TAG(a), cb);
            continue;
        }
        if (v == R_DotsSymbol) {
            if (notes_on(ctx) && !find_loc_var(v, ctx))
                note_wrong_dots_use(v, ctx, cb);
            cb_putcode(cb, DODOTS_OP);
            continue;
        }
        switch (TYPEOF(v)) {
        case BCODESXP:
        case PROMSXP:
            raise_literal_error(v, cb, ctx);
        case SYMSXP:
        case LANGSXP:
            cmp_promise_arg(v, cb, &pctx, quote_args);
            break;
        default:
            cmp_const_arg(v, cb);
        }
        cmp_tag(TAG(a), cb);
    }
}

bool check_call(SEXP def, SEXP call, bool *failed)
{
    if (failed)
        *failed = false;
    int nprotect = 0;
    if (TYPEOF(def) == BUILTINSXP || TYPEOF(def) == SPECIALSXP) {
        SEXP a = PROTECT(Rf_lang2(syms.args, def));
        def = PROTECT(Rf_eval(a, R_BaseEnv));
        nprotect = 2;
    }
    bool matched = false;
    if (!any_dots(CDR(call)) && TYPEOF(def) == CLOSXP) {
        bool error = false;
        try_match_call(def, call, true, &error);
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
SEXP try_match_call(SEXP def, SEXP call, bool expand_dots, bool *error)
{
    SEXP quoted = PROTECT(Rf_lang2(syms.quote, call));
    SEXP inner = PROTECT(Rf_lang5(syms.match_call, def, quoted,
                                  expand_dots ? logical_true : logical_false,
                                  R_BaseEnv));
    SEXP m = PROTECT(Rf_lang2(syms.dot_internal, inner));
    int err = 0;
    SEXP result = R_tryEvalSilent(m, R_BaseEnv, &err);
    UNPROTECT(3);
    *error = err != 0;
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
    {"(", inline_left_parenthesis}, {"&&", inline_and}, {"||", inline_or},
    {"next", inline_next}, {"break", inline_break}, {"local", inline_local},
    {"repeat", inline_repeat}, {"while", inline_while}, {"for", inline_for},
    {"switch", inline_switch},
    {"+", inline_plus}, {"-", inline_minus}, {"*", inline_mul},
    {"/", inline_div}, {"^", inline_pow}, {"exp", inline_exp},
    {"sqrt", inline_sqrt}, {"log", inline_log}, {"==", inline_eq},
    {"!=", inline_neq}, {"<", inline_lt}, {"<=", inline_le},
    {">", inline_gt}, {">=", inline_ge}, {"&", inline_and2},
    {"|", inline_or2}, {"!", inline_not}, {":", inline_colon},
    {"seq_along", inline_seq_along}, {"seq_len", inline_seq_len},
    {"is.character", inline_is_character}, {"is.complex", inline_is_complex},
    {"is.double", inline_is_double}, {"is.integer", inline_is_integer},
    {"is.logical", inline_is_logical}, {"is.name", inline_is_name},
    {"is.null", inline_is_null}, {"is.object", inline_is_object},
    {"is.symbol", inline_is_symbol}, {"$", inline_dollar},
    {"=", cmp_assign}, {"<-", cmp_assign}, {"<<-", cmp_assign},
    {"[", inline_subset}, {"[[", inline_subset2},
    {"::", cmp_multi_colon}, {":::", cmp_multi_colon},
    {"with", inline_with}, {"require", inline_required},
    {".Internal", cmp_dot_internal_call}, {".Call", inline_c_call},
};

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

/* The base handlers in the order they are looked for: the table above,
 * then the one-argument math functions (registered by their module),
 * then the simple internals; the first registered for a name wins. */
void init_compiler(void)
{
    for (const handler_entry &e : base_handlers)
        set_base_handler(e.name, e.handler);
    init_math1_handlers();
    for (const char *name : simple_base_internals)
        set_base_handler(name, cmp_simple_internal);
    set_name_flag(simple_stats_internals,
                  (int) (sizeof simple_stats_internals / sizeof simple_stats_internals[0]),
                  NAME_STATS_INTERNAL);
}

/* A primitive without a handler of its own gets the builtin or special
 * call form. */
static bool find_primitive_handler(SEXP sym, const cmp_ctx *ctx,
                                   inline_handler *handler)
{
    SEXP def = find_fun_def(sym, ctx);
    if (TYPEOF(def) == BUILTINSXP) {
        *handler = cmp_builtin_default;
        return true;
    }
    if (TYPEOF(def) == SPECIALSXP) {
        *handler = cmp_special;
        return true;
    }
    return false;
}

bool get_inline_handler(SEXP sym, int package, const cmp_ctx *ctx,
                        inline_handler *handler)
{
    const name_info *info = get_name_info(sym);
    if (package == INLINE_BASE && info && info->base_handler) {
        *handler = info->base_handler;
        return true;
    }
    if (package == INLINE_STATS && info && (info->flags & NAME_STATS_INTERNAL)) {
        *handler = cmp_simple_internal;
        return true;
    }
    return find_primitive_handler(sym, ctx, handler);
}

bool try_inline(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP sym = CAR(call);
    inline_info info = get_inline_info(sym, ctx, true);
    if (!info.can_inline)
        return false;
    inline_handler handler;
    if (!get_inline_handler(sym, info.package, ctx, &handler))
        return false;
    if (!info.needs_guard)
        return handler(call, cb, ctx);

    bool tail = ctx->tailcall;
    ctx->tailcall = false;
    int k = cb_putconst(cb, call);
    int label = cb_makelabel(cb);
    cb_putcode(cb, BASEGUARD_OP, k, label_ref(label));
    if (!handler(call, cb, ctx))
        cmp_call(call, cb, ctx, false);
    cb_putlabel(cb, label);
    if (tail) {
        cb_putcode(cb, RETURN_OP);
        ctx->tailcall = true;
    }
    return true;
}

/* ================================================================== */
/* Builtin, special and internal calls                                */

bool cmp_special(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    int k = cb_putconst(cb, call);
    cb_putcode(cb, CALLSPECIAL_OP, k);
    cmp_tail_return(cb, ctx);
    return true;
}

bool cmp_builtin(SEXP call, code_buffer *cb, cmp_ctx *ctx, bool internal)
{
    if (any_dots_or_missing(CDR(call)))
        return false;
    int k = cb_putconst(cb, CAR(call));
    cb_putcode(cb, internal ? GETINTLBUILTIN_OP : GETBUILTIN_OP, k);
    cmp_builtin_args(CDR(call), cb, ctx, false);
    k = cb_putconst(cb, call);
    cb_putcode(cb, CALLBUILTIN_OP, k);
    cmp_tail_return(cb, ctx);
    return true;
}

bool cmp_builtin_default(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return cmp_builtin(call, cb, ctx, false);
}

static void cmp_builtin_sym_arg(SEXP v, code_buffer *cb, cmp_ctx *ctx,
                                cmp_ctx *actx, bool missing_ok)
{
    fold_result r = constant_fold(v, ctx);
    if (r.folded) {
        PROTECT(r.value);
        cmp_const_arg(r.value, cb);
        UNPROTECT(1);
    } else {
        cmp_sym(v, cb, actx, missing_ok);
        cb_putcode(cb, PUSHARG_OP);
    }
}

void cmp_builtin_args(SEXP args, code_buffer *cb, cmp_ctx *ctx, bool missing_ok)
{
    cmp_ctx actx = make_arg_ctx(ctx);
    for (SEXP a = args; a != R_NilValue; a = CDR(a)) {
        SEXP v = CAR(a);
        if (v == R_MissingArg) {
            if (!missing_ok)
                raise_compile_error("missing arguments are not allowed", ctx,
                                    false, cb->cur_srcref);
            cb_putcode(cb, DOMISSING_OP);
            cmp_tag(TAG(a), cb);
            continue;
        }
        switch (TYPEOF(v)) {
        case BCODESXP:
        case PROMSXP:
            raise_literal_error(v, cb, ctx);
        case SYMSXP:
            cmp_builtin_sym_arg(v, cb, ctx, &actx, missing_ok);
            break;
        case LANGSXP:
            cmp(v, cb, &actx, false, true);
            cb_putcode(cb, PUSHARG_OP);
            break;
        default:
            cmp_const_arg(v, cb);
        }
        cmp_tag(TAG(a), cb);
    }
}

/* .Internal(is.builtin.internal(quote(g))): the engine's table of
 * internals never changes, so the answer is kept with the name. */
static bool is_builtin_internal(SEXP g)
{
    name_info *info = find_name_info(g);
    if (info && info->builtin_internal >= 0)
        return info->builtin_internal != 0;
    SEXP quoted = PROTECT(Rf_lang2(syms.quote, g));
    SEXP test = PROTECT(Rf_lang2(syms.is_builtin_internal, quoted));
    SEXP call = PROTECT(Rf_lang2(syms.dot_internal, test));
    SEXP v = Rf_eval(call, R_BaseEnv);
    bool result = TYPEOF(v) == LGLSXP && XLENGTH(v) >= 1 && LOGICAL(v)[0] != FALSE;
    UNPROTECT(3);
    if (info)
        info->builtin_internal = result;
    return result;
}

bool cmp_dot_internal_call(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP inner = CADR(call);
    if (TYPEOF(inner) == LANGSXP && TYPEOF(CAR(inner)) == SYMSXP &&
        is_builtin_internal(CAR(inner)))
        return cmp_builtin(inner, cb, ctx, true);
    return cmp_special(call, cb, ctx);
}

bool simple_formals(SEXP def)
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

static bool is_formal_name(SEXP sym, SEXP formals)
{
    for (SEXP f = formals; f != R_NilValue; f = CDR(f))
        if (TAG(f) == sym)
            return true;
    return false;
}

bool simple_args(SEXP inner, SEXP formals)
{
    for (SEXP a = CDR(inner); a != R_NilValue; a = CDR(a)) {
        SEXP v = CAR(a);
        if (v == R_MissingArg)
            return false;
        switch (TYPEOF(v)) {
        case SYMSXP:
            if (!is_formal_name(v, formals))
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
    if (TYPEOF(body) == BCODESXP)
        body = R_BytecodeExpr(body);
    if (TYPEOF(body) == LANGSXP && Rf_length(body) == 2 && CAR(body) == R_BraceSymbol)
        body = CADR(body);
    if (TYPEOF(body) != LANGSXP || CAR(body) != syms.dot_internal)
        return R_NilValue;
    SEXP inner = CADR(body);
    if (TYPEOF(inner) != LANGSXP || TYPEOF(CAR(inner)) != SYMSXP)
        return R_NilValue;
    return inner;
}

bool is_simple_internal(SEXP def)
{
    if (TYPEOF(def) != CLOSXP || !simple_formals(def))
        return false;
    SEXP inner = get_internal_inner(def);
    if (inner == R_NilValue || !is_builtin_internal(CAR(inner)))
        return false;
    return simple_args(inner, R_ClosureFormals(def));
}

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
bool cmp_simple_internal(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (any_dots_or_missing(call))
        return false;
    SEXP def = PROTECT(find_fun_def(CAR(call), ctx));
    if (!is_simple_internal(def)) {
        UNPROTECT(1);
        return false;
    }
    bool error = false;
    SEXP matched = PROTECT(try_match_call(def, call, false, &error));
    if (error) {
        UNPROTECT(2);
        return false;
    }
    SEXP e = PROTECT(internal_call_of(matched, def));
    bool handled = cmp_dot_internal_call(e, cb, ctx);
    UNPROTECT(3);
    return handled;
}

static bool is_name_arg(SEXP x)
{
    return TYPEOF(x) == SYMSXP || (TYPEOF(x) == STRSXP && XLENGTH(x) == 1);
}

bool cmp_multi_colon(SEXP call, code_buffer *cb, cmp_ctx *ctx)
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

bool inline_with(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    bool saved = ctx->options.suppress_undefined_all;
    ctx->options.suppress_undefined_all = true;
    cmp_call_sym_fun(CAR(call), CDR(call), call, cb, ctx);
    ctx->options.suppress_undefined_all = saved;
    return true;
}

bool inline_required(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    ctx->options.suppress_undefined_all = true;
    cmp_call_sym_fun(CAR(call), CDR(call), call, cb, ctx);
    return true;
}

bool inline_c_call(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    int len = Rf_length(call);
    if (any_dots_or_missing(CDR(call)) || has_names(call) || len < 2 || len > 18)
        return cmp_builtin(call, cb, ctx, false);
    int n = len - 2;
    cmp_non_tail(CADR(call), cb, ctx);
    if (n > 0) {
        cmp_ctx actx = make_arg_ctx(ctx);
        for (SEXP a = CDDR(call); a != R_NilValue; a = CDR(a))
            cmp(CAR(a), cb, &actx, false, true);
    }
    int k = cb_putconst(cb, call);
    cb_putcode(cb, DOTCALL_OP, k, n);
    cmp_tail_return(cb, ctx);
    return true;
}
