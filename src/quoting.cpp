/* Which arguments a function takes unevaluated, derived from its code
 * once per function and kept for the session: only the note records ask.
 * A function quotes an argument when it captures it (substitute(x),
 * match.call(), sys.call(), rlang's enquo(x) and kin, `{{ x }}`, or by
 * passing it on as `...` to a function that quotes it, generics through
 * their methods) and never evaluates it as it is.  The names in a quoted
 * argument are the callee's business (columns of a data frame, names
 * taken as text), not variables of the caller. */
#include <cstring>
#include "quoting.h"
#include "analysis.h"
#include "names.h"

/* What a function does with each of its formals. */
enum : Rbyte { USE_FORCED = 1, USE_CAPTURED = 2, USE_ASSIGNED = 4 };

/* A function's uses: a byte per formal, then for each formal the place + 1
 * of the formal whose value binds names for it (eval(substitute(code),
 * envir = con), attach(env) before code runs), 0 for none. */
static R_xlen_t uses_count(SEXP uses)
{
    return XLENGTH(uses) / 2;
}

/* A formal is forced when it is read before anything is assigned to it;
 * later reads may be of the value assigned (x <- substitute(x)). */
static bool is_quoted_use(Rbyte use)
{
    return (use & USE_CAPTURED) && !(use & USE_FORCED);
}

static SEXP s_substitute, s_quote, s_bquote, s_tilde, s_expression, s_missing,
    s_match_call, s_sys_call, s_use_method, s_dots_elt, s_environment,
    s_dot_call, s_dot_external, s_dot_external2, s_call_arg, s_rlang, s_s3_table,
    s_is_loaded, s_base, s_as_name, s_as_symbol, s_eval, s_envir, s_attach, s_get,
    s_list, s_c;

/* rlang's capture functions read their caller's promises from C code, which
 * no reading of R code can tell: enquo(x) and kin capture the argument x of
 * the function that calls them. */
static constexpr const char *rlang_capture_names[] = {
    "enquo", "enquos", "enexpr", "enexprs", "ensym", "ensyms", "enquo0",
    "enquos0"
};
static SEXP rlang_capture[sizeof rlang_capture_names / sizeof rlang_capture_names[0]];

/* ------------------------------------------------------------------ */
/* Finding the function a call reaches                                 */

/* A binding's value as the compiler reads it (a lazy-load promise forced,
 * which only reads its database); R_NilValue for none or one unknown. */
static SEXP binding_value(SEXP sym, SEXP env)
{
    SEXP v = read_binding(sym, env);
    return v == R_UnboundValue ? R_NilValue : v;
}

SEXP reached_function(SEXP sym, SEXP env)
{
    for (SEXP e = env; e != R_NilValue && e != R_EmptyEnv; e = R_ParentEnv(e)) {
        if (get_binding_kind(sym, e) == BINDING_NONE)
            continue;
        SEXP v = read_binding(sym, e);
        if (v == R_UnboundValue)
            return R_NilValue;   /* a value that cannot be read without running code */
        if (Rf_isFunction(v))
            return v;
    }
    return R_NilValue;
}

/* A loaded namespace, never loading one: loading runs the package's code. */
static SEXP loaded_namespace(SEXP name)
{
    SEXP str = PROTECT(Rf_ScalarString(PRINTNAME(name)));
    SEXP call = PROTECT(Rf_lang2(s_is_loaded, str));
    int error = 0;
    SEXP is = R_tryEvalSilent(call, R_BaseNamespace, &error);
    SEXP ns = R_NilValue;
    if (!error && Rf_asLogical(is) == TRUE)
        ns = R_FindNamespace(str);
    UNPROTECT(2);
    return ns;
}

SEXP reached_head(SEXP head, SEXP env)
{
    if (TYPEOF(head) == SYMSXP)
        return reached_function(head, env);
    if (TYPEOF(head) != LANGSXP || Rf_length(head) != 3 ||
        (CAR(head) != syms.double_colon && CAR(head) != syms.triple_colon))
        return R_NilValue;
    SEXP pkg = CADR(head), name = CADDR(head);
    if (TYPEOF(pkg) == STRSXP && XLENGTH(pkg) == 1)
        pkg = Rf_installTrChar(STRING_ELT(pkg, 0));
    if (TYPEOF(name) == STRSXP && XLENGTH(name) == 1)
        name = Rf_installTrChar(STRING_ELT(name, 0));
    if (TYPEOF(pkg) != SYMSXP || TYPEOF(name) != SYMSXP)
        return R_NilValue;
    SEXP ns = pkg == s_base ? R_BaseNamespace : loaded_namespace(pkg);
    if (!Rf_isEnvironment(ns))
        return R_NilValue;
    SEXP v = binding_value(name, ns);
    return Rf_isFunction(v) ? v : R_NilValue;
}

