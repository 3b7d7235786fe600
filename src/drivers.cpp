/* Package entry, the .Call routines (the three compiling ones, the
 * listing helper's reader, the options memory of the R functions, the
 * byte-code test and the library's tables for the R code's checks; the
 * package files' routines are files.cpp's), gen_code and the caller's
 * options. */
#include <R_ext/Rdynload.h>
#include "drivers.h"
#include "analysis.h"
#include "assign.h"
#include "bindings.h"
#include "compiler.h"
#include "diagnostics.h"
#include "files.h"
#include "names.h"
#include "quoting.h"
#include "reader.h"
#include "session.h"
#include "usage.h"

SEXP logical_true;
SEXP logical_false;

/* ------------------------------------------------------------------ */
/* Options                                                            */

/* .Generic, .Method, .Random.seed, .self */
static name_set *default_suppress_undefined;

static cmp_options default_options(void)
{
    cmp_options o;
    o.optimize = 2;
    o.suppress_all = true;
    o.suppress_no_super_assign_var = false;
    o.suppress_undefined_all = false;
    o.suppress_undefined = default_suppress_undefined;
    o.note_handler = R_NilValue;
    return o;
}

static cmp_options parse_option_list(SEXP options);

static cmp_options extract_options(SEXP options)
{
    if (options == R_NilValue || TYPEOF(options) != VECSXP)
        return default_options();
    return parse_option_list(options);
}

/* "noteHandler", a function, takes the notes instead of the console. */
enum option_key { OPT_OPTIMIZE, OPT_SUPPRESS_ALL, OPT_NO_SUPER_ASSIGN,
                  OPT_SUPPRESS_UNDEFINED, OPT_NOTE_HANDLER, OPT_COUNT };
static constexpr const char *option_keys[OPT_COUNT] = {
    "optimize", "suppressAll", "suppressNoSuperAssignVar", "suppressUndefined",
    "noteHandler"
};
/* The keys' interned strings: R interns every string, so a name of the
 * list equals a key exactly when it is the same string object. */
static SEXP option_key_strings[OPT_COUNT];

/* A logical switch: false only for a logical whose first value is FALSE. */
static bool parse_flag(SEXP value, bool dflt)
{
    if (value == nullptr || !Rf_isLogical(value))
        return dflt;
    return Rf_asLogical(value) != FALSE;
}

/* The names are taken as the variables of those very bytes. */
static void parse_suppress_undefined(SEXP value, cmp_options *o)
{
    if (value == nullptr)
        return;
    if (Rf_isLogical(value)) {
        if (XLENGTH(value) == 0 || LOGICAL(value)[0] == NA_LOGICAL)
            return;
        o->suppress_undefined_all = LOGICAL(value)[0] != FALSE;
        o->suppress_undefined = nullptr;
    } else if (Rf_isString(value)) {
        name_set *names = make_name_set(nullptr);
        for (R_xlen_t i = 0; i < XLENGTH(value); i++)
            name_set_add(names, Rf_install(R_CHAR(STRING_ELT(value, i))));
        o->suppress_undefined_all = false;
        o->suppress_undefined = names;
    }
}

static cmp_options parse_option_list(SEXP options)
{
    cmp_options o = default_options();
    SEXP names = Rf_getAttrib(options, R_NamesSymbol);
    if (names == R_NilValue)
        return o;
    SEXP values[OPT_COUNT] = { nullptr, nullptr, nullptr, nullptr, nullptr };
    R_xlen_t n = XLENGTH(options);
    for (R_xlen_t i = 0; i < n; i++) {
        SEXP name = STRING_ELT(names, i);
        for (int k = 0; k < OPT_COUNT; k++)
            if (name == option_key_strings[k]) {
                values[k] = VECTOR_ELT(options, i);
                break;
            }
    }
    if (values[OPT_OPTIMIZE] != nullptr && Rf_isNumeric(values[OPT_OPTIMIZE]))
        o.optimize = Rf_asInteger(values[OPT_OPTIMIZE]);
    o.suppress_all = parse_flag(values[OPT_SUPPRESS_ALL], o.suppress_all);
    o.suppress_no_super_assign_var =
        parse_flag(values[OPT_NO_SUPER_ASSIGN], o.suppress_no_super_assign_var);
    parse_suppress_undefined(values[OPT_SUPPRESS_UNDEFINED], &o);
    if (values[OPT_NOTE_HANDLER] != nullptr && Rf_isFunction(values[OPT_NOTE_HANDLER]))
        o.note_handler = values[OPT_NOTE_HANDLER];
    return o;
}

