/* What is known about the code before it is compiled: where names are
 * bound, which variables the code makes itself, whether a call may be
 * inlined, constant values, and calls of the browser or of code that
 * needs a run-time loop context. */
#include <cstring>
#include "analysis.h"
#include "context.h"
#include "diagnostics.h"
#include "names.h"
#include "session.h"

/* Appends s at end, answers the new end. */
static char *str_append(char *end, const char *s)
{
    while ((*end = *s++) != '\0')
        end++;
    return end;
}

/* ================================================================== */
/* Compile-time environment                                           */

/* A compile-time environment answers the same for a name as long as it
 * is compiled under; the answers of the names asked last are kept, one
 * per slot of a small table indexed by the name's address. */
struct lookup_entry {
    SEXP sym;
    unsigned generation;   /* the table's generation it was answered in */
    var_info v;
};

enum { LOOKUP_SLOTS = 128 };

/* A new generation makes every answer kept so far stale at once. */
static void forget_lookups(struct cenv *ce)
{
    ce->lookup_generation++;
}

/* A new environment: its own table and identity. */
static void reset_lookups(struct cenv *ce)
{
    ce->lookups = cmp_alloc_array<lookup_entry>(LOOKUP_SLOTS);
    for (int i = 0; i < LOOKUP_SLOTS; i++)
        ce->lookups[i].sym = nullptr;
    ce->lookup_generation = 0;
    ce->id = ce->session->cenv_count++;
}

struct cenv *make_cenv(SEXP env, cmp_session *session)
{
    struct cenv *ce = cmp_alloc_array<struct cenv>(1);
    cenv_frame *f = cmp_alloc_array<cenv_frame>(1);
    f->names = nullptr;
    f->next = nullptr;
    ce->frames = f;
    ce->parent = nullptr;
    ce->parent_frames = nullptr;
    ce->env = env;
    ce->session = session;
    reset_lookups(ce);
    return ce;
}

static void add_cenv_frame(struct cenv *env, name_set *names)
{
    cenv_frame *f = cmp_alloc_array<cenv_frame>(1);
    f->names = name_set_empty(names) ? nullptr : names;
    f->next = env->frames;
    env->frames = f;
    forget_lookups(env);
}

void add_cenv_vars(struct cenv *env, const name_set *names)
{
    if (name_set_empty(names))
        return;
    cenv_frame *f = env->frames;
    if (f->names == nullptr)
        f->names = make_name_set(env->session);
    name_set_add_all(f->names, names);
    forget_lookups(env);
}

/* R's lazy loading binds each object of a package's database to a
 * promise lazyLoadDBfetch(key, file, compressed, hook): forcing it reads
 * the database and runs no code of the package's. */
bool is_lazy_load_code(SEXP code)
{
    if (TYPEOF(code) != LANGSXP || CAR(code) != syms.lazy_load_db_fetch ||
        Rf_length(code) != 5)
        return false;
    SEXP args = CDR(code);
    if (TYPEOF(CAR(args)) != INTSXP && TYPEOF(CAR(args)) != REALSXP)
        return false;
    for (SEXP a = CDR(args); a != R_NilValue; a = CDR(a))
        if (TYPEOF(CAR(a)) != SYMSXP)
            return false;
    return true;
}

/* The first environment on env's chain whose frame binds sym, or
 * R_NilValue. */
static SEXP binding_env(SEXP sym, SEXP env)
{
    for (SEXP e = env; e != R_NilValue && e != R_EmptyEnv; e = R_ParentEnv(e))
        if (get_binding_kind(sym, e) != BINDING_NONE)
            return e;
    return R_NilValue;
}

/* Whether forcing lazy-load code in env runs only R's own code: the
 * lazyLoadDBfetch it calls is base's, and the file, compression and hook
 * it names are plain values there, as R's loader binds them, not code
 * that a promise made to look like lazy loading could run. */
static bool fetches_from_database(SEXP code, SEXP env)
{
    SEXP fetch = binding_env(syms.lazy_load_db_fetch, env);
    if (fetch != R_BaseNamespace && fetch != R_BaseEnv)
        return false;
    for (SEXP a = CDDR(code); a != R_NilValue; a = CDR(a)) {
        SEXP e = binding_env(CAR(a), env);
        if (e == R_NilValue || get_binding_kind(CAR(a), e) != BINDING_VALUE)
            return false;
    }
    return true;
}