static bool is_base_function(SEXP value, SEXP sym)
{
    return value != R_NilValue && value == binding_value(sym, R_BaseNamespace);
}

/* Whether value is rlang's own capture function of one of its names. */
static bool is_rlang_capture(SEXP value)
{
    if (TYPEOF(value) != CLOSXP)
        return false;
    SEXP env = R_ClosureEnv(value);
    if (!R_IsNamespaceEnv(env))
        return false;
    SEXP spec = R_NamespaceEnvSpec(env);
    if (TYPEOF(spec) != STRSXP || XLENGTH(spec) < 1 ||
        Rf_installTrChar(STRING_ELT(spec, 0)) != s_rlang)
        return false;
    for (SEXP s : rlang_capture)
        if (binding_value(s, env) == value)
            return true;
    return false;
}

/* ------------------------------------------------------------------ */
/* The session's answers, one per function                             */

/* Functions and their uses, kept alive by one preserved list and found
 * by address; the whole table is dropped when it fills, so that functions
 * of edited code do not pile up.  What a function does with its formals
 * may depend on the functions it passes them on to: those of a loaded
 * namespace stay as they are, but a global helper can be redefined
 * between two checks, so the answer for a function outside any namespace
 * holds for one check only (the generation it was made in). */
enum { CACHE_CAPACITY = 8192 };
static const unsigned SETTLED = 0;
struct quote_cache {
    SEXP keep;            /* function, uses, function, uses, ... */
    int count;
    unsigned generation;  /* of the check running, from 1 */
    unsigned made[CACHE_CAPACITY];   /* each entry's, or SETTLED */
    int slots[2 * CACHE_CAPACITY];   /* index + 1, 0 when empty */
};
static quote_cache *cache;

void begin_quoting_generation(void)
{
    if (++cache->generation == SETTLED)
        ++cache->generation;
}

static void clear_cache(void)
{
    for (int i = 0; i < 2 * cache->count; i++)
        SET_VECTOR_ELT(cache->keep, i, R_NilValue);
    memset(cache->slots, 0, sizeof cache->slots);
    cache->count = 0;
}

static int *cache_slot(SEXP fun)
{
    unsigned mask = 2 * CACHE_CAPACITY - 1;
    unsigned i = address_hash(fun) & mask;
    for (;; i = (i + 1) & mask) {
        int k = cache->slots[i];
        if (k == 0 || VECTOR_ELT(cache->keep, 2 * (k - 1)) == fun)
            return &cache->slots[i];
    }
}

static bool under_namespace(SEXP env)
{
    for (; env != R_GlobalEnv && env != R_EmptyEnv; env = R_ParentEnv(env))
        if (R_IsNamespaceEnv(env))
            return true;
    return false;
}

static SEXP cached_uses(SEXP fun)
{
    int k = *cache_slot(fun);
    if (k == 0)
        return R_NilValue;
    unsigned made = cache->made[k - 1];
    return made == SETTLED || made == cache->generation
               ? VECTOR_ELT(cache->keep, 2 * (k - 1) + 1) : R_NilValue;
}

static void keep_uses(SEXP fun, SEXP uses)
{
    unsigned made = under_namespace(R_ClosureEnv(fun)) ? SETTLED : cache->generation;
    int *slot = cache_slot(fun);
    if (*slot == 0 && cache->count == CACHE_CAPACITY) {
        clear_cache();
        slot = cache_slot(fun);
    }
    if (*slot == 0) {
        SET_VECTOR_ELT(cache->keep, 2 * cache->count, fun);
        *slot = ++cache->count;
    }
    SET_VECTOR_ELT(cache->keep, 2 * (*slot - 1) + 1, uses);
    cache->made[*slot - 1] = made;
}

/* ------------------------------------------------------------------ */
/* Matching a call's arguments to formals                              */

enum { MAX_FORMALS = 64, NO_FORMAL = -1 };

static int formal_count(SEXP formals)
{
    int n = 0;
    for (SEXP f = formals; f != R_NilValue; f = CDR(f))
        n++;
    return n;
}

static bool is_prefix(SEXP tag, SEXP formal)
{
    const char *t = R_CHAR(PRINTNAME(tag));
    return strncmp(t, R_CHAR(PRINTNAME(formal)), strlen(t)) == 0;
}

/* The formal each argument matches, as R matches them: exact names, unique
 * partial names before `...`, then positions; an argument `...` of the
 * call is left unmatched (NO_FORMAL), as are those after it that have no
 * name.  to[] has one place per argument; false when there are too many. */