/* The keys a user sets come first; noteHandler is the package's own. The
 * session defaults are R's options tavik.<key>, in the keys' order. */
static constexpr int USER_OPTION_COUNT = OPT_NOTE_HANDLER;
static SEXP session_option_syms[USER_OPTION_COUNT];

/* The defaults of the keys a user sets, named by key, as the library takes
 * them: for the package's own checks. */
static SEXP option_table(void)
{
    cmp_options o = default_options();
    const name_set *names = o.suppress_undefined;
    SEXP keys = PROTECT(Rf_allocVector(STRSXP, USER_OPTION_COUNT));
    for (int k = 0; k < USER_OPTION_COUNT; k++)
        SET_STRING_ELT(keys, k, Rf_mkChar(option_keys[k]));
    SEXP undefined = PROTECT(Rf_allocVector(STRSXP, names->count));
    for (int i = 0; i < names->count; i++)
        SET_STRING_ELT(undefined, i, PRINTNAME(names->names[i]));
    SEXP defaults = PROTECT(Rf_allocVector(VECSXP, USER_OPTION_COUNT));
    SET_VECTOR_ELT(defaults, OPT_OPTIMIZE, Rf_ScalarInteger(o.optimize));
    SET_VECTOR_ELT(defaults, OPT_SUPPRESS_ALL, Rf_ScalarLogical(o.suppress_all));
    SET_VECTOR_ELT(defaults, OPT_NO_SUPER_ASSIGN,
                   Rf_ScalarLogical(o.suppress_no_super_assign_var));
    SET_VECTOR_ELT(defaults, OPT_SUPPRESS_UNDEFINED, undefined);
    Rf_setAttrib(defaults, R_NamesSymbol, keys);
    UNPROTECT(3);
    return defaults;
}

/* The list the R functions last resolved without a warning: the caller's
 * list, the session defaults it was resolved with (NULL where none was
 * set) and the result. A loop that compiles closure after closure with one
 * list resolves it once; checking that costs no R evaluation. Before the
 * first list all three are NULL, which answers only a NULL list in a
 * session without defaults: the case known before the memory is asked. */
enum { REMEMBERED_GIVEN, REMEMBERED_SESSION, REMEMBERED_RESOLVED, REMEMBERED_COUNT };
static SEXP remembered;

static bool same_value(SEXP x, SEXP y)
{
    return x == y || R_compute_identical(x, y, 16);
}

/* Whether the session defaults are those of session (NULL: none set). */
static bool same_session(SEXP session)
{
    for (int k = 0; k < USER_OPTION_COUNT; k++) {
        SEXP v = Rf_GetOption1(session_option_syms[k]);
        if (session == R_NilValue ? v != R_NilValue
                                  : !same_value(v, VECTOR_ELT(session, k)))
            return false;
    }
    return true;
}

/* Whether an R option tavik.<name> is set whose name is no user key (a
 * misspelling, say): the R code then resolves anew and reports it. The
 * answer is kept with the options' tags it was found for (symbols live as
 * long as the session), so that a call with the same options set compares
 * tags by address and reads no names. */
static SEXP options_sym;
static constexpr int SEEN_TAG_MAX = 512;
static SEXP seen_tags[SEEN_TAG_MAX];
static int seen_tag_count = -1;
static bool seen_unknown;