bool is_lazy_load_binding(SEXP sym, SEXP env)
{
    SEXP code = PROTECT(get_delayed_code(sym, env));
    SEXP penv = get_delayed_env(sym, env);
    bool lazy = is_lazy_load_code(code) &&
                (penv == R_NilValue || fetches_from_database(code, penv));
    UNPROTECT(1);
    return lazy;
}

/* Forces env's own binding of sym; R_UnboundValue when that fails. */
static SEXP force_binding(SEXP sym, SEXP env)
{
    int error = 0;
    SEXP v = R_tryEvalSilent(sym, env, &error);
    return error ? R_UnboundValue : v;
}

/* Where this R cannot tell a promise from a value. Base's bindings are
 * R's own: a promise there is its lazy loading. Elsewhere substitute()
 * shows a promise's expression without forcing it, and a value as it
 * is; it does not look into the global environment. */
static SEXP read_untold_binding(SEXP sym, SEXP env)
{
    if (env == R_BaseEnv || env == R_BaseNamespace)
        return force_binding(sym, env);
    if (env == R_GlobalEnv)
        return R_UnboundValue;
    SEXP call = PROTECT(Rf_lang3(syms.substitute, sym, env));
    int error = 0;
    SEXP code = R_tryEvalSilent(call, R_BaseEnv, &error);
    UNPROTECT(1);
    if (error)
        return R_UnboundValue;
    if (TYPEOF(code) == LANGSXP || TYPEOF(code) == SYMSXP)
        return is_lazy_load_code(code) ? force_binding(sym, env) : R_UnboundValue;
    return code;
}

SEXP read_binding(SEXP sym, SEXP env)
{
    switch (get_binding_kind(sym, env)) {
    case BINDING_VALUE:
        return get_bound_value(sym, env);
    case BINDING_DELAYED:
        return is_lazy_load_binding(sym, env) ? force_binding(sym, env) : R_UnboundValue;
    case BINDING_UNTOLD:
        return read_untold_binding(sym, env);
    default:
        return R_UnboundValue;
    }
}

/* The walk up the root environment's chain, asked once per name and
 * compilation: the session keeps (value . env) for every name asked,
 * env being R_NilValue for a name bound nowhere, and the value read only
 * when it is asked for (the cell's tag is the name once it is). */
static var_info find_root_var(SEXP sym, const struct cenv *ce)
{
    var_info v = { nullptr, R_NilValue, false };
    SEXP hit = get_root_lookup(ce->session, sym);
    if (hit == R_NilValue) {
        hit = PROTECT(Rf_cons(R_UnboundValue, binding_env(sym, ce->env)));
        keep_root_lookup(ce->session, sym, hit);
        UNPROTECT(1);
    }
    if (CDR(hit) != R_NilValue) {
        v.env = CDR(hit);
        v.found = true;
    }
    return v;
}

/* The value of a name found in the root environment's chain. */
static SEXP root_value(SEXP sym, const struct cenv *ce)
{
    SEXP hit = get_root_lookup(ce->session, sym);
    if (TAG(hit) == R_NilValue) {
        SETCAR(hit, read_binding(sym, CDR(hit)));
        SET_TAG(hit, sym);
    }
    return CAR(hit);
}

static lookup_entry *lookup_slot(const struct cenv *ce, SEXP sym)
{
    return &ce->lookups[address_hash(sym) & (LOOKUP_SLOTS - 1)];
}

static bool has_answer(const struct cenv *ce, SEXP sym)
{
    const lookup_entry *e = lookup_slot(ce, sym);
    return e->sym == sym && e->generation == ce->lookup_generation;
}

/* The frame among those ce adds to its parent's that holds sym. */
static cenv_frame *find_own_frame(SEXP sym, const struct cenv *ce)
{
    for (cenv_frame *f = ce->frames; f != ce->parent_frames; f = f->next)
        if (name_set_has(f->names, sym))
            return f;
    return nullptr;
}