static bool match_args(SEXP formals, SEXP args, int *to, int nargs)
{
    int nf = formal_count(formals);
    if (nf > MAX_FORMALS)
        return false;
    SEXP ftag[MAX_FORMALS];
    bool taken[MAX_FORMALS] = { false };
    int dots = NO_FORMAL, i = 0;
    for (SEXP f = formals; f != R_NilValue; f = CDR(f), i++) {
        ftag[i] = TAG(f);
        if (TAG(f) == R_DotsSymbol)
            dots = i;
    }
    int a = 0;
    for (SEXP c = args; c != R_NilValue && a < nargs; c = CDR(c), a++) {
        to[a] = NO_FORMAL;
        SEXP tag = TAG(c);
        if (tag == R_NilValue || CAR(c) == R_DotsSymbol)
            continue;
        for (int k = 0; k < nf; k++)
            if (ftag[k] == tag && k != dots && !taken[k]) {
                to[a] = k;
                taken[k] = true;
                break;
            }
    }
    a = 0;
    for (SEXP c = args; c != R_NilValue && a < nargs; c = CDR(c), a++) {
        SEXP tag = TAG(c);
        if (tag == R_NilValue || to[a] != NO_FORMAL || CAR(c) == R_DotsSymbol)
            continue;
        int hit = NO_FORMAL, hits = 0;
        int stop = dots == NO_FORMAL ? nf : dots;
        for (int k = 0; k < stop; k++)
            if (!taken[k] && is_prefix(tag, ftag[k])) {
                hit = k;
                hits++;
            }
        if (hits == 1) {
            to[a] = hit;
            taken[hit] = true;
        } else if (dots != NO_FORMAL) {
            to[a] = dots;
        }
    }
    int next = 0;
    a = 0;
    bool after_dots = false;
    for (SEXP c = args; c != R_NilValue && a < nargs; c = CDR(c), a++) {
        if (CAR(c) == R_DotsSymbol) {
            after_dots = true;
            continue;
        }
        if (TAG(c) != R_NilValue || after_dots)
            continue;
        while (next < nf && next != dots && taken[next])
            next++;
        if (next < nf && next != dots) {
            to[a] = next;
            taken[next++] = true;
        } else if (dots != NO_FORMAL) {
            to[a] = dots;
        }
    }
    return true;
}

/* ------------------------------------------------------------------ */
/* Reading a function's code                                           */

static SEXP function_uses(SEXP fun);

/* The formals of nested functions the walk is inside: their names are
 * not the analysed function's. */
struct shadow {
    SEXP formals;
    const shadow *up;
};

struct quote_walk {
    SEXP formals;
    Rbyte *use;
    int dots;             /* the place of `...` among the formals, or -1 */
    SEXP env;
    const shadow *shadowed;
    SEXP generic;         /* the name UseMethod() dispatches on, if any */
    SEXP forward;         /* the function its own call is sent on to, if any */
    int attached;         /* the formal it attaches, or NO_FORMAL */
    bool native_frame;    /* passes its own frame to native code */
};

/* How the code walked is used: evaluated, or captured as code. */
enum walk_mode { EVALUATED, CAPTURED };

static bool is_shadowed(SEXP sym, const shadow *s)
{
    for (; s != nullptr; s = s->up)
        if (tag_index(s->formals, sym) >= 0)
            return true;
    return false;
}

static int formal_index(SEXP sym, const quote_walk *w)
{
    return tag_index(w->formals, sym);   /* NO_FORMAL when not found */
}

static void mark(SEXP sym, Rbyte how, quote_walk *w)
{
    if (is_shadowed(sym, w->shadowed))
        return;
    int k = formal_index(sym, w);
    if (k == NO_FORMAL)
        return;
    if (how == USE_FORCED && (w->use[k] & USE_ASSIGNED))
        return;
    w->use[k] |= how;
}

static void walk(SEXP e, quote_walk *w, walk_mode mode);

static void walk_list(SEXP args, quote_walk *w, walk_mode mode)
{
    for (SEXP a = args; a != R_NilValue; a = CDR(a))
        walk(CAR(a), w, mode);
}

static void mark_all(quote_walk *w, Rbyte how)
{
    if (w->shadowed != nullptr)
        return;
    int n = formal_count(w->formals);
    for (int k = 0; k < n; k++)
        w->use[k] |= how;
}

/* match.call() and sys.call() of the function's own call capture every
 * argument; with another call given, they read someone else's. */