static bool is_unknown_session_key(SEXP tag)
{
    static constexpr char prefix[] = "tavik.";
    if (TYPEOF(tag) != SYMSXP ||
        strncmp(R_CHAR(PRINTNAME(tag)), prefix, sizeof prefix - 1) != 0)
        return false;
    for (int k = 0; k < USER_OPTION_COUNT; k++)
        if (tag == session_option_syms[k])
            return false;
    return true;
}

static bool unknown_session_option(void)
{
    SEXP opts = R_getVarEx(options_sym, R_BaseEnv, FALSE, R_NilValue);
    int n = 0;
    SEXP o = opts;
    for (; o != R_NilValue && n < seen_tag_count && TAG(o) == seen_tags[n]; o = CDR(o))
        n++;
    if (o == R_NilValue && n == seen_tag_count)
        return seen_unknown;
    seen_unknown = false;
    n = 0;
    for (o = opts; TYPEOF(o) == LISTSXP; o = CDR(o)) {
        seen_unknown = seen_unknown || is_unknown_session_key(TAG(o));
        if (n < SEEN_TAG_MAX)
            seen_tags[n] = TAG(o);
        n++;
    }
    /* Too many options to keep: scan every time. */
    seen_tag_count = n <= SEEN_TAG_MAX ? n : -1;
    return seen_unknown;
}

/* A list the R functions made is marked so and comes back as it is. */
static bool marked_resolved(SEXP options)
{
    SEXP mark = Rf_getAttrib(options, syms.tavik_resolved);
    return TYPEOF(mark) == LGLSXP && XLENGTH(mark) == 1 && LOGICAL(mark)[0] == TRUE;
}

/* list(resolved) when options needs no work, NULL when the R code must
 * resolve it. */
extern "C" SEXP known_options(SEXP options)
{
    SEXP known = nullptr;
    if (options != R_NilValue && marked_resolved(options))
        known = options;
    else if (unknown_session_option())
        known = nullptr;
    else if (options == R_NilValue && same_session(R_NilValue))
        known = options;
    else if (same_value(options, VECTOR_ELT(remembered, REMEMBERED_GIVEN)) &&
             same_session(VECTOR_ELT(remembered, REMEMBERED_SESSION)))
        known = VECTOR_ELT(remembered, REMEMBERED_RESOLVED);
    return known ? Rf_list1(known) : R_NilValue;
}

extern "C" SEXP remember_options(SEXP given, SEXP session, SEXP resolved)
{
    if (session != R_NilValue &&
        (TYPEOF(session) != VECSXP || XLENGTH(session) != USER_OPTION_COUNT))
        Rf_error("'session' must be NULL or a list of %d values", USER_OPTION_COUNT);
    SET_VECTOR_ELT(remembered, REMEMBERED_GIVEN, given);
    SET_VECTOR_ELT(remembered, REMEMBERED_SESSION, session);
    SET_VECTOR_ELT(remembered, REMEMBERED_RESOLVED, resolved);
    return R_NilValue;
}

/* ------------------------------------------------------------------ */
/* Code objects                                                       */

static SEXP get_bc_version(void)
{
    SEXP inner = PROTECT(Rf_lang1(Rf_install("bcVersion")));
    SEXP call = PROTECT(Rf_lang2(Rf_install(".Internal"), inner));
    SEXP v = Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);
    return v;
}

/* Whatever the compilation of one code object takes of transient memory
 * is given back when it is finished, so that a file or a function of many
 * parts needs the memory of its largest part only.  calls, when known, is
 * the number of calls in e outside nested functions. */
SEXP gen_code(SEXP e, cmp_ctx *ctx, curloc loc, int calls)
{
    arena_mark mark = mark_arena();
    code_buffer *cb = make_code_buffer(e, loc, ctx->cenv->session, calls);
    cmp(e, cb, ctx, CMP_LOCATION_SET);
    SEXP result = code_buf_code(cb);
    release_arena(mark);
    return result;
}

