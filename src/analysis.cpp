/* What is known about the code before it is compiled: where names are
 * bound, which variables the code makes itself, whether a call may be
 * inlined, constant values, and calls of the browser or of code that
 * needs a run-time loop context. */
#include <cstring>
#include "tavik.h"

static bool name_in(const char *name, const char *const *table, int n)
{
    for (int i = 0; i < n; i++)
        if (strcmp(name, table[i]) == 0)
            return true;
    return false;
}

template <size_t N>
static bool name_in(const char *name, const char *const (&table)[N])
{
    return name_in(name, table, (int) N);
}

static const char *sym_name(SEXP s)
{
    return R_CHAR(PRINTNAME(s));
}

/* The name of a call's head when it is a symbol, else none. */
static const char *head_name(SEXP call)
{
    return TYPEOF(CAR(call)) == SYMSXP ? sym_name(CAR(call)) : nullptr;
}

/* ================================================================== */
/* Compile-time environment                                           */

static const name_list empty_names = { nullptr, 0 };

static name_list one_name(const char *name)
{
    name_list l;
    l.names = (const char **) R_alloc(1, sizeof(char *));
    l.names[0] = name;
    l.count = 1;
    return l;
}

struct cenv *make_cenv(SEXP env)
{
    struct cenv *ce = (struct cenv *) R_alloc(1, sizeof(struct cenv));
    cenv_frame *f = (cenv_frame *) R_alloc(1, sizeof(cenv_frame));
    f->names = nullptr;
    f->count = 0;
    f->next = nullptr;
    ce->frames = f;
    ce->env = env;
    return ce;
}

void add_cenv_frame(struct cenv *env, name_list names)
{
    cenv_frame *f = (cenv_frame *) R_alloc(1, sizeof(cenv_frame));
    f->names = nullptr;
    f->count = 0;
    f->next = env->frames;
    if (names.count != 0) {
        name_list merged = merge_name_lists(empty_names, names);
        f->names = merged.names;
        f->count = merged.count;
    }
    env->frames = f;
}

void add_cenv_vars(struct cenv *env, name_list names)
{
    if (names.count == 0)
        return;
    cenv_frame *f = env->frames;
    name_list merged = merge_name_lists(name_list{f->names, f->count}, names);
    f->names = merged.names;
    f->count = merged.count;
}

struct frame_lookup { SEXP sym; SEXP env; };

static SEXP get_frame_binding_body(void *data)
{
    frame_lookup *l = (frame_lookup *) data;
    return R_getVarEx(l->sym, l->env, FALSE, R_UnboundValue);
}

static SEXP binding_lookup_failed(SEXP, void *)
{
    return R_NilValue;
}

/* The binding of sym in env's own frame, or R_UnboundValue.  Where the
 * engine forces promises while reading, a failing promise counts as a
 * binding whose value is unknown: a lookup never ends a compilation. */
static SEXP get_frame_binding(SEXP sym, SEXP env)
{
    if (!TAVIK_LOOKUP_MAY_FORCE)
        return R_getVarEx(sym, env, FALSE, R_UnboundValue);
    frame_lookup l = { sym, env };
    return R_tryCatchError(get_frame_binding_body, &l, binding_lookup_failed, nullptr);
}

var_info find_cenv_var(SEXP sym, const struct cenv *env)
{
    var_info v = { nullptr, R_NilValue, R_NilValue, false };
    const char *name = sym_name(sym);
    for (cenv_frame *f = env->frames; f; f = f->next) {
        if (f->count <= 0)
            continue;
        for (int i = 0; i < f->count; i++)
            if (strcmp(name, f->names[i]) == 0) {
                v.frame = f;
                v.found = true;
                return v;
            }
    }
    for (SEXP e = env->env; e != R_NilValue && e != R_EmptyEnv; e = R_ParentEnv(e)) {
        SEXP value = get_frame_binding(sym, e);
        if (value != R_UnboundValue) {
            v.env = e;
            v.value = value;
            v.found = true;
            return v;
        }
    }
    return v;
}

bool find_var(SEXP sym, const cmp_ctx *ctx)
{
    return find_cenv_var(sym, ctx->cenv).found;
}

bool find_loc_var(SEXP sym, const cmp_ctx *ctx)
{
    var_info v = find_cenv_var(sym, ctx->cenv);
    return v.found && v.frame != nullptr;
}

SEXP find_fun_def(SEXP sym, const cmp_ctx *ctx)
{
    return get_fun_def(find_cenv_var(sym, ctx->cenv), sym, ctx);
}