static bool reads_own_call(SEXP call, SEXP fun)
{
    if (is_base_function(fun, s_match_call)) {
        int pos = 0;
        for (SEXP a = CDR(call); a != R_NilValue; a = CDR(a)) {
            pos++;
            if (TAG(a) == s_call_arg || (TAG(a) == R_NilValue && pos == 2))
                return false;
        }
        return true;
    }
    SEXP which = CDR(call) == R_NilValue ? R_NilValue : CADR(call);
    return which == R_NilValue ||
           (Rf_isNumeric(which) && XLENGTH(which) == 1 && Rf_asInteger(which) == 0);
}

/* mf[[1]] <- quote(stats::model.frame), as.name("f"): the call matched
 * (match.call()) is sent on to another function, which then decides what
 * its arguments are. */
static SEXP forwarded_to(SEXP target, SEXP value, SEXP env)
{
    if (TYPEOF(target) != LANGSXP || CAR(target) != R_Bracket2Symbol ||
        Rf_length(target) != 3 || !Rf_isNumeric(CADDR(target)) ||
        Rf_asInteger(CADDR(target)) != 1 || TYPEOF(value) != LANGSXP ||
        Rf_length(value) != 2)
        return R_NilValue;
    SEXP head = CAR(value), what = CADR(value);
    if (head == s_quote)
        return reached_head(what, env);
    if ((head == s_as_name || head == s_as_symbol) && TYPEOF(what) == STRSXP &&
        XLENGTH(what) == 1)
        return reached_function(Rf_installTrChar(STRING_ELT(what, 0)), env);
    return R_NilValue;
}

/* The target of an assignment: a formal assigned, and for x$a <- v read. */
static void walk_assign(SEXP e, quote_walk *w)
{
    SEXP target = CADR(e);
    SEXP to = forwarded_to(target, CADDR(e), w->env);
    if (to != R_NilValue && w->shadowed == nullptr)
        w->forward = to;
    if (CAR(e) != syms.super_assign) {
        SEXP base = target;
        while (TYPEOF(base) == LANGSXP && CDR(base) != R_NilValue)
            base = CADR(base);
        walk(CADDR(e), w, EVALUATED);   /* the value comes first */
        if (TYPEOF(base) == SYMSXP) {
            if (target != base)
                mark(base, USE_FORCED, w);
            mark(base, USE_ASSIGNED, w);
        }
    } else {
        walk(CADDR(e), w, EVALUATED);
    }
    if (TYPEOF(target) == LANGSXP)
        for (SEXP t = target; TYPEOF(t) == LANGSXP; t = CADR(t))
            if (CDR(t) != R_NilValue)
                walk_list(CDDR(t), w, EVALUATED);
}

/* `...` handed to a function: captured when a formal it may reach there
 * quotes (or the call captures its arguments: rlang's enquos(...)), forced
 * when the function is a primitive. */
static void pass_dots(SEXP fun, SEXP call, quote_walk *w, walk_mode mode)
{
    if (w->dots == NO_FORMAL || is_shadowed(R_DotsSymbol, w->shadowed))
        return;
    if (mode == CAPTURED) {
        w->use[w->dots] |= USE_CAPTURED;
        return;
    }
    if (TYPEOF(fun) == BUILTINSXP || TYPEOF(fun) == SPECIALSXP) {
        w->use[w->dots] |= USE_FORCED;
        return;
    }
    if (TYPEOF(fun) != CLOSXP)
        return;
    SEXP uses = PROTECT(function_uses(fun));
    SEXP formals = R_ClosureFormals(fun);
    int nargs = Rf_length(CDR(call));
    int *to = (int *) R_alloc((size_t) nargs + 1, sizeof(int));
    if (!match_args(formals, CDR(call), to, nargs)) {
        UNPROTECT(1);
        return;
    }
    /* the formals no other argument took, from the first of them on */
    bool taken[MAX_FORMALS] = { false };
    for (int a = 0; a < nargs; a++)
        if (to[a] != NO_FORMAL)
            taken[to[a]] = true;
    int n = formal_count(formals);
    bool quoted = false, forced = n > 0;
    for (int k = 0; k < n && k < uses_count(uses); k++) {
        if (taken[k] && TAG(Rf_nthcdr(formals, k)) != R_DotsSymbol)
            continue;
        Rbyte u = RAW(uses)[k];
        quoted = quoted || is_quoted_use(u);
        forced = forced && (u & USE_FORCED);
    }
    if (quoted)
        w->use[w->dots] |= USE_CAPTURED;
    else if (forced)
        w->use[w->dots] |= USE_FORCED;
    UNPROTECT(1);
}

static void walk_args(SEXP fun, SEXP call, quote_walk *w, walk_mode mode)
{
    for (SEXP c = CDR(call); c != R_NilValue; c = CDR(c)) {
        if (CAR(c) == R_DotsSymbol)
            pass_dots(fun, call, w, mode);
        else
            walk(CAR(c), w, mode);
    }
}