/* A function's environment answers as its parent does for every name its
 * own frames lack, so the walk stops at the first parent that knows the
 * answer, and every environment it passed keeps it: nested functions ask
 * their parents in constant time, however deep they nest. */
var_info find_cenv_var(SEXP sym, const struct cenv *env)
{
    if (has_answer(env, sym))
        return lookup_slot(env, sym)->v;
    var_info v;
    const struct cenv *answered = env;
    for (;; answered = answered->parent) {
        if (answered != env && has_answer(answered, sym)) {
            v = lookup_slot(answered, sym)->v;
            break;
        }
        cenv_frame *f = find_own_frame(sym, answered);
        if (f) {
            v = { f, R_NilValue, true };
            break;
        }
        if (answered->parent == nullptr) {
            v = find_root_var(sym, answered);
            break;
        }
    }
    for (const struct cenv *ce = env;; ce = ce->parent) {
        lookup_entry *e = lookup_slot(ce, sym);
        e->sym = sym;
        e->generation = ce->lookup_generation;
        e->v = v;
        if (ce == answered)
            break;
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
    if (!v.found || v.frame != nullptr)
        return R_NilValue;
    SEXP value = root_value(sym, ctx->cenv);
    if (value == R_UnboundValue)
        return R_UnboundValue;
    return Rf_isFunction(value) ? value : R_NilValue;
}

bool is_ddsym(SEXP x)
{
    if (TYPEOF(x) != SYMSXP)
        return false;
    const char *name = R_CHAR(PRINTNAME(x));
    if (name[0] != '.' || name[1] != '.' || name[2] == '\0')
        return false;
    for (const char *p = name + 2; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

/* ================================================================== */
/* Local variables and function frames                                */

/* One walk over a body finds the variables it assigns and, when asked,
 * whether it calls the browser: the body is read once while it is in the
 * cache, which for long bodies is much of the cost of the walks. */
enum { SCAN_LOCALS = 1, SCAN_BROWSER = 2 };

struct body_scan {
    const name_set *shadowed;
    name_set *found;
    const cmp_ctx *ctx;
    body_seen seen;
};

static void scan(SEXP e, body_scan *s, int mode);

/* The calls among the elements of a list: nothing else assigns or calls. */
static void scan_list(SEXP x, body_scan *s, int mode)
{
    if (s->seen.browser)
        mode &= ~SCAN_BROWSER;
    if (mode == 0)
        return;
    int type = TYPEOF(x);
    if (type == LANGSXP || type == LISTSXP) {
        for (SEXP c = x; c != R_NilValue; c = CDR(c))
            if (TYPEOF(CAR(c)) == LANGSXP)
                scan(CAR(c), s, mode);
    } else if (type == EXPRSXP) {
        for (R_xlen_t i = 0; i < XLENGTH(x); i++)
            scan(VECTOR_ELT(x, i), s, mode);
    }
}

/* An assignment's value before its variable; the target and any further
 * arguments only for the browser. */
static void scan_assign(SEXP e, body_scan *s, int mode)
{
    SEXP v = get_assigned_var(e, s->ctx);
    SEXP rest = CDDR(e);
    if (rest != R_NilValue)
        scan(CAR(rest), s, mode);
    name_set_add(s->found, v);
    if (mode & SCAN_BROWSER) {
        scan(CADR(e), s, SCAN_BROWSER);
        if (rest != R_NilValue)
            scan_list(CDR(rest), s, SCAN_BROWSER);
    }
}

/* A loop's sequence, then its variable, then its body. */
static void scan_for(SEXP e, body_scan *s, int mode)
{
    SEXP var = CADR(e);
    scan(CADDR(e), s, mode);
    if (TYPEOF(var) == SYMSXP)
        name_set_add(s->found, var);
    scan(CADDDR(e), s, mode);
    if (mode & SCAN_BROWSER) {
        scan(var, s, SCAN_BROWSER);
        scan_list(CDR(CDDDR(e)), s, SCAN_BROWSER);
    }
}

/* The browser is looked for everywhere but inside `function` calls, whose
 * bodies are compiled, and walked, on their own; variables are looked for
 * outside `function`, `quote` and `expression` unless they are local. */
static void scan(SEXP e, body_scan *s, int mode)
{
    if (TYPEOF(e) != LANGSXP)
        return;
    check_stack();
    check_interrupt();
    s->seen.calls++;
    SEXP head = CAR(e);
    if (TYPEOF(head) != SYMSXP) {
        scan_list(e, s, mode);
        return;
    }
    if (mode & SCAN_BROWSER) {
        if (head == syms.browser)
            s->seen.browser = true;
        if (head == syms.function) {
            s->seen.function = true;
            mode &= ~SCAN_BROWSER;
        }
    }
    if (mode & SCAN_LOCALS) {
        if (head == syms.assign || head == syms.assign_eq) {
            scan_assign(e, s, mode);
            return;
        }
        if (head == syms.for_) {
            scan_for(e, s, mode);
            return;
        }
        if ((head == syms.function || head == syms.quote || head == syms.expression) &&
            !name_set_has(s->shadowed, head))
            mode &= ~SCAN_LOCALS;
    }
    scan_list(CDR(e), s, mode);
}

static body_scan make_scan(const name_set *shadowed, name_set *found, const cmp_ctx *ctx)
{
    return { shadowed, found, ctx, { false, false, 0 } };
}

body_seen find_locals(SEXP e, name_set *found, const cmp_ctx *ctx)
{
    body_scan s = make_scan(nullptr, found, ctx);
    scan(e, &s, SCAN_LOCALS | SCAN_BROWSER);
    return s.seen;
}

static void find_locals_list(SEXP x, name_set *found, const cmp_ctx *ctx)
{
    body_scan s = make_scan(nullptr, found, ctx);
    scan_list(x, &s, SCAN_LOCALS);
}

/* "bad assignment" with the deparsed assignment, raised without location. */
[[noreturn]] static void raise_bad_assignment(SEXP e, const cmp_ctx *ctx)
{
    SEXP quoted = PROTECT(Rf_lang2(syms.quote, e));
    SEXP call = PROTECT(Rf_lang2(syms.deparse, quoted));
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
        char *end = str_append(m, "bad assignment:");
        for (int i = 0; i < n; i++)
            if (STRING_ELT(lines, i) != NA_STRING)
                end = str_append(str_append(end, "\n    "), R_CHAR(STRING_ELT(lines, i)));
        msg = m;
    }
    UNPROTECT(3);
    raise_compile_error(msg, ctx, R_NilValue);
}

SEXP get_assigned_var(SEXP e, const cmp_ctx *ctx)
{
    SEXP t = CADR(e);
    if (t == R_MissingArg)
        raise_bad_assignment(e, ctx);
    if (TYPEOF(t) == SYMSXP)
        return t;
    /* A name written as a string: the variable of those very bytes. */
    if (TYPEOF(t) == STRSXP && XLENGTH(t) >= 1)
        return Rf_install(R_CHAR(STRING_ELT(t, 0)));
    if (TYPEOF(t) == CHARSXP)
        return Rf_install(R_CHAR(t));
    while (TYPEOF(t) == LANGSXP) {
        if (Rf_length(t) < 2)
            raise_bad_assignment(e, ctx);
        t = CADR(t);
        if (t == R_MissingArg)
            raise_bad_assignment(e, ctx);
    }
    if (TYPEOF(t) != SYMSXP)
        raise_bad_assignment(e, ctx);
    return t;
}

static name_set *extract_names(SEXP formals, cmp_session *session)
{
    name_set *s = make_name_set(session);
    for (SEXP c = formals; c != R_NilValue; c = CDR(c))
        if (TAG(c) != R_NilValue)
            name_set_add(s, TAG(c));
    return s;
}

static constexpr const char *syntactic_function_names[] = {
    "~", "<-", "=", "for", "function"
};

static void note_syntactic_locals(const name_set *cur, const cmp_ctx *ctx)
{
    if (!notes_on(ctx))
        return;
    int found = 0;
    size_t len = 64;
    for (int i = 0; i < cur->count; i++)
        if (name_has_flag(cur->names[i], NAME_SYNTACTIC)) {
            found++;
            len += strlen(R_CHAR(PRINTNAME(cur->names[i]))) + 2;
        }
    if (found == 0)
        return;
    char *msg = R_alloc(len, 1);
    char *end = str_append(msg, found == 1 ? "local assignment to syntactic function:  "
                                       : "local assignments to syntactic functions: ");
    bool first = true;
    for (int i = 0; i < cur->count; i++)
        if (name_has_flag(cur->names[i], NAME_SYNTACTIC)) {
            if (!first)
                end = str_append(end, ", ");
            end = str_append(end, R_CHAR(PRINTNAME(cur->names[i])));
            first = false;
        }
    report_note(NOTE_SYNTACTIC_LOCAL, msg, ctx, R_NilValue);
}

/* Adds the names of found to cur; answers whether one of them is a name
 * whose calls the walk looks into only once it is local. */
static bool add_locals(name_set *cur, const name_set *found)
{
    bool walk_changes = false;
    for (int i = 0; i < found->count; i++) {
        SEXP v = found->names[i];
        if (name_set_add(cur, v) &&
            (v == syms.function || v == syms.quote || v == syms.expression))
            walk_changes = true;
    }
    return walk_changes;
}

struct cenv *make_fun_env(SEXP formals, SEXP body, const cmp_ctx *ctx,
                          body_seen *seen)
{
    cmp_session *session = ctx->cenv->session;
    struct cenv *ce = cmp_alloc_array<struct cenv>(1);
    *ce = *ctx->cenv;
    ce->parent = ctx->cenv;
    ce->parent_frames = ctx->cenv->frames;
    reset_lookups(ce);
    name_set *args = extract_names(formals, session);
    add_cenv_frame(ce, args);
    name_set *cur = make_name_set(session);
    find_locals_list(formals, cur, ctx);
    name_set_add_all(cur, args);
    /* Another walk can find more only when this one made `function`,
     * `quote` or `expression` local; the first also looks for the
     * browser, which does not depend on what is local, and counts. */
    for (int mode = SCAN_LOCALS | SCAN_BROWSER;; mode = SCAN_LOCALS) {
        body_scan s = make_scan(cur, make_name_set(session), ctx);
        scan(body, &s, mode);
        if (mode & SCAN_BROWSER)
            *seen = s.seen;
        if (!add_locals(cur, s.found))
            break;
    }
    note_syntactic_locals(cur, ctx);
    add_cenv_vars(ce, cur);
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

static inline_info not_inlinable(void)
{
    return { R_NilValue, false, false, INLINE_NONE };
}

static inline_info inlinable(SEXP env, int package)
{
    return { env, true, false, package };
}

/* Only base functions are inlined behind a guard. */
static inline_info inlinable_with_guard(SEXP env)
{
    return { env, true, true, INLINE_BASE };
}

/* Where a binding was found, as eligibility sees it. */
enum env_kind { ENV_BASE_NAMESPACE, ENV_STATS_NAMESPACE, ENV_OTHER_NAMESPACE,
                ENV_BASE, ENV_STATS_PACKAGE, ENV_OTHER };

static SEXP stats_name, package_stats_name;   /* their interned strings */

static bool first_string_is(SEXP x, SEXP s)
{
    return TYPEOF(x) == STRSXP && XLENGTH(x) >= 1 && STRING_ELT(x, 0) == s;
}

static int classify_env(SEXP e)
{
    if (R_IsNamespaceEnv(e)) {
        if (e == R_BaseNamespace)
            return ENV_BASE_NAMESPACE;
        return first_string_is(R_NamespaceEnvSpec(e), stats_name)
                   ? ENV_STATS_NAMESPACE : ENV_OTHER_NAMESPACE;
    }
    if (e == R_BaseEnv)
        return ENV_BASE;
    if (R_IsPackageEnv(e) && first_string_is(R_PackageEnvName(e), package_stats_name))
        return ENV_STATS_PACKAGE;
    return ENV_OTHER;
}

/* Environments are few in one compilation: their kinds are kept. */
static int get_env_kind(SEXP e, cmp_session *s)
{
    for (int i = 0; i < s->env_count; i++)
        if (s->envs[i] == e)
            return s->env_kinds[i];
    int kind = classify_env(e);
    if (s->env_count < (int) (sizeof s->envs / sizeof s->envs[0])) {
        s->envs[s->env_count] = e;
        s->env_kinds[s->env_count++] = kind;
    }
    return kind;
}

inline_info get_inline_info(SEXP sym, const cmp_ctx *ctx, inline_guard guard)
{
    inline_info no = not_inlinable();
    int level = ctx->options.optimize;
    if (level == 0 || sym == syms.standard_generic)
        return no;
    var_info v = find_cenv_var(sym, ctx->cenv);
    if (!v.found || v.frame != nullptr)
        return no;
    SEXP e = v.env;
    no.env = e;
    int package;
    switch (get_env_kind(e, ctx->cenv->session)) {
    case ENV_BASE_NAMESPACE:
        return inlinable(e, INLINE_BASE);
    case ENV_STATS_NAMESPACE:
        return inlinable(e, INLINE_STATS);
    case ENV_BASE:
        package = INLINE_BASE;
        break;
    case ENV_STATS_PACKAGE:
        package = INLINE_STATS;
        break;
    default:
        return no;
    }
    /* NA_INTEGER, the level of an unusable option, ranks below every level */
    if (level >= 3 && level != NA_INTEGER)
        return inlinable(e, package);
    if (level == 2 && name_has_flag(sym, NAME_LANGUAGE))
        return inlinable(e, package);
    if (guard == GUARD_ALLOWED && package == INLINE_BASE)
        return inlinable_with_guard(e);
    return no;
}

bool is_base_inlinable(SEXP sym, const cmp_ctx *ctx)
{
    inline_info info = get_inline_info(sym, ctx, NO_GUARD);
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

static fold_result check_const(SEXP x)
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

/* .Internal(options(warn = 2L)) and .Internal(options(<old>)), made once:
 * folding evaluates with warnings turned into errors. */
static SEXP warn_as_error_call, warn_restore_call;

static SEXP internal_options_call(SEXP arg, SEXP tag)
{
    PROTECT(arg);
    SEXP inner = PROTECT(Rf_lang2(syms.options, arg));
    SET_TAG(CDR(inner), tag);
    SEXP call = Rf_lang2(syms.dot_internal, inner);
    R_PreserveObject(call);
    UNPROTECT(2);
    return call;
}

/* Evaluates e in env with warnings turned into errors, so that a value
 * whose computation warns is left to run time, where the warning belongs.
 * Sets *error on failure. */
static SEXP eval_without_warnings(SEXP e, SEXP env, int *error)
{
    SEXP old = PROTECT(Rf_eval(warn_as_error_call, R_BaseEnv));
    SEXP value = PROTECT(R_tryEvalSilent(e, env, error));
    SEXP restore_args = CDR(CADR(warn_restore_call));
    SETCAR(restore_args, old);
    Rf_eval(warn_restore_call, R_BaseEnv);
    SETCAR(restore_args, R_NilValue);
    UNPROTECT(2);
    return value;
}

static fold_result fold_symbol(SEXP e, const cmp_ctx *ctx)
{
    if (!name_has_flag(e, NAME_FOLDABLE_CONST) || !is_base_inlinable(e, ctx))
        return not_folded;
    SEXP value = read_binding(e, R_BaseNamespace);
    return value == R_UnboundValue ? not_folded : check_const(value);
}

/* Whether each argument can fold at all, seen without folding it: a
 * literal that is an acceptable constant, a name of a foldable constant,
 * a call of a foldable function.  Anything else fails every fold. */
static bool args_may_fold(SEXP args)
{
    for (SEXP a = args; a != R_NilValue; a = CDR(a)) {
        SEXP v = CAR(a);
        switch (TYPEOF(v)) {
        case SYMSXP:
            if (v == R_MissingArg || !name_has_flag(v, NAME_FOLDABLE_CONST))
                return false;
            break;
        case LANGSXP:
            if (TYPEOF(CAR(v)) != SYMSXP || !name_has_flag(CAR(v), NAME_FOLDABLE))
                return false;
            break;
        case PROMSXP: case BCODESXP:
            return false;
        default:
            if (!check_const(v).folded)
                return false;
        }
    }
    return true;
}

static fold_result fold(SEXP e, const cmp_ctx *ctx, int *walked);

/* A call of a foldable function folds when every argument folds and the
 * evaluation succeeds. */
static fold_result fold_foldable_call(SEXP e, const cmp_ctx *ctx, int *walked)
{
    if (!args_may_fold(CDR(e)))
        return not_folded;
    SEXP fun = read_binding(CAR(e), R_BaseNamespace);
    if (!Rf_isFunction(fun))
        return not_folded;
    PROTECT(fun);
    SEXP first = R_NilValue;
    if (CDR(e) != R_NilValue) {
        /* Most calls tried here have a first argument that does not fold,
         * and then no argument list is made. */
        fold_result r = fold(CADR(e), ctx, walked);
        if (!r.folded) {
            UNPROTECT(1);
            return not_folded;
        }
        first = r.value;
    }
    PROTECT(first);
    SEXP args = PROTECT(Rf_allocList(Rf_length(CDR(e))));
    SEXP out = args;
    for (SEXP a = CDR(e); a != R_NilValue; a = CDR(a), out = CDR(out)) {
        if (out == args) {
            SETCAR(out, first);
        } else {
            fold_result r = fold(CAR(a), ctx, walked);
            if (!r.folded) {
                UNPROTECT(3);
                return not_folded;
            }
            SETCAR(out, r.value);
        }
        if (TAG(a) != R_NilValue)
            SET_TAG(out, TAG(a));
    }
    SEXP call = PROTECT(Rf_lcons(fun, args));
    int error = 0;
    SEXP value = eval_without_warnings(call, ctx->cenv->env, &error);
    UNPROTECT(4);
    return error ? not_folded : check_const(value);
}

/* A walk longer than this remembers the call that did not fold. */
enum { FOLD_WALK_KEPT = 16 };

/* A call that did not fold after a long walk is remembered with the
 * compile-time environment it was tried in: compiling its operands tries
 * them again, and a long chain of calls would otherwise be walked once
 * per level. */
static fold_result fold_call(SEXP e, const cmp_ctx *ctx, int *walked)
{
    SEXP head = CAR(e);
    if (TYPEOF(head) != SYMSXP || !name_has_flag(head, NAME_FOLDABLE) ||
        !is_base_inlinable(head, ctx))
        return not_folded;
    check_stack();
    cmp_session *s = ctx->cenv->session;
    int tried_in;
    if (memo_get(s, MEMO_NOT_FOLDED, e, &tried_in) && tried_in == ctx->cenv->id)
        return not_folded;
    int start = (*walked)++;
    fold_result r = fold_foldable_call(e, ctx, walked);
    if (!r.folded && *walked - start > FOLD_WALK_KEPT)
        memo_put(s, MEMO_NOT_FOLDED, e, ctx->cenv->id, MEMO_KEEPS_KEY);
    return r;
}

static fold_result fold(SEXP e, const cmp_ctx *ctx, int *walked)
{
    switch (TYPEOF(e)) {
    case PROMSXP:
    case BCODESXP:
        return not_folded;
    case SYMSXP:
        return fold_symbol(e, ctx);
    case LANGSXP:
        return fold_call(e, ctx, walked);
    default:
        return check_const(e);
    }
}

fold_result constant_fold(SEXP e, const cmp_ctx *ctx)
{
    int walked = 0;
    return fold(e, ctx, &walked);
}

/* ================================================================== */
/* Browser and loop-context analysis                                  */

/* Examines the calls among the elements of a list: each test here is
 * false for anything else, empty arguments included. */
template <typename Test>
static bool any_element(SEXP list, Test test)
{
    for (SEXP c = list; c != R_NilValue; c = CDR(c))
        if (TYPEOF(CAR(c)) == LANGSXP && test(CAR(c)))
            return true;
    return false;
}

static bool may_call_browser_list(SEXP list, const cmp_ctx *ctx);

static bool may_call_browser(SEXP e, const cmp_ctx *ctx)
{
    if (TYPEOF(e) != LANGSXP)
        return false;
    check_stack();
    check_interrupt();
    SEXP head = CAR(e);
    if (TYPEOF(head) != SYMSXP)
        return may_call_browser_list(e, ctx);
    if (head == syms.browser)
        return true;
    if (head == syms.function && is_base_inlinable(head, ctx))
        return false;
    return may_call_browser_list(CDR(e), ctx);
}

static bool may_call_browser_list(SEXP list, const cmp_ctx *ctx)
{
    return any_element(list, [ctx](SEXP x) { return may_call_browser(x, ctx); });
}

/* What the walk for the variables saw decides, unless the code defines
 * functions and `function` may not be R's own: then the browser may be
 * called from within them, and the walk that tells is made. */
bool body_may_call_browser(SEXP body, const body_seen *seen, const cmp_ctx *ctx)
{
    if (seen->browser)
        return true;
    if (!seen->function || is_base_inlinable(syms.function, ctx))
        return false;
    return may_call_browser(body, ctx);
}

static constexpr const char *loop_stop_names[] = { "function", "for", "while", "repeat" };
static constexpr const char *loop_top_names[] = { "(", "{", "if" };

static bool is_loop_stop_fun(SEXP sym, const cmp_ctx *ctx)
{
    return name_has_flag(sym, NAME_LOOP_STOP) && is_base_inlinable(sym, ctx);
}

static bool is_loop_top_fun(SEXP sym, const cmp_ctx *ctx)
{
    return name_has_flag(sym, NAME_LOOP_TOP) && is_base_inlinable(sym, ctx);
}

/* A break or next in the loop's body may jump to its labels directly;
 * not so in an argument of a call, which may run as a promise. */
enum jump_place { IN_LOOP_BODY, IN_CALL_ARGUMENT };

static bool can_skip_context_list(SEXP list, const cmp_ctx *ctx, jump_place place);

static bool can_skip_context_at(SEXP e, const cmp_ctx *ctx, jump_place place)
{
    if (TYPEOF(e) != LANGSXP)
        return true;
    check_stack();
    check_interrupt();
    SEXP n = CAR(e);
    if (TYPEOF(n) != SYMSXP)
        return can_skip_context_list(e, ctx, IN_CALL_ARGUMENT);
    if (place == IN_CALL_ARGUMENT && (n == syms.break_ || n == syms.next_))
        return false;
    if (is_loop_stop_fun(n, ctx))
        return true;
    if (is_loop_top_fun(n, ctx))
        return can_skip_context_list(CDR(e), ctx, place);
    if (n == syms.eval || n == syms.evalq || n == syms.source)
        return false;
    return can_skip_context_list(CDR(e), ctx, IN_CALL_ARGUMENT);
}

static bool can_skip_context_list(SEXP list, const cmp_ctx *ctx, jump_place place)
{
    return !any_element(list, [ctx, place](SEXP x) {
        return !can_skip_context_at(x, ctx, place);
    });
}

bool can_skip_loop_context(SEXP e, const cmp_ctx *ctx)
{
    return can_skip_context_at(e, ctx, IN_LOOP_BODY);
}

/* ================================================================== */

template <size_t N>
static void set_flag(const char *const (&names)[N], unsigned flag)
{
    set_name_flag(names, (int) N, flag);
}

void init_analysis(void)
{
    set_flag(language_function_names, NAME_LANGUAGE);
    set_flag(foldable_constant_names, NAME_FOLDABLE_CONST);
    set_flag(foldable_function_names, NAME_FOLDABLE);
    set_flag(loop_stop_names, NAME_LOOP_STOP);
    set_flag(loop_top_names, NAME_LOOP_TOP);
    set_flag(syntactic_function_names, NAME_SYNTACTIC);
    stats_name = PRINTNAME(Rf_install("stats"));
    package_stats_name = PRINTNAME(Rf_install("package:stats"));
    warn_as_error_call = internal_options_call(Rf_ScalarInteger(2), syms.warn);
    warn_restore_call = internal_options_call(R_NilValue, R_NilValue);
}