SEXP get_fun_def(var_info v, SEXP sym, const cmp_ctx *ctx)
{
    if (!v.found)
        return R_NilValue;
    SEXP value = v.value;
    if (TYPEOF(value) == PROMSXP) {
        int error = 0;
        value = R_tryEvalSilent(sym, ctx->cenv->env, &error);
        if (error)
            return R_NilValue;
    }
    return Rf_isFunction(value) ? value : R_NilValue;
}

bool is_ddsym(SEXP x)
{
    if (TYPEOF(x) != SYMSXP)
        return false;
    const char *name = sym_name(x);
    if (name[0] != '.' || name[1] != '.' || name[2] == '\0')
        return false;
    for (const char *p = name + 2; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

name_list merge_name_lists(name_list a, name_list b)
{
    if (a.count == 0)
        return b;
    if (b.count == 0)
        return a;
    name_list m;
    m.names = (const char **) R_alloc((size_t) (a.count + b.count), sizeof(char *));
    memcpy(m.names, a.names, (size_t) a.count * sizeof(char *));
    m.count = a.count;
    for (int j = 0; j < b.count; j++) {
        bool seen = false;
        for (int i = 0; i < a.count && !seen; i++)
            seen = a.names[i] == b.names[j];
        if (!seen)
            m.names[m.count++] = b.names[j];
    }
    return m;
}

/* ================================================================== */
/* Local variables and function frames                                */

static bool name_list_has(name_list l, const char *name)
{
    return name_in(name, l.names, l.count);
}

name_list find_locals(SEXP e, name_list shadowed, const cmp_ctx *ctx)
{
    R_CheckStack();
    if (TYPEOF(e) != LANGSXP)
        return empty_names;
    const char *head = head_name(e);
    if (head == nullptr)
        return find_locals_list(e, shadowed, ctx);
    if (strcmp(head, "<-") == 0 || strcmp(head, "=") == 0) {
        const char *v = get_assigned_var(e, ctx);
        SEXP rest = CDDR(e);
        name_list w = rest == R_NilValue ? empty_names
                                         : find_locals(CAR(rest), shadowed, ctx);
        return merge_name_lists(w, one_name(v));
    }
    if (strcmp(head, "for") == 0) {
        SEXP var = CADR(e);
        name_list v = TYPEOF(var) == SYMSXP ? one_name(sym_name(var)) : empty_names;
        name_list s = find_locals(CADDR(e), shadowed, ctx);
        name_list b = find_locals(CADDDR(e), shadowed, ctx);
        return merge_name_lists(merge_name_lists(s, v), b);
    }
    if ((strcmp(head, "function") == 0 || strcmp(head, "quote") == 0 ||
         strcmp(head, "expression") == 0) && !name_list_has(shadowed, head))
        return empty_names;
    return find_locals_list(CDR(e), shadowed, ctx);
}

static name_list accumulate_locals(name_list acc, SEXP e, name_list shadowed,
                                   const cmp_ctx *ctx)
{
    name_list r = find_locals(e, shadowed, ctx);
    if (r.count == 0)
        return acc;
    return acc.count == 0 ? r : merge_name_lists(acc, r);
}

name_list find_locals_list(SEXP x, name_list shadowed, const cmp_ctx *ctx)
{
    name_list acc = empty_names;
    if (TYPEOF(x) == LANGSXP || TYPEOF(x) == LISTSXP) {
        for (SEXP c = x; c != R_NilValue; c = CDR(c))
            acc = accumulate_locals(acc, CAR(c), shadowed, ctx);
    } else if (TYPEOF(x) == EXPRSXP) {
        for (R_xlen_t i = 0; i < XLENGTH(x); i++)
            acc = accumulate_locals(acc, VECTOR_ELT(x, i), shadowed, ctx);
    }
    return acc;
}

/* "bad assignment" with the deparsed assignment, raised without location. */
[[noreturn]] static void raise_bad_assignment(SEXP e, const cmp_ctx *ctx)
{
    SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), e));
    SEXP call = PROTECT(Rf_lang2(Rf_install("deparse"), quoted));
    SEXP lines = PROTECT(Rf_eval(call, R_BaseEnv));
    const char *msg = "bad assignment";
    int n = TYPEOF(lines) == STRSXP ? (int) XLENGTH(lines) : 0;
    if (n == 1 && STRING_ELT(lines, 0) != NA_STRING) {
        const char *line = R_CHAR(STRING_ELT(lines, 0));
        size_t len = strlen(line) + 32;
        char *m = R_alloc(len, 1);
        snprintf(m, len, "bad assignment: '%s'", line);
        msg = m;
    } else if (n >= 2) {
        size_t len = 32;
        for (int i = 0; i < n; i++)
            if (STRING_ELT(lines, i) != NA_STRING)
                len += strlen(R_CHAR(STRING_ELT(lines, i))) + 5;
        char *m = R_alloc(len, 1);
        strcpy(m, "bad assignment:");
        for (int i = 0; i < n; i++)
            if (STRING_ELT(lines, i) != NA_STRING) {
                strcat(m, "\n    ");
                strcat(m, R_CHAR(STRING_ELT(lines, i)));
            }
        msg = m;
    }
    UNPROTECT(3);
    raise_compile_error(msg, ctx, true, R_NilValue);
}