static bool is_embrace(SEXP e)
{
    return CAR(e) == syms.brace && Rf_length(e) == 2 && TYPEOF(CADR(e)) == LANGSXP &&
           CAR(CADR(e)) == syms.brace && Rf_length(CADR(e)) == 2 &&
           TYPEOF(CADR(CADR(e))) == SYMSXP;
}

static void walk_nested_function(SEXP e, quote_walk *w)
{
    shadow s = { CADR(e), w->shadowed };
    w->shadowed = &s;
    for (SEXP f = CADR(e); f != R_NilValue; f = CDR(f))
        if (CAR(f) != R_MissingArg)
            walk(CAR(f), w, EVALUATED);
    walk(CADDR(e), w, EVALUATED);
    w->shadowed = s.up;
}

static bool is_native_call(SEXP fun)
{
    return is_base_function(fun, s_dot_call) || is_base_function(fun, s_dot_external) ||
           is_base_function(fun, s_dot_external2);
}

/* The formal a bare name is, outside nested functions; NO_FORMAL else. */
static int own_formal(SEXP x, const quote_walk *w)
{
    if (TYPEOF(x) != SYMSXP || w->shadowed != nullptr)
        return NO_FORMAL;
    return formal_index(x, w);
}

/* eval(substitute(code), envir = con, ...): con binds names for code. */
static void note_eval_mask(SEXP e, quote_walk *w)
{
    SEXP what = CDR(e) == R_NilValue ? R_NilValue : CADR(e);
    if (TYPEOF(what) != LANGSXP || CAR(what) != s_substitute || Rf_length(what) != 2)
        return;
    int code = own_formal(CADR(what), w);
    SEXP envir = R_NilValue;
    int pos = 0;
    for (SEXP a = CDR(e); a != R_NilValue; a = CDR(a)) {
        pos += TAG(a) == R_NilValue;
        if (TAG(a) == s_envir || (TAG(a) == R_NilValue && pos == 2)) {
            envir = CAR(a);
            break;
        }
    }
    int mask = own_formal(envir, w);
    int n = formal_count(w->formals);
    if (code != NO_FORMAL && mask != NO_FORMAL && mask != code)
        w->use[n + code] = (Rbyte) (mask + 1);
}

/* attach(), also reached as get("attach", ...)(...). */
static bool is_attach(SEXP head, SEXP fun)
{
    if (is_base_function(fun, s_attach))
        return true;
    while (TYPEOF(head) == LANGSXP && CAR(head) == syms.paren && Rf_length(head) == 2)
        head = CADR(head);
    return TYPEOF(head) == LANGSXP && CAR(head) == s_get && CDR(head) != R_NilValue &&
           TYPEOF(CADR(head)) == STRSXP && XLENGTH(CADR(head)) == 1 &&
           Rf_installTrChar(STRING_ELT(CADR(head), 0)) == s_attach;
}

static void note_attached(SEXP e, quote_walk *w)
{
    int k = CDR(e) == R_NilValue ? NO_FORMAL : own_formal(CADR(e), w);
    if (k != NO_FORMAL)
        w->attached = k;
}