/* For the records: the default arguments are code the function runs, and
 * get their notes like its body (the code made is not kept).  srcref is
 * the function's, which covers its formals. */
void note_default_args(SEXP formals, SEXP body, SEXP srcref, const cmp_ctx *ctx)
{
    if (!records_on(ctx))
        return;
    SEXP fun = PROTECT(Rf_lang3(syms.function, formals, body));
    for (SEXP f = formals; f != R_NilValue; f = CDR(f)) {
        SEXP d = CAR(f);
        /* a bare name may be a variable the caller's session holds
         * (dump = last.dump): only code is checked */
        if (TYPEOF(d) != LANGSXP)
            continue;
        cmp_ctx pctx = make_promise_ctx(ctx);
        curloc loc = { false, d, srcref, fun };
        gen_code(d, &pctx, loc, 0);
    }
    UNPROTECT(1);
}

static curloc expr_loc(SEXP e, SEXP srcref)
{
    curloc loc;
    loc.from_expr = false;
    loc.expr = e;
    loc.srcref = srcref;
    loc.stmt = e;
    return loc;
}

static bool is_brace_call(SEXP e)
{
    return TYPEOF(e) == LANGSXP && CAR(e) == syms.brace;
}

static void check_environment(SEXP env)
{
    if (!Rf_isEnvironment(env))
        Rf_error("'env' must be an environment");
}

/* The top-level context of a compilation for env, with its session;
 * the session's holder stays protected: one UNPROTECT is owed. */
static cmp_ctx open_compilation(SEXP env, SEXP options)
{
    cmp_session *session = open_session();
    return make_toplevel_ctx(make_cenv(env, session), extract_options(options));
}

/* ------------------------------------------------------------------ */
/* The routines                                                       */

/* The routines' arguments, for the bodies that run_compilation runs. */
struct routine_args {
    SEXP args[6];
};

static SEXP cmpfun_body(void *data)
{
    SEXP *a = ((routine_args *) data)->args;
    SEXP f = a[0], options = a[1];
    switch (TYPEOF(f)) {
    case CLOSXP:
        break;
    case SPECIALSXP:
    case BUILTINSXP:
        return f;
    default:
        Rf_error("Argument must be a closure, builtin, or special function");
    }
    SEXP formals = R_ClosureFormals(f);
    SEXP body = PROTECT(R_ClosureExpr(f));
    cmp_ctx ctx0 = open_compilation(R_ClosureEnv(f), options);
    body_seen seen;
    cmp_ctx ctx = make_function_ctx(&ctx0, make_fun_env(formals, body, &ctx0, &seen));
    SEXP srcref = extract_srcref(Rf_getAttrib(f, syms.srcref), 1);
    ctx.scope = open_note_scope(formals, body, srcref, FUNCTION_SCOPE, &ctx);
    note_default_args(formals, body, srcref, &ctx);
    /* The records take the notes of such a body too; its code is not kept. */
    if (body_may_call_browser(body, &seen, &ctx) && !records_on(&ctx)) {
        UNPROTECT(2);
        return f;
    }
    curloc loc;
    if (is_brace_call(body)) {
        loc.from_expr = true;
        loc.expr = R_NilValue;
        loc.srcref = R_NilValue;
        loc.stmt = R_NilValue;
    } else {
        loc = expr_loc(body, srcref);
        /* the source reference is the whole function's */
        if (records_on(&ctx))
            loc.stmt = Rf_lang3(syms.function, formals, body);
    }
    PROTECT(loc.stmt);
    SEXP code = PROTECT(gen_code(body, &ctx, loc, seen.calls));
    SEXP g = PROTECT(R_mkClosure(formals, code, R_ClosureEnv(f)));
    DUPLICATE_ATTRIB(g, f);
    if (Rf_isS4(f))
        g = Rf_asS4(g, TRUE, 0);
    UNPROTECT(5);
    return g;
}