const char *get_assigned_var(SEXP e, const cmp_ctx *ctx)
{
    SEXP t = CADR(e);
    if (t == R_MissingArg)
        raise_bad_assignment(e, ctx);
    if (TYPEOF(t) == SYMSXP)
        return sym_name(t);
    if (TYPEOF(t) == STRSXP && XLENGTH(t) >= 1)
        return R_CHAR(STRING_ELT(t, 0));
    if (TYPEOF(t) == CHARSXP)
        return R_CHAR(t);
    while (TYPEOF(t) == LANGSXP) {
        if (Rf_length(t) < 2)
            raise_bad_assignment(e, ctx);
        t = CADR(t);
        if (t == R_MissingArg)
            raise_bad_assignment(e, ctx);
    }
    if (TYPEOF(t) != SYMSXP)
        raise_bad_assignment(e, ctx);
    return sym_name(t);
}

name_list extract_names(SEXP formals)
{
    int n = Rf_length(formals);
    if (formals == R_NilValue || n == 0)
        return empty_names;
    name_list l;
    l.names = (const char **) R_alloc((size_t) n, sizeof(char *));
    l.count = 0;
    for (SEXP c = formals; c != R_NilValue; c = CDR(c))
        if (TAG(c) != R_NilValue)
            l.names[l.count++] = sym_name(TAG(c));
    return l;
}

static constexpr const char *syntactic_function_names[] = {
    "~", "<-", "=", "for", "function"
};

static void note_syntactic_locals(name_list cur, const cmp_ctx *ctx)
{
    if (ctx->options.suppress_all)
        return;
    int found = 0;
    size_t len = 64;
    for (int i = 0; i < cur.count; i++)
        if (name_in(cur.names[i], syntactic_function_names)) {
            found++;
            len += strlen(cur.names[i]) + 2;
        }
    if (found == 0)
        return;
    char *msg = R_alloc(len, 1);
    strcpy(msg, found == 1 ? "local assignment to syntactic function:  "
                           : "local assignments to syntactic functions: ");
    bool first = true;
    for (int i = 0; i < cur.count; i++)
        if (name_in(cur.names[i], syntactic_function_names)) {
            if (!first)
                strcat(msg, ", ");
            strcat(msg, cur.names[i]);
            first = false;
        }
    report_note(NOTE_SYNTACTIC_LOCAL, msg, ctx, false, true, R_NilValue);
}

struct cenv *make_fun_env(SEXP formals, SEXP body, const cmp_ctx *ctx)
{
    struct cenv *ce = (struct cenv *) R_alloc(1, sizeof(struct cenv));
    *ce = *ctx->cenv;
    name_list args = extract_names(formals);
    add_cenv_frame(ce, args);
    name_list f = find_locals_list(formals, empty_names, ctx);
    name_list cur = merge_name_lists(f, args);
    for (;;) {
        name_list found = find_locals(body, cur, ctx);
        name_list next = merge_name_lists(cur, found);
        if (next.count == cur.count)
            break;
        cur = next;
    }
    note_syntactic_locals(cur, ctx);
    if (cur.count != 0) {
        cenv_frame *frame = ce->frames;
        name_list merged = merge_name_lists(name_list{frame->names, frame->count}, cur);
        frame->names = merged.names;
        frame->count = merged.count;
    }
    return ce;
}

/* ================================================================== */
/* Inlining eligibility                                               */

static constexpr const char *language_function_names[] = {
    "^", "~", "<", "<<-", "<=", "<-", "=", "==", ">", ">=", "|", "||", "-",
    ":", "!", "!=", "/", "(", "[", "[<-", "[[", "[[<-", "{", "@", "$", "$<-",
    "*", "&", "&&", "%/%", "%*%", "%%", "+", "::", ":::", "@<-", "break",
    "for", "function", "if", "next", "repeat", "while", "local", "return",
    "switch"
};

static inline_info make_inline_info(SEXP env, bool can_inline, bool needs_guard,
                                    int package)
{
    inline_info info;
    info.env = env;
    info.can_inline = can_inline;
    info.needs_guard = needs_guard;
    info.package = package;
    return info;
}