static void walk_call(SEXP e, quote_walk *w, walk_mode mode)
{
    SEXP head = CAR(e);
    if (mode == CAPTURED) {
        for (SEXP c = e; c != R_NilValue; c = CDR(c))
            if (CAR(c) == R_DotsSymbol) {
                if (w->dots != NO_FORMAL && !is_shadowed(R_DotsSymbol, w->shadowed))
                    w->use[w->dots] |= USE_CAPTURED;
            } else {
                walk(CAR(c), w, CAPTURED);
            }
        return;
    }
    if (head == syms.function) {
        walk_nested_function(e, w);
        return;
    }
    if (is_embrace(e)) {
        mark(CADR(CADR(e)), USE_CAPTURED, w);
        return;
    }
    if ((head == syms.assign || head == syms.assign_eq || head == syms.super_assign) &&
        Rf_length(e) == 3) {
        walk_assign(e, w);
        return;
    }
    if ((head == R_DollarSymbol || head == R_AtsignSymbol) && Rf_length(e) == 3) {
        walk(CADR(e), w, mode);   /* the name after it (match.call()$...) is no code */
        return;
    }
    /* a formal called (FUN(x)) is forced, and is whatever the caller gave,
     * not the function its name reaches */
    bool formal_head = TYPEOF(head) == SYMSXP &&
                       (is_shadowed(head, w->shadowed) || formal_index(head, w) != NO_FORMAL);
    if (formal_head)
        mark(head, USE_FORCED, w);
    SEXP fun = formal_head ? R_NilValue : reached_head(head, w->env);
    if (TYPEOF(head) == LANGSXP && fun == R_NilValue)
        walk(head, w, EVALUATED);
    if (is_attach(head, fun))
        note_attached(e, w);
    if (fun == R_NilValue) {
        walk_args(fun, e, w, mode);
        return;
    }
    if (is_base_function(fun, s_quote) || is_base_function(fun, s_bquote) ||
        is_base_function(fun, s_tilde) || is_base_function(fun, s_expression) ||
        is_base_function(fun, s_missing))
        return;
    if (is_base_function(fun, s_eval))
        note_eval_mask(e, w);
    if (is_base_function(fun, s_substitute)) {
        if (Rf_length(e) == 2)
            walk(CADR(e), w, CAPTURED);
        else
            walk_list(CDDR(e), w, EVALUATED);
        return;
    }
    if ((is_base_function(fun, s_match_call) || is_base_function(fun, s_sys_call)) &&
        reads_own_call(e, fun)) {
        mark_all(w, USE_CAPTURED);
        walk_list(CDR(e), w, EVALUATED);
        return;
    }
    if (is_base_function(fun, s_dots_elt)) {
        mark(R_DotsSymbol, USE_FORCED, w);   /* ...elt(i) forces the i-th */
        walk_list(CDR(e), w, EVALUATED);
        return;
    }
    if (is_rlang_capture(fun)) {
        walk_args(R_NilValue, e, w, CAPTURED);
        return;
    }
    if (is_base_function(fun, s_use_method)) {
        if (CDR(e) != R_NilValue && TYPEOF(CADR(e)) == STRSXP && XLENGTH(CADR(e)) == 1)
            w->generic = Rf_installTrChar(STRING_ELT(CADR(e), 0));
        if (w->formals != R_NilValue && TAG(w->formals) != R_DotsSymbol)
            w->use[0] |= USE_FORCED;   /* the object it dispatches on */
        walk_list(CDR(e), w, EVALUATED);
        return;
    }
    if (is_native_call(fun))
        for (SEXP c = CDR(e); c != R_NilValue; c = CDR(c))
            if (TYPEOF(CAR(c)) == LANGSXP && CDR(CAR(c)) == R_NilValue &&
                is_base_function(reached_head(CAR(CAR(c)), w->env), s_environment))
                w->native_frame = true;
    /* An argument given to another function is forced there sooner or
     * later, as far as this function's own formals go (a bare x passed on
     * to one that quotes it gives it the name x, not x's code); only `...`
     * passed on keeps the caller's code, so only then is the callee
     * read. */
    walk_args(fun, e, w, mode);
}

static void walk(SEXP e, quote_walk *w, walk_mode mode)
{
    check_stack();
    switch (TYPEOF(e)) {
    case SYMSXP:
        if (e == R_MissingArg || e == R_DotsSymbol)
            break;
        if (is_ddsym(e)) {
            if (mode == EVALUATED)
                mark(R_DotsSymbol, USE_FORCED, w);
            break;
        }
        mark(e, mode == EVALUATED ? USE_FORCED : USE_CAPTURED, w);
        break;
    case LANGSXP:
        walk_call(e, w, mode);
        break;
    case LISTSXP:
        walk_list(e, w, mode);
        break;
    default:
        break;
    }
}

/* A generic quotes what any of its methods quotes: a formal of the same
 * name, else its `...`, which passes the rest on. */
enum { MAX_METHODS = 64 };

static void add_method_uses(SEXP method, quote_walk *w)
{
    if (TYPEOF(method) != CLOSXP)
        return;
    SEXP uses = PROTECT(function_uses(method));
    int k = 0;
    for (SEXP f = R_ClosureFormals(method); f != R_NilValue && k < uses_count(uses);
         f = CDR(f), k++) {
        if (!is_quoted_use(RAW(uses)[k]))
            continue;
        int at = formal_index(TAG(f), w);
        if (at == NO_FORMAL)
            at = w->dots;
        if (at != NO_FORMAL && !(w->use[at] & USE_FORCED))
            w->use[at] |= USE_CAPTURED;
    }
    UNPROTECT(1);
}

static void add_methods_in(SEXP env, const char *prefix, quote_walk *w, int *seen)
{
    if (!Rf_isEnvironment(env))
        return;
    SEXP names = PROTECT(R_lsInternal3(env, TRUE, FALSE));
    size_t len = strlen(prefix);
    for (R_xlen_t i = 0; i < XLENGTH(names) && *seen < MAX_METHODS; i++) {
        const char *n = R_CHAR(STRING_ELT(names, i));
        if (strncmp(n, prefix, len) != 0 || n[len] == '\0')
            continue;
        SEXP v = binding_value(Rf_install(n), env);
        if (TYPEOF(v) == CLOSXP) {
            (*seen)++;
            add_method_uses(v, w);
        }
    }
    UNPROTECT(1);
}