static SEXP compile_body(void *data)
{
    SEXP *a = ((routine_args *) data)->args;
    SEXP e = a[0], env = a[1], options = a[2], srcref = a[3];
    check_environment(env);
    cmp_ctx ctx = open_compilation(env, options);
    name_set *locals = make_name_set(ctx.cenv->session);
    body_seen seen = find_locals(e, locals, &ctx);
    add_cenv_vars(ctx.cenv, locals);
    ctx.scope = open_note_scope(R_NilValue, e, srcref, TOP_LEVEL_SCOPE, &ctx);
    SEXP result = body_may_call_browser(e, &seen, &ctx) && !records_on(&ctx)
                      ? e : gen_code(e, &ctx, expr_loc(e, srcref), seen.calls);
    UNPROTECT(1);
    return result;
}

static int expression_count(SEXP n)
{
    int count = (Rf_isNumeric(n) && XLENGTH(n) >= 1) ? Rf_asInteger(n) : NA_INTEGER;
    if (count == NA_INTEGER || count < 0)
        Rf_error("'n' must be a non-negative count");
    return count;
}

static bool is_list_like(SEXP x)
{
    return TYPEOF(x) == VECSXP || TYPEOF(x) == EXPRSXP;
}

static SEXP cmpfile_body(void *data)
{
    SEXP *a = ((routine_args *) data)->args;
    SEXP env = a[0], options = a[1], exprs = a[2], n = a[3], fallbacks = a[4],
         srcrefs = a[5];
    check_environment(env);
    if (!is_list_like(exprs))
        Rf_error("'exprs' must be an expression vector");
    if (fallbacks != R_NilValue && !is_list_like(fallbacks))
        Rf_error("'fallbacks' must be a list");
    if (srcrefs != R_NilValue && TYPEOF(srcrefs) != VECSXP)
        Rf_error("'srcrefs' must be a list or NULL");
    int count = expression_count(n);
    if (count > XLENGTH(exprs))
        Rf_error("'n' (%d) exceeds the number of expressions (%d)", count,
                 (int) XLENGTH(exprs));

    /* A plain list of expressions is read as the expression vector it
     * stands for, so that the variables it assigns are found. */
    exprs = PROTECT(TYPEOF(exprs) == VECSXP ? Rf_coerceVector(exprs, EXPRSXP) : exprs);
    SEXP result = PROTECT(Rf_allocVector(VECSXP, count));
    cmp_ctx ctx = open_compilation(env, options);
    /* One walk per expression finds the variables of them all, in order,
     * and what each holds. */
    name_set *locals = make_name_set(ctx.cenv->session);
    R_xlen_t total = XLENGTH(exprs);
    body_seen *seen = cmp_alloc_array<body_seen>((size_t) total);
    for (R_xlen_t i = 0; i < total; i++)
        seen[i] = find_locals(VECTOR_ELT(exprs, i), locals, &ctx);
    add_cenv_vars(ctx.cenv, locals);

    for (int i = 0; i < expression_count(n); i++) {
        if (i >= count)
            Rf_error("'n' changed while compiling");
        SEXP e = VECTOR_ELT(exprs, i);
        SEXP s = i < Rf_length(srcrefs) ? VECTOR_ELT(srcrefs, i) : R_NilValue;
        if (body_may_call_browser(e, &seen[i], &ctx)) {
            if (i >= Rf_length(fallbacks))
                Rf_error("no fallback for expression %d", i + 1);
            SET_VECTOR_ELT(result, i, VECTOR_ELT(fallbacks, i));
        } else {
            SET_VECTOR_ELT(result, i, gen_code(e, &ctx, expr_loc(e, s), seen[i].calls));
        }
    }
    UNPROTECT(3);
    return result;
}

extern "C" SEXP cmpfun(SEXP f, SEXP options)
{
    routine_args a = { { f, options } };
    return run_compilation(cmpfun_body, &a);
}