static bool first_string_is(SEXP x, const char *s)
{
    return TYPEOF(x) == STRSXP && XLENGTH(x) >= 1 &&
           strcmp(R_CHAR(STRING_ELT(x, 0)), s) == 0;
}

inline_info get_inline_info(const char *name, const cmp_ctx *ctx, bool guard_ok)
{
    inline_info no = make_inline_info(R_NilValue, false, false, INLINE_NONE);
    int level = ctx->options.optimize;
    if (level == 0 || strcmp(name, "standardGeneric") == 0)
        return no;
    var_info v = find_cenv_var(Rf_install(name), ctx->cenv);
    if (!v.found || v.frame != nullptr)
        return no;
    SEXP e = v.env;
    no.env = e;
    if (R_IsNamespaceEnv(e)) {
        if (e == R_BaseNamespace)
            return make_inline_info(e, true, false, INLINE_BASE);
        if (first_string_is(R_NamespaceEnvSpec(e), "stats"))
            return make_inline_info(e, true, false, INLINE_STATS);
        return no;
    }
    bool base = e == R_BaseEnv;
    if (!base && !(R_IsPackageEnv(e) && first_string_is(R_PackageEnvName(e), "package:stats")))
        return no;
    int package = base ? INLINE_BASE : INLINE_STATS;
    /* NA_INTEGER, the level of an unusable option, ranks below every level */
    if (level >= 3 && level != NA_INTEGER)
        return make_inline_info(e, true, false, package);
    if (level == 2 && name_in(name, language_function_names))
        return make_inline_info(e, true, false, package);
    if (guard_ok && base)
        return make_inline_info(e, true, true, INLINE_BASE);
    return no;
}

bool is_base_inlinable(const char *name, const cmp_ctx *ctx)
{
    inline_info info = get_inline_info(name, ctx, false);
    return info.can_inline && info.package == INLINE_BASE;
}

/* ================================================================== */
/* Constant folding                                                   */

static constexpr const char *foldable_constant_names[] = { "pi", "T", "F" };

static constexpr const char *foldable_function_names[] = {
    "+", "-", "*", "/", "^", "(", ">", ">=", "==", "!=", "<", "<=", "||",
    "&&", "!", "|", "&", "%%", "c", "rep", ":", "abs", "acos", "acosh",
    "asin", "asinh", "atan", "atan2", "atanh", "ceiling", "choose", "cos",
    "cosh", "exp", "expm1", "floor", "gamma", "lbeta", "lchoose", "lgamma",
    "log", "log10", "log1p", "log2", "max", "min", "prod", "range", "round",
    "seq_along", "seq.int", "seq_len", "sign", "signif", "sin", "sinh",
    "sqrt", "sum", "tan", "tanh", "trunc", "baseenv", "emptyenv",
    "globalenv", "Arg", "Conj", "Im", "Mod", "Re"
};

static const fold_result not_folded = { false, R_NilValue };

fold_result check_const(SEXP x)
{
    switch (TYPEOF(x)) {
    case NILSXP: case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case STRSXP:
        if (Rf_length(x) <= 10)
            return fold_result{ true, x };
        return not_folded;
    default:
        return not_folded;
    }
}

/* Evaluates e in env with warnings turned into errors, so that a value
 * whose computation warns is left to run time, where the warning belongs.
 * Sets *error on failure. */
static SEXP eval_without_warnings(SEXP e, SEXP env, int *error)
{
    SEXP set = PROTECT(Rf_lang2(Rf_install("options"), R_NilValue));
    SET_TAG(CDR(set), Rf_install("warn"));
    SETCADR(set, Rf_ScalarInteger(2));
    SEXP old = PROTECT(Rf_eval(set, R_BaseEnv));
    SEXP value = PROTECT(R_tryEvalSilent(e, env, error));
    SEXP restore = PROTECT(Rf_lang2(Rf_install("options"), old));
    Rf_eval(restore, R_BaseEnv);
    UNPROTECT(4);
    return value;
}

/* The base namespace's binding of sym, forced: base is lazily loaded, so
 * a function not used yet is still a promise there.  R_UnboundValue when
 * there is none or the promise fails. */
static SEXP base_binding(SEXP sym)
{
    SEXP value = R_getVarEx(sym, R_BaseNamespace, FALSE, R_UnboundValue);
    if (TYPEOF(value) == PROMSXP) {
        int error = 0;
        value = R_tryEvalSilent(sym, R_BaseNamespace, &error);
        if (error)
            return R_UnboundValue;
    }
    return value;
}