static void add_methods(SEXP fun, quote_walk *w)
{
    const char *prefix = R_CHAR(PRINTNAME(suffixed_symbol(w->generic, ".")));
    SEXP env = R_ClosureEnv(fun);
    int seen = 0;
    add_methods_in(binding_value(s_s3_table, env), prefix, w, &seen);
    add_methods_in(env, prefix, w, &seen);
}

/* The name a generic dispatches on: the g of a body UseMethod("g"). */
static SEXP dispatched_name(SEXP fun)
{
    SEXP body = R_ClosureExpr(fun);
    if (TYPEOF(body) == LANGSXP && CAR(body) == syms.brace && Rf_length(body) == 2)
        body = CADR(body);
    if (TYPEOF(body) != LANGSXP || CAR(body) != s_use_method || CDR(body) == R_NilValue ||
        TYPEOF(CADR(body)) != STRSXP || XLENGTH(CADR(body)) != 1)
        return R_NilValue;
    return Rf_installTrChar(STRING_ELT(CADR(body), 0));
}

/* g.default of a generic g, from the generic's namespace or its table of
 * registered methods; R_NilValue for none. */
static SEXP default_method(SEXP fun)
{
    SEXP g = dispatched_name(fun);
    if (g == R_NilValue)
        return R_NilValue;
    SEXP sym = suffixed_symbol(g, ".default");
    SEXP env = R_ClosureEnv(fun);
    SEXP v = binding_value(sym, env);
    if (TYPEOF(v) != CLOSXP) {
        SEXP table = binding_value(s_s3_table, env);
        if (Rf_isEnvironment(table))
            v = binding_value(sym, table);
    }
    return TYPEOF(v) == CLOSXP ? v : R_NilValue;
}

/* The formals of a function whose matched call is sent on to another are
 * what that one makes of the arguments of the same names: a generic's are
 * its default method's. */
static void add_forwarded_uses(quote_walk *w)
{
    SEXP to = w->forward;
    if (TYPEOF(to) != CLOSXP)
        return;
    SEXP uses = PROTECT(function_uses(to));
    SEXP formals = R_ClosureFormals(to);
    SEXP def = default_method(to);
    if (TYPEOF(def) == CLOSXP) {
        UNPROTECT(1);
        uses = PROTECT(function_uses(def));
        formals = R_ClosureFormals(def);
    }
    int k = 0;
    for (SEXP f = formals; f != R_NilValue && k < uses_count(uses); f = CDR(f), k++) {
        if (TAG(f) == R_DotsSymbol)
            continue;
        int at = formal_index(TAG(f), w);
        if (at != NO_FORMAL && (RAW(uses)[k] & USE_FORCED) && !is_quoted_use(RAW(uses)[k]))
            w->use[at] |= USE_FORCED;
    }
    UNPROTECT(1);
}

/* What fun does with each of its formals, one byte per formal. */
static SEXP function_uses(SEXP fun)
{
    SEXP uses = cached_uses(fun);
    if (uses != R_NilValue)
        return uses;
    SEXP formals = R_ClosureFormals(fun);
    int n = formal_count(formals);
    uses = PROTECT(Rf_allocVector(RAWSXP, 2 * (R_xlen_t) n));
    memset(RAW(uses), 0, 2 * (size_t) n);
    keep_uses(fun, uses);   /* a function that reaches itself sees no uses */
    quote_walk w = { formals, RAW(uses), NO_FORMAL, R_ClosureEnv(fun), nullptr,
                     R_NilValue, R_NilValue, NO_FORMAL, false };
    int i = 0;
    for (SEXP f = formals; f != R_NilValue; f = CDR(f), i++)
        if (TAG(f) == R_DotsSymbol)
            w.dots = i;
    SEXP body = PROTECT(R_ClosureExpr(fun));
    for (SEXP f = formals; f != R_NilValue; f = CDR(f))
        if (CAR(f) != R_MissingArg)
            walk(CAR(f), &w, EVALUATED);
    walk(body, &w, EVALUATED);
    if (w.generic != R_NilValue)
        add_methods(fun, &w);
    if (w.forward != R_NilValue)
        add_forwarded_uses(&w);
    if (w.attached != NO_FORMAL)
        for (int k = 0; k < n; k++)   /* the code that runs with it attached */
            if (k != w.attached && k != w.dots && (w.use[k] & USE_FORCED) && !w.use[n + k])
                w.use[n + k] = (Rbyte) (w.attached + 1);
    if (w.native_frame && w.dots != NO_FORMAL && !(w.use[w.dots] & USE_FORCED))
        w.use[w.dots] |= USE_CAPTURED;   /* its native code reads `...` */
    UNPROTECT(2);
    return uses;
}