extern "C" SEXP compile(SEXP e, SEXP env, SEXP options, SEXP srcref)
{
    routine_args a = { { e, env, options, srcref } };
    return run_compilation(compile_body, &a);
}

extern "C" SEXP cmpfile(SEXP env, SEXP options, SEXP exprs, SEXP n,
                        SEXP fallbacks, SEXP srcrefs)
{
    routine_args a = { { env, options, exprs, n, fallbacks, srcrefs } };
    return run_compilation(cmpfile_body, &a);
}

/* Before the compilations of one check of notes: see
 * begin_quoting_generation(). */
extern "C" SEXP begin_check(void)
{
    begin_quoting_generation();
    return R_NilValue;
}

/* Whether f is a closure whose body is byte code: the body itself is
 * looked at, never a comparison with another closure. */
extern "C" SEXP is_bytecode(SEXP f)
{
    return Rf_ScalarLogical(TYPEOF(f) == CLOSXP &&
                            TYPEOF(R_ClosureBody(f)) == BCODESXP);
}

/* The values of env's own bindings of names, as the compiler reads them
 * (see read_binding): where reading one could run user code, unknown
 * stands in. */
extern "C" SEXP readable_bindings(SEXP env, SEXP names, SEXP unknown)
{
    if (TYPEOF(env) != ENVSXP || TYPEOF(names) != STRSXP)
        Rf_error("an environment and a character vector of names are required");
    R_xlen_t n = XLENGTH(names);
    SEXP values = PROTECT(Rf_allocVector(VECSXP, n));
    for (R_xlen_t i = 0; i < n; i++) {
        SEXP v = read_binding(Rf_installChar(STRING_ELT(names, i)), env);
        SET_VECTOR_ELT(values, i, v == R_UnboundValue ? unknown : v);
    }
    Rf_setAttrib(values, R_NamesSymbol, names);
    UNPROTECT(1);
    return values;
}

/* The values of env's own bindings of names as a lazy-load database
 * keeps them: a promise as the promise, unforced, the way R's own writer
 * of databases reads an environment (.Internal(getVarsFromFrame(names,
 * env, FALSE))). An active binding, which that would call, is refused. */
extern "C" SEXP stored_bindings(SEXP env, SEXP names)
{
    if (TYPEOF(env) != ENVSXP || TYPEOF(names) != STRSXP)
        Rf_error("an environment and a character vector of names are required");
    for (R_xlen_t i = 0; i < XLENGTH(names); i++) {
        SEXP sym = Rf_installChar(STRING_ELT(names, i));
        if (get_binding_kind(sym, env) == BINDING_ACTIVE)
            Rf_error("'%s' is an active binding: writing one is not supported yet",
                     R_CHAR(STRING_ELT(names, i)));
    }
    SEXP inner = PROTECT(Rf_lang4(Rf_install("getVarsFromFrame"), names, env,
                                  Rf_ScalarLogical(FALSE)));
    SEXP call = PROTECT(Rf_lang2(syms.dot_internal, inner));
    SEXP values = PROTECT(Rf_eval(call, R_BaseEnv));
    /* A promise whose value can be read without running code (forced, or
     * of the lazy loading that read env from its database) is written as
     * its value. */
    for (R_xlen_t i = 0; i < XLENGTH(values); i++) {
        if (TYPEOF(VECTOR_ELT(values, i)) != PROMSXP)
            continue;
        SEXP v = read_binding(Rf_installChar(STRING_ELT(names, i)), env);
        if (v != R_UnboundValue)
            SET_VECTOR_ELT(values, i, v);
    }
    UNPROTECT(3);
    return values;
}

/* The facts the R code keeps copies of, as the library has them: the
 * opcode layouts, the note kinds, the option keys and defaults. */