static fold_result fold_symbol(SEXP e, const cmp_ctx *ctx)
{
    const char *name = sym_name(e);
    if (!name_in(name, foldable_constant_names) || !is_base_inlinable(name, ctx))
        return not_folded;
    SEXP value = base_binding(e);
    return value == R_UnboundValue ? not_folded : check_const(value);
}

static fold_result fold_call(SEXP e, const cmp_ctx *ctx)
{
    const char *name = head_name(e);
    if (name == nullptr || !name_in(name, foldable_function_names) ||
        !is_base_inlinable(name, ctx))
        return not_folded;
    SEXP fun = base_binding(CAR(e));
    if (!Rf_isFunction(fun))
        return not_folded;
    PROTECT(fun);
    int n = Rf_length(CDR(e));
    SEXP args = PROTECT(Rf_allocList(n));
    SEXP out = args;
    for (SEXP a = CDR(e); a != R_NilValue; a = CDR(a), out = CDR(out)) {
        if (CAR(a) == R_MissingArg) {
            UNPROTECT(2);
            return not_folded;
        }
        fold_result r = constant_fold(CAR(a), ctx);
        if (!r.folded) {
            UNPROTECT(2);
            return not_folded;
        }
        SETCAR(out, r.value);
        if (TAG(a) != R_NilValue)
            SET_TAG(out, TAG(a));
    }
    SEXP call = PROTECT(Rf_lcons(fun, args));
    int error = 0;
    SEXP value = eval_without_warnings(call, ctx->cenv->env, &error);
    UNPROTECT(3);
    return error ? not_folded : check_const(value);
}

fold_result constant_fold(SEXP e, const cmp_ctx *ctx)
{
    R_CheckStack();
    switch (TYPEOF(e)) {
    case PROMSXP:
    case BCODESXP:
        return not_folded;
    case SYMSXP:
        return fold_symbol(e, ctx);
    case LANGSXP:
        return fold_call(e, ctx);
    default:
        return check_const(e);
    }
}

/* ================================================================== */
/* Browser and loop-context analysis                                  */

/* Examines the elements of a list, empty arguments passed over. */
template <typename Test>
static bool any_element(SEXP list, Test test)
{
    for (SEXP c = list; c != R_NilValue; c = CDR(c))
        if (CAR(c) != R_MissingArg && test(CAR(c)))
            return true;
    return false;
}

bool may_call_browser(SEXP e, const cmp_ctx *ctx)
{
    R_CheckStack();
    if (TYPEOF(e) != LANGSXP)
        return false;
    const char *head = head_name(e);
    if (head == nullptr)
        return may_call_browser_list(e, ctx);
    if (strcmp(head, "browser") == 0)
        return true;
    if (strcmp(head, "function") == 0 && is_base_inlinable("function", ctx))
        return false;
    return may_call_browser_list(CDR(e), ctx);
}

bool may_call_browser_list(SEXP list, const cmp_ctx *ctx)
{
    return any_element(list, [ctx](SEXP x) { return may_call_browser(x, ctx); });
}

static constexpr const char *loop_stop_names[] = { "function", "for", "while", "repeat" };
static constexpr const char *loop_top_names[] = { "(", "{", "if" };

bool is_loop_stop_fun(const char *name, const cmp_ctx *ctx)
{
    return name && name_in(name, loop_stop_names) && is_base_inlinable(name, ctx);
}

bool is_loop_top_fun(const char *name, const cmp_ctx *ctx)
{
    return name && name_in(name, loop_top_names) && is_base_inlinable(name, ctx);
}

bool check_skip_loop_cntxt(SEXP e, const cmp_ctx *ctx, bool break_ok)
{
    R_CheckStack();
    if (TYPEOF(e) != LANGSXP)
        return true;
    const char *n = head_name(e);
    if (n == nullptr)
        return check_skip_loop_cntxt_list(e, ctx, false);
    if (!break_ok && (strcmp(n, "break") == 0 || strcmp(n, "next") == 0))
        return false;
    if (is_loop_stop_fun(n, ctx))
        return true;
    if (is_loop_top_fun(n, ctx))
        return check_skip_loop_cntxt_list(CDR(e), ctx, break_ok);
    if (strcmp(n, "eval") == 0 || strcmp(n, "evalq") == 0 || strcmp(n, "source") == 0)
        return false;
    return check_skip_loop_cntxt_list(CDR(e), ctx, false);
}

bool check_skip_loop_cntxt_list(SEXP list, const cmp_ctx *ctx, bool break_ok)
{
    return !any_element(list, [ctx, break_ok](SEXP x) {
        return !check_skip_loop_cntxt(x, ctx, break_ok);
    });
}