/* The names a literal list(a = ..., b = ...) or c(a = ...) binds; none for
 * anything else. */
static name_set *literal_names(SEXP x)
{
    if (TYPEOF(x) != LANGSXP || (CAR(x) != s_list && CAR(x) != s_c))
        return nullptr;
    name_set *names = make_name_set(nullptr);
    for (SEXP a = CDR(x); a != R_NilValue; a = CDR(a)) {
        if (TAG(a) == R_NilValue || CAR(a) == R_DotsSymbol)
            return nullptr;
        name_set_add(names, TAG(a));
    }
    return names;
}

static SEXP arg_for(int formal, SEXP call, const int *to, int nargs)
{
    int a = 0;
    for (SEXP c = CDR(call); c != R_NilValue && a < nargs; c = CDR(c), a++)
        if (to[a] == formal)
            return c;
    return R_NilValue;
}

bool find_quoted_args(SEXP def, SEXP call, name_set *quoted, const bound_arg **bound)
{
    *bound = nullptr;
    if (TYPEOF(def) != CLOSXP || TYPEOF(call) != LANGSXP)
        return false;
    SEXP uses = PROTECT(function_uses(def));
    R_xlen_t n = uses_count(uses);
    bool any = false;
    for (R_xlen_t k = 0; k < n; k++)
        any = any || is_quoted_use(RAW(uses)[k]) || RAW(uses)[n + k];
    int nargs = Rf_length(CDR(call));
    int *to = (int *) R_alloc((size_t) nargs + 1, sizeof(int));
    bool added = false;
    if (any && match_args(R_ClosureFormals(def), CDR(call), to, nargs)) {
        int a = 0;
        for (SEXP c = CDR(call); c != R_NilValue; c = CDR(c), a++) {
            int k = to[a];
            if (k == NO_FORMAL || k >= n)
                continue;
            int mask = RAW(uses)[n + k] - 1;
            SEXP by = mask >= 0 ? arg_for(mask, call, to, nargs) : R_NilValue;
            name_set *names = by != R_NilValue ? literal_names(CAR(by)) : nullptr;
            if (names != nullptr) {
                /* the names it binds are known: the rest are the caller's */
                bound_arg *b = (bound_arg *) R_alloc(1, sizeof(bound_arg));
                *b = { c, names, *bound };
                *bound = b;
                added = true;
            } else if (is_quoted_use(RAW(uses)[k]) || mask >= 0) {
                added = name_set_add(quoted, c) || added;
            }
        }
    }
    UNPROTECT(1);
    return added;
}

void init_quoting(void)
{
    s_substitute = Rf_install("substitute");
    s_quote = Rf_install("quote");
    s_bquote = Rf_install("bquote");
    s_tilde = Rf_install("~");
    s_expression = Rf_install("expression");
    s_missing = Rf_install("missing");
    s_match_call = Rf_install("match.call");
    s_sys_call = Rf_install("sys.call");
    s_use_method = Rf_install("UseMethod");
    s_dots_elt = Rf_install("...elt");
    s_environment = Rf_install("environment");
    s_dot_call = Rf_install(".Call");
    s_dot_external = Rf_install(".External");
    s_dot_external2 = Rf_install(".External2");
    s_call_arg = Rf_install("call");
    s_rlang = Rf_install("rlang");
    s_s3_table = Rf_install(".__S3MethodsTable__.");
    s_is_loaded = Rf_install("isNamespaceLoaded");
    s_base = Rf_install("base");
    s_as_name = Rf_install("as.name");
    s_as_symbol = Rf_install("as.symbol");
    s_eval = Rf_install("eval");
    s_envir = Rf_install("envir");
    s_attach = Rf_install("attach");
    s_get = Rf_install("get");
    s_list = Rf_install("list");
    s_c = Rf_install("c");

    for (size_t i = 0; i < sizeof rlang_capture / sizeof rlang_capture[0]; i++)
        rlang_capture[i] = Rf_install(rlang_capture_names[i]);
    cache = (quote_cache *) calloc(1, sizeof(quote_cache));
    if (cache == nullptr)
        Rf_error("tavik: cannot allocate the table of quoted arguments");
    cache->keep = Rf_allocVector(VECSXP, 2 * CACHE_CAPACITY);
    R_PreserveObject(cache->keep);
    begin_quoting_generation();
}