extern "C" SEXP library_tables(void)
{
    SEXP tables = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(tables, 0, opcode_layout_table());
    SET_VECTOR_ELT(tables, 1, note_kind_table());
    SET_VECTOR_ELT(tables, 2, option_table());
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("opcodes"));
    SET_STRING_ELT(names, 1, Rf_mkChar("note_kinds"));
    SET_STRING_ELT(names, 2, Rf_mkChar("options"));
    Rf_setAttrib(tables, R_NamesSymbol, names);
    UNPROTECT(2);
    return tables;
}

/* ------------------------------------------------------------------ */
/* Registration                                                       */

/* Through void (*)(void), the generic function pointer type. */
template <typename F>
static DL_FUNC as_dl_func(F f)
{
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}

static const R_CallMethodDef call_methods[] = {
    {"cmpfun", as_dl_func(&cmpfun), 2},
    {"compile", as_dl_func(&compile), 4},
    {"cmpfile", as_dl_func(&cmpfile), 6},
    {"read_serialized", as_dl_func(&read_serialized), 3},
    {"code_parts", as_dl_func(&code_parts), 1},
    {"scan_closures", as_dl_func(&scan_closures), 3},
    {"scan_enclosure", as_dl_func(&scan_enclosure), 2},
    {"scan_pending_promise", as_dl_func(&scan_pending_promise), 1},
    {"known_options", as_dl_func(&known_options), 1},
    {"remember_options", as_dl_func(&remember_options), 3},
    {"is_bytecode", as_dl_func(&is_bytecode), 1},
    {"begin_check", as_dl_func(&begin_check), 0},
    {"readable_bindings", as_dl_func(&readable_bindings), 3},
    {"stored_bindings", as_dl_func(&stored_bindings), 2},
    {"library_tables", as_dl_func(&library_tables), 0},
    {"file_lock_open", as_dl_func(&file_lock_open), 1},
    {"file_lock_try", as_dl_func(&file_lock_try), 1},
    {"file_create", as_dl_func(&file_create), 1},
    {"file_write", as_dl_func(&file_write), 2},
    {"file_close", as_dl_func(&file_close), 2},
    {"file_rename", as_dl_func(&file_rename), 2},
    {"file_crc32", as_dl_func(&file_crc32), 1},
    {"file_bind_to_parent", as_dl_func(&file_bind_to_parent), 1},
    {"file_parent_alive", as_dl_func(&file_parent_alive), 1},
    {"file_link", as_dl_func(&file_link), 2},
    {"dir_sync", as_dl_func(&dir_sync), 1},
    {"copy_bindings", as_dl_func(&copy_bindings), 3},
    {nullptr, nullptr, 0}
};

/* The default names of suppressUndefined, in a set of the library's own. */
static SEXP default_suppress_names[4];
static name_set default_suppress_set = { default_suppress_names, 0, 4, nullptr, -1, nullptr };

static void init_options(void)
{
    SEXP defaults[4] = { syms.dot_generic, syms.dot_method, syms.dot_random_seed,
                         syms.dot_self };
    for (SEXP d : defaults)
        default_suppress_set.names[default_suppress_set.count++] = d;
    default_suppress_undefined = &default_suppress_set;
    for (int k = 0; k < OPT_COUNT; k++)
        option_key_strings[k] = PRINTNAME(Rf_install(option_keys[k]));
    for (int k = 0; k < USER_OPTION_COUNT; k++) {
        char name[64];
        snprintf(name, sizeof name, "tavik.%s", option_keys[k]);
        session_option_syms[k] = Rf_install(name);
    }
    options_sym = Rf_install(".Options");
    remembered = Rf_allocVector(VECSXP, REMEMBERED_COUNT);
    R_PreserveObject(remembered);
}

extern "C" void R_init_tavik(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    logical_true = Rf_ScalarLogical(1);
    R_PreserveObject(logical_true);
    logical_false = Rf_ScalarLogical(0);
    R_PreserveObject(logical_false);
    init_names();
    init_options();
    init_analysis();
    init_usage();
    init_quoting();
    init_compiler();
    init_assign();
    init_codebuf(Rf_asInteger(get_bc_version()));
}
