/* What the note records add to the compiler's notes, only while a note
 * handler takes them: how a function uses its names.  One walk over a
 * function's code finds every name it assigns (also where the compiler's
 * own walk does not look: inside the target of a complex assignment, or
 * given as a string to assign()), every name it reads (anywhere, nested
 * functions and quoted code included), and whether it reaches its frame
 * by other means (eval, get, environment()) or fills it with names no walk
 * can know (load, attach).  From that come the unused variables and
 * arguments, and the names that are defined after all. */
#include <cstring>
#include "usage.h"
#include <R_ext/Parse.h>
#include "analysis.h"
#include "context.h"
#include "diagnostics.h"
#include "names.h"
#include "quoting.h"
#include "session.h"

/* What a call of these names does to the frame of its caller: reads any
 * of its variables, reads its arguments, or defines names. */
/* These read frames from C code, which no reading of R code can tell;
 * each reads the frame of the code that calls it (get() and eval() also
 * those around it), unless given another. */
static constexpr const char *frame_reader_names[] = {
    "environment", "sys.frame", "sys.frames", "get", "get0", "mget",
    "exists", "dynGet", "ls", "objects", "eval", "evalq", "browser", "UseMethod",
    "NextMethod", "standardGeneric", "callNextMethod", "current_env"
};
/* These reach every argument of the call of the function they are in. */
static constexpr const char *args_reader_names[] = {
    "sys.call", "match.call", "Recall", "nargs"
};
/* These define in a frame names no reading of the code can know: what a
 * file or a list holds. */
static constexpr const char *frame_filler_names[] = {
    "load", "attach", "list2env", "sys.source", "source", "data"
};
/* The language's own: their arguments are code not run where they stand
 * (primitives and specials, whose code cannot be read). */
static constexpr const char *quoting_names[] = {
    "quote", "bquote", "expression", "~", "local", "function", "substitute"
};
/* eval(e, envir) with one of these as envir reads another frame. */
static constexpr const char *other_frame_names[] = {
    "parent.frame", "globalenv", "topenv", "baseenv", "emptyenv", "new.env",
    "asNamespace", "getNamespace", "as.environment"
};
static SEXP other_frames[sizeof other_frame_names / sizeof other_frame_names[0]];
static SEXP envir_sym, dot_env_sym, environment_sym, get_sym, get0_sym, mget_sym,
    exists_sym, dynget_sym, ls_sym, objects_sym, pos_sym, open_sym, close_sym, substitute_sym,
    platform_sym, os_type_sym, gui_sym, pkg_type_sym, and1_sym, and2_sym, eq_sym, ne_sym,
    tilde_sym, on_exit_sym, switch_sym, dollar_sym, at_sym;

/* These define the name given as a string (internals). */
static constexpr const char *definer_names[] = {
    "assign", "delayedAssign", "makeActiveBinding"
};
void init_usage(void)
{
    for (size_t i = 0; i < sizeof other_frames / sizeof other_frames[0]; i++)
        other_frames[i] = Rf_install(other_frame_names[i]);
    envir_sym = Rf_install("envir");
    dot_env_sym = Rf_install(".env");
    environment_sym = Rf_install("environment");
    get_sym = Rf_install("get");
    get0_sym = Rf_install("get0");
    mget_sym = Rf_install("mget");
    exists_sym = Rf_install("exists");
    dynget_sym = Rf_install("dynGet");
    ls_sym = Rf_install("ls");
    objects_sym = Rf_install("objects");
    pos_sym = Rf_install("pos");
    substitute_sym = Rf_install("substitute");
    platform_sym = Rf_install(".Platform");
    os_type_sym = Rf_install("OS.type");
    gui_sym = Rf_install("GUI");
    pkg_type_sym = Rf_install("pkgType");
    and1_sym = Rf_install("&");
    and2_sym = Rf_install("&&");
    eq_sym = Rf_install("==");
    ne_sym = Rf_install("!=");
    open_sym = Rf_install(".open");
    close_sym = Rf_install(".close");
    tilde_sym = Rf_install("~");
    on_exit_sym = Rf_install("on.exit");
    switch_sym = Rf_install("switch");
    dollar_sym = R_DollarSymbol;
    at_sym = R_AtsignSymbol;
    set_name_flag(frame_reader_names,
                  (int) (sizeof frame_reader_names / sizeof frame_reader_names[0]),
                  NAME_FRAME_READER);
    set_name_flag(args_reader_names,
                  (int) (sizeof args_reader_names / sizeof args_reader_names[0]),
                  NAME_ARGS_READER);
    set_name_flag(frame_filler_names,
                  (int) (sizeof frame_filler_names / sizeof frame_filler_names[0]),
                  NAME_FRAME_FILLER);
    set_name_flag(quoting_names, (int) (sizeof quoting_names / sizeof quoting_names[0]),
                  NAME_QUOTING);
    set_name_flag(definer_names, (int) (sizeof definer_names / sizeof definer_names[0]),
                  NAME_DEFINER);
}

struct usage_walk {
    name_set *reads;
    name_set *modified;     /* changed in place (x[i] <- v), maybe not read */
    name_set *assigned;
    name_set *statements;   /* assignments whose value nothing takes */
    name_set *returned;     /* assignments whose value the function returns */
    name_set *platform;     /* locals that hold a test of the platform */
    platform_local *platform_values;   /* and those that hold a field of it */
    const char *open;       /* the delimiters of string templates */
    const char *close;
    bool reads_frame;
    bool reads_args;
    bool fills_frame;
};

/* The name a call's function position gives: f, or f of pkg::f. */
static SEXP head_name(SEXP head)
{
    if (TYPEOF(head) == SYMSXP)
        return head;
    if (TYPEOF(head) == LANGSXP && (CAR(head) == syms.double_colon ||
                                    CAR(head) == syms.triple_colon) &&
        Rf_length(head) == 3 && TYPEOF(CADDR(head)) == SYMSXP)
        return CADDR(head);
    return R_NilValue;
}

static SEXP name_of_target(SEXP target)
{
    if (TYPEOF(target) == SYMSXP)
        return target;
    if (TYPEOF(target) == STRSXP && XLENGTH(target) == 1 &&
        STRING_ELT(target, 0) != NA_STRING)
        return Rf_installTrChar(STRING_ELT(target, 0));
    return R_NilValue;
}

/* Whether something takes the value of the code walked. */
enum value_use { VALUE_TAKEN, VALUE_DROPPED, VALUE_RETURNED };
/* Nested code is inside a nested function or quoted, where an assignment
 * is not one of this function's. */
enum code_place { OWN_CODE, NESTED_CODE };

static void walk(SEXP e, usage_walk *w, value_use use, code_place place);

/* rlang's .env pronoun, also as rlang::.env. */
static bool is_dot_env(SEXP x)
{
    return x == dot_env_sym || (TYPEOF(x) == LANGSXP && Rf_length(x) == 3 &&
                                (CAR(x) == syms.double_colon || CAR(x) == syms.triple_colon) &&
                                CADDR(x) == dot_env_sym);
}

/* x$name reads x, not a variable name; rlang's .env$name reads name. */
static bool is_field_call(SEXP e, SEXP head, int n)
{
    return (head == R_DollarSymbol || head == R_AtsignSymbol) && n == 3 &&
           TYPEOF(CADDR(e)) == SYMSXP && !is_dot_env(CADR(e));
}

static void walk_args(SEXP args, usage_walk *w, code_place place)
{
    for (SEXP a = args; TYPEOF(a) == LISTSXP || TYPEOF(a) == LANGSXP; a = CDR(a))
        walk(CAR(a), w, VALUE_TAKEN, place);
}

/* ------------------------------------------------------------------ */
/* String templates                                                     */

/* A string template ("The answer is {x}.", glue's and cli's) reads the
 * names of the code between its delimiters ({ and }, or the .open and
 * .close of the call it is given to); a doubled opening delimiter is
 * plain text.  Text that does not parse as code reads nothing, but may
 * hold templates of its own: cli's markup {.arg name} is text, while
 * {.val {x}} reads x; {?s} is cli's plural, no code. */
enum { MAX_TEMPLATE_DEPTH = 4 };

static void walk_template(const char *s, size_t len, usage_walk *w, int depth);

/* The parser, whose errors (a bad escape in a string) count as text that
 * does not parse. */
struct parse_job { SEXP text; ParseStatus status; };

static SEXP parse_body(void *data)
{
    parse_job *j = (parse_job *) data;
    return R_ParseVector(j->text, -1, &j->status, R_NilValue);
}

static SEXP parse_failed(SEXP, void *data)
{
    ((parse_job *) data)->status = PARSE_ERROR;
    return R_NilValue;
}

/* The code of len bytes of UTF-8 text. */
static SEXP parse_quietly(const char *code, size_t len, ParseStatus *status)
{
    SEXP text = PROTECT(Rf_allocVector(STRSXP, 1));
    SET_STRING_ELT(text, 0, Rf_mkCharLenCE(code, (int) len, CE_UTF8));
    parse_job j = { text, PARSE_ERROR };
    SEXP exprs = R_tryCatchError(parse_body, &j, parse_failed, &j);
    *status = j.status;
    UNPROTECT(1);
    return exprs;
}

static void walk_template_code(const char *code, size_t len, usage_walk *w, int depth)
{
    if (len == 0 || code[0] == '?')
        return;
    ParseStatus status;
    SEXP exprs = PROTECT(parse_quietly(code, len, &status));
    if (status == PARSE_OK) {
        for (R_xlen_t i = 0; i < XLENGTH(exprs); i++)
            walk(VECTOR_ELT(exprs, i), w, VALUE_TAKEN, NESTED_CODE);
    } else if (depth < MAX_TEMPLATE_DEPTH) {
        walk_template(code, len, w, depth + 1);
    }
    UNPROTECT(1);
}

static void walk_template(const char *s, size_t len, usage_walk *w, int depth)
{
    size_t no = strlen(w->open), nc = strlen(w->close);
    const char *end = s + len;
    for (const char *p = s; p + no <= end;) {
        if (strncmp(p, w->open, no) != 0) {
            p++;
            continue;
        }
        if (p + 2 * no <= end && strncmp(p + no, w->open, no) == 0) {
            p += 2 * no;   /* an escaped delimiter */
            continue;
        }
        const char *code = p + no;
        int nesting = 1;
        const char *q = code;
        for (; q + nc <= end; q++) {
            if (strncmp(q, w->close, nc) == 0 && --nesting == 0)
                break;
            if (strncmp(q, w->open, no) == 0)
                nesting++;
        }
        if (nesting != 0 || q + nc > end)
            return;   /* not closed: glue fails on it, and reads nothing */
        walk_template_code(code, (size_t) (q - code), w, depth);
        p = q + nc;
    }
}

static bool parses_as_formula(SEXP exprs)
{
    return XLENGTH(exprs) == 1 && TYPEOF(VECTOR_ELT(exprs, 0)) == LANGSXP &&
           CAR(VECTOR_ELT(exprs, 0)) == tilde_sym;
}

/* "y ~ x[, j]" is a formula made from text (as.formula(), reformulate()),
 * which reads its names where it is evaluated. */
static void walk_formula_text(const char *t, usage_walk *w)
{
    ParseStatus status;
    SEXP exprs = PROTECT(parse_quietly(t, strlen(t), &status));
    if (status == PARSE_OK && parses_as_formula(exprs))
        walk_args(CDR(VECTOR_ELT(exprs, 0)), w, NESTED_CODE);
    UNPROTECT(1);
}

static void walk_string(SEXP s, usage_walk *w)
{
    for (R_xlen_t i = 0; i < XLENGTH(s); i++) {
        SEXP c = STRING_ELT(s, i);
        if (c != NA_STRING && strchr(R_CHAR(c), '~') != nullptr)
            walk_formula_text(Rf_translateCharUTF8(c), w);
        if (c != NA_STRING && strstr(R_CHAR(c), w->open) != nullptr) {
            const char *t = Rf_translateCharUTF8(c);
            walk_template(t, strlen(t), w, 0);
        }
    }
}

/* A call given .open and .close as strings takes templates with them. */
static bool template_delimiters(SEXP call, const char **open, const char **close)
{
    *open = *close = nullptr;
    for (SEXP a = CDR(call); a != R_NilValue; a = CDR(a)) {
        SEXP v = CAR(a);
        if (TYPEOF(v) != STRSXP || XLENGTH(v) != 1 || STRING_ELT(v, 0) == NA_STRING ||
            *R_CHAR(STRING_ELT(v, 0)) == '\0')
            continue;
        if (TAG(a) == open_sym)
            *open = Rf_translateCharUTF8(STRING_ELT(v, 0));
        else if (TAG(a) == close_sym)
            *close = Rf_translateCharUTF8(STRING_ELT(v, 0));
    }
    return *open != nullptr && *close != nullptr;
}

/* f(x) <- v calls `f<-`. */
static void read_replacement_functions(SEXP target, usage_walk *w)
{
    for (SEXP t = target; TYPEOF(t) == LANGSXP; t = CADR(t)) {
        SEXP f = head_name(CAR(t));
        if (TYPEOF(f) != SYMSXP)
            continue;
        name_set_add(w->reads, suffixed_symbol(f, "<-"));
    }
}

/* A complex target: its functions and indices are read; its variable is
 * changed in place, and counts as read only where it may be a reference
 * (an environment changed through $, [[ or @ is seen by others). */
static void walk_target(SEXP target, usage_walk *w, code_place place)
{
    SEXP t = target;
    SEXP level = R_NilValue;
    for (; TYPEOF(t) == LANGSXP; t = CADR(t)) {
        level = t;
        walk(CAR(t), w, VALUE_TAKEN, place);
        if (!is_field_call(t, CAR(t), Rf_length(t)))
            walk_args(CDDR(t), w, place);
    }
    SEXP first = CAR(level);
    if (TYPEOF(t) == SYMSXP && first != R_DollarSymbol && first != R_Bracket2Symbol &&
        first != R_AtsignSymbol)
        name_set_add(w->modified, t);
    else
        walk(t, w, VALUE_TAKEN, place);
    read_replacement_functions(target, w);
}

/* ------------------------------------------------------------------ */
/* Code for another platform                                            */

/* .Platform$OS.type, $GUI or $pkgType, also as a local that holds it
 * (type2 <- .Platform$pkgType). */
static SEXP platform_field(SEXP x, const cmp_ctx *ctx)
{
    if (TYPEOF(x) == LANGSXP && CAR(x) == R_DollarSymbol && Rf_length(x) == 3 &&
        CADR(x) == platform_sym &&
        (CADDR(x) == os_type_sym || CADDR(x) == gui_sym || CADDR(x) == pkg_type_sym))
        return CADDR(x);
    if (TYPEOF(x) == SYMSXP && ctx != nullptr)
        for (const note_scope *s = ctx->scope; s != nullptr; s = s->up)
            for (const platform_local *l = s->platform_values; l != nullptr; l = l->next)
                if (l->name == x)
                    return l->field;
    return R_NilValue;
}

static bool is_this_platform(SEXP field, SEXP value)
{
    SEXP platform = read_binding(platform_sym, R_BaseEnv);
    if (TYPEOF(platform) != VECSXP)
        return true;
    SEXP names = Rf_getAttrib(platform, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(platform); i++)
        if (Rf_installTrChar(STRING_ELT(names, i)) == field) {
            SEXP v = VECTOR_ELT(platform, i);
            return TYPEOF(v) == STRSXP && XLENGTH(v) == 1 &&
                   strcmp(R_CHAR(STRING_ELT(v, 0)), R_CHAR(STRING_ELT(value, 0))) == 0;
        }
    return true;
}

/* Whether cond holds only on another platform than this session's:
 * .Platform$OS.type == "windows" on unix (also .Platform$GUI), with !=
 * the other way round, within && or & with anything, or a local of the
 * function that holds such a test (WINDOWS <- .Platform$OS.type ==
 * "windows"). Code for another platform calls what R defines there. */
bool tests_other_platform(SEXP cond, const cmp_ctx *ctx)
{
    check_stack();
    if (TYPEOF(cond) == SYMSXP) {
        for (const note_scope *s = ctx ? ctx->scope : nullptr; s != nullptr; s = s->up)
            if (name_set_has(s->platform, cond))
                return true;
        return false;
    }
    if (TYPEOF(cond) != LANGSXP || Rf_length(cond) != 3)
        return TYPEOF(cond) == LANGSXP && CAR(cond) == syms.paren && Rf_length(cond) == 2 &&
               tests_other_platform(CADR(cond), ctx);
    SEXP op = CAR(cond);
    if (op == and2_sym || op == and1_sym)
        return tests_other_platform(CADR(cond), ctx) || tests_other_platform(CADDR(cond), ctx);
    bool eq = op == eq_sym, ne = op == ne_sym;
    if (!eq && !ne)
        return false;
    SEXP field = platform_field(CADR(cond), ctx), value = CADDR(cond);
    if (field == R_NilValue) {
        field = platform_field(CADDR(cond), ctx);
        value = CADR(cond);
    }
    if (field == R_NilValue || TYPEOF(value) != STRSXP || XLENGTH(value) != 1 ||
        STRING_ELT(value, 0) == NA_STRING)
        return false;
    return eq != is_this_platform(field, value);
}

static void walk_assign(SEXP e, usage_walk *w, value_use use, code_place place)
{
    SEXP target = CADR(e);
    SEXP name = name_of_target(target);
    if (name == R_NilValue) {
        walk_target(target, w, place);
    } else if (place == OWN_CODE && CAR(e) != syms.super_assign) {
        name_set_add(w->assigned, name);
        if (tests_other_platform(CADDR(e), nullptr))
            name_set_add(w->platform, name);
        SEXP field = platform_field(CADDR(e), nullptr);
        if (field != R_NilValue) {
            platform_local *l = cmp_alloc_array<platform_local>(1);
            *l = { name, field, w->platform_values };
            w->platform_values = l;
        }
        if (use == VALUE_DROPPED)
            name_set_add(w->statements, e);
        else if (use == VALUE_RETURNED)
            name_set_add(w->returned, e);
    }
    walk(CADDR(e), w, VALUE_TAKEN, place);
}

static void walk_block(SEXP e, usage_walk *w, value_use use, code_place place)
{
    for (SEXP s = CDR(e); s != R_NilValue; s = CDR(s))
        walk(CAR(s), w, CDR(s) == R_NilValue ? use : VALUE_DROPPED, place);
}

/* The envir argument of eval(e, envir): named, or the second. */
static SEXP envir_argument(SEXP call)
{
    int k = 0;
    for (SEXP a = CDR(call); a != R_NilValue; a = CDR(a)) {
        if (TAG(a) == envir_sym)
            return CAR(a);
        if (TAG(a) == R_NilValue && ++k == 2)
            return CAR(a);
    }
    return R_NilValue;
}

static bool is_own_env_call(SEXP x)
{
    return TYPEOF(x) == LANGSXP && CAR(x) == environment_sym && CDR(x) == R_NilValue;
}

/* Whether a reader is given a frame other than the one it is called in:
 * envir (or pos) named, or the positional argument at which it sits (0
 * for one that takes no frame: dynGet()). */
static bool given_other_frame(SEXP call, int position)
{
    int k = 0;
    for (SEXP a = CDR(call); a != R_NilValue; a = CDR(a)) {
        SEXP tag = TAG(a);
        bool frame = tag == envir_sym || tag == pos_sym ||
                     (tag == R_NilValue && ++k == position);
        if (frame)
            return !is_own_env_call(CAR(a));
    }
    return false;
}

static bool is_name_reader(SEXP name)
{
    return name == get_sym || name == get0_sym || name == mget_sym || name == exists_sym ||
           name == dynget_sym;
}

/* Whether a call of a frame reader reads the frame of the function being
 * walked, in its own code or (place) in a function nested in it.  get("x")
 * reads x, no frame; ls(e) and eval(e, parent.frame()) read other frames;
 * environment() and ls() in a nested function read that function's. */
static bool reads_own_frame(SEXP call, SEXP name, code_place place, usage_walk *w)
{
    if (is_name_reader(name)) {
        SEXP what = CDR(call) == R_NilValue ? R_NilValue : CADR(call);
        if (given_other_frame(call, name == dynget_sym ? 0 : 2))
            return false;
        if (TYPEOF(what) == STRSXP) {
            for (R_xlen_t i = 0; i < XLENGTH(what); i++)
                if (STRING_ELT(what, i) != NA_STRING)
                    name_set_add(w->reads, Rf_installTrChar(STRING_ELT(what, i)));
            return false;
        }
        return true;
    }
    if (name == syms.eval || name == syms.evalq) {
        SEXP envir = envir_argument(call);
        if (TYPEOF(envir) == LANGSXP)
            for (SEXP f : other_frames)
                if (head_name(CAR(envir)) == f)
                    return false;
        return true;
    }
    if (place != OWN_CODE)
        return false;
    if (name == environment_sym)
        return CDR(call) == R_NilValue;
    if (name == ls_sym || name == objects_sym)
        return CDR(call) == R_NilValue || !given_other_frame(call, 1);
    return true;
}

static void walk_call(SEXP e, usage_walk *w, value_use use, code_place place)
{
    SEXP head = CAR(e);
    SEXP name = head_name(head);
    walk(head, w, VALUE_TAKEN, place);
    if (name_has_flag(name, NAME_FRAME_READER) && reads_own_frame(e, name, place, w))
        w->reads_frame = true;
    if (place == OWN_CODE && name_has_flag(name, NAME_ARGS_READER))
        w->reads_args = true;
    if (place == OWN_CODE && name_has_flag(name, NAME_FRAME_FILLER))
        w->fills_frame = true;
    int n = Rf_length(e);
    if (is_field_call(e, head, n)) {
        walk(CADR(e), w, VALUE_TAKEN, place);
    } else if ((head == syms.assign || head == syms.assign_eq || head == syms.super_assign) &&
        n == 3) {
        walk_assign(e, w, use, place);
    } else if (head == syms.for_ && n == 4) {
        SEXP var = name_of_target(CADR(e));
        if (place == OWN_CODE && var != R_NilValue)
            name_set_add(w->assigned, var);
        walk(CADDR(e), w, VALUE_TAKEN, place);
        walk(CADDDR(e), w, VALUE_DROPPED, place);
    } else if (head == syms.brace) {
        walk_block(e, w, use, place);
    } else if (head == syms.if_ && n >= 3) {
        walk(CADR(e), w, VALUE_TAKEN, place);
        for (SEXP b = CDDR(e); b != R_NilValue; b = CDR(b))
            walk(CAR(b), w, use, place);
    } else if ((head == syms.while_ && n == 3) || (head == syms.repeat_ && n == 2)) {
        if (head == syms.while_)
            walk(CADR(e), w, VALUE_TAKEN, place);
        walk(CAR(Rf_nthcdr(e, n - 1)), w, VALUE_DROPPED, place);
    } else if (name_has_flag(name, NAME_QUOTING)) {
        walk_args(CDR(e), w, NESTED_CODE);
    } else if (head == R_Bracket2Symbol && n == 3 && is_dot_env(CADR(e)) &&
               TYPEOF(CADDR(e)) == STRSXP && XLENGTH(CADDR(e)) == 1) {
        name_set_add(w->reads, Rf_installTrChar(STRING_ELT(CADDR(e), 0)));   /* .env[["x"]] */
    } else {
        const char *open, *close;
        const char *saved_open = w->open, *saved_close = w->close;
        if (template_delimiters(e, &open, &close)) {
            w->open = open;
            w->close = close;
        }
        if (place == OWN_CODE && name_has_flag(name, NAME_DEFINER) && n >= 2) {
            SEXP defined = TYPEOF(CADR(e)) == STRSXP ? name_of_target(CADR(e))
                                                     : R_NilValue;
            if (defined != R_NilValue)
                name_set_add(w->assigned, defined);
        }
        walk_args(CDR(e), w, place);
        w->open = saved_open;
        w->close = saved_close;
    }
}

static void walk(SEXP e, usage_walk *w, value_use use, code_place place)
{
    switch (TYPEOF(e)) {
    case SYMSXP:
        name_set_add(w->reads, e);
        break;
    case STRSXP:
        walk_string(e, w);
        break;
    case LISTSXP:
        check_stack();
        walk_args(e, w, place);
        break;
    case LANGSXP:
        check_stack();
        check_interrupt();
        walk_call(e, w, use, place);
        break;
    default:
        break;
    }
}

static bool is_read(SEXP sym, const usage_walk *w)
{
    return name_set_has(w->reads, sym);
}

static void note_unused_arguments(SEXP formals, SEXP srcref, const usage_walk *w,
                                  const cmp_ctx *ctx)
{
    int k = 0;
    for (SEXP f = formals; f != R_NilValue; f = CDR(f), k++) {
        SEXP sym = TAG(f);
        if (sym == R_DotsSymbol || is_read(sym, w) || name_set_has(w->modified, sym))
            continue;
        char msg[512];
        snprintf(msg, sizeof msg, "argument '%s' is not used", R_CHAR(PRINTNAME(sym)));
        note_site site = { srcref, R_NilValue, sym, R_NilValue, R_NilValue, k };
        report_note_at(NOTE_UNUSED_ARGUMENT, msg, ctx, &site);
    }
}

/* ------------------------------------------------------------------ */
/* Reads of a local before any assignment to it                        */

/* A walk in the order the code runs, keeping the locals that some path
 * has assigned so far: a read of a local that no path has assigned yet,
 * and that nothing outside the function binds either, fails when it
 * runs.  Nested functions and quoted code run later or never, and are
 * not walked; a loop's body may run again, so what it assigns counts as
 * assigned from its start. */
struct order_walk {
    SEXP formals;
    const name_set *locals;
    name_set *assigned;
    name_set *noted;
    SEXP srcref, stmt;
    const cmp_ctx *ctx;
};

static void order(SEXP e, order_walk *o, SEXP parent);

static bool runs_later(SEXP head)
{
    return head == syms.function || head == syms.quote || head == syms.bquote ||
           head == syms.expression || head == tilde_sym || head == on_exit_sym ||
           head == syms.local || head == syms.double_colon || head == syms.triple_colon ||
           head == substitute_sym;
}

/* What e assigns anywhere, nested functions and quoted code left out. */
static void collect_assigned(SEXP e, name_set *out)
{
    if (TYPEOF(e) != LANGSXP)
        return;
    check_stack();
    SEXP head = CAR(e);
    if (runs_later(head))
        return;
    if ((head == syms.assign || head == syms.assign_eq || head == syms.for_) &&
        Rf_length(e) >= 3) {
        SEXP t = CADR(e);
        while (TYPEOF(t) == LANGSXP && CDR(t) != R_NilValue)
            t = CADR(t);
        SEXP name = name_of_target(t);
        if (name != R_NilValue)
            name_set_add(out, name);
    }
    for (SEXP a = CDR(e); a != R_NilValue; a = CDR(a))
        collect_assigned(CAR(a), out);
}

static name_set *copy_names(const name_set *from, const cmp_ctx *ctx)
{
    name_set *c = make_name_set(ctx->cenv->session);
    name_set_add_all(c, from);
    return c;
}


static bool bound_outside(SEXP sym, const cmp_ctx *ctx)
{
    for (const note_scope *s = ctx->scope; s != nullptr; s = s->up)
        if (name_set_has(s->assigned, sym) || s->fills_frame)
            return true;
    const struct cenv *parent = ctx->cenv->parent;
    if (parent != nullptr)
        return find_cenv_var(sym, parent).found;
    for (SEXP e = ctx->cenv->env; e != R_NilValue && e != R_EmptyEnv; e = R_ParentEnv(e))
        if (get_binding_kind(sym, e) != BINDING_NONE)
            return true;
    return false;
}

/* How a variable is read: as a value, or as the target of a complex
 * assignment (x$a <- v), which changes a variable that must exist. */
enum read_kind { READ_VALUE, READ_TARGET };

static void order_read(SEXP sym, order_walk *o, SEXP parent, read_kind kind = READ_VALUE)
{
    bool local = name_set_has(o->locals, sym);
    if ((!local && kind == READ_VALUE) || name_set_has(o->assigned, sym) ||
        name_set_has(o->noted, sym) || tag_index(o->formals, sym) >= 0 ||
        bound_outside(sym, o->ctx) || undefined_note_suppressed(sym, o->ctx))
        return;
    name_set_add(o->noted, sym);
    char msg[512];
    snprintf(msg, sizeof msg,
             local ? "local variable '%s' is used before it is assigned"
                   : "no visible binding for global variable '%s'",
             R_CHAR(PRINTNAME(sym)));
    note_site site = { o->srcref, o->stmt, sym, parent, R_NilValue, SITE_ARG };
    report_note_at(local ? NOTE_USED_BEFORE_ASSIGNMENT : NOTE_UNDEFINED_VARIABLE, msg,
                   o->ctx, &site);
}

static void order_args(SEXP args, order_walk *o, SEXP parent)
{
    for (SEXP a = args; a != R_NilValue; a = CDR(a))
        order(CAR(a), o, parent);
}

static void order_block(SEXP e, order_walk *o)
{
    SEXP refs = Rf_getAttrib(e, syms.srcref);
    SEXP saved_ref = o->srcref, saved_stmt = o->stmt;
    int i = 1;
    for (SEXP s = CDR(e); s != R_NilValue; s = CDR(s), i++) {
        if (TYPEOF(refs) == VECSXP && i < XLENGTH(refs)) {
            o->srcref = VECTOR_ELT(refs, i);
            o->stmt = CAR(s);
        }
        order(CAR(s), o, e);
    }
    o->srcref = saved_ref;
    o->stmt = saved_stmt;
}

/* Branches taken one or another: what any of them assigns is assigned
 * after them. */
static void order_branches(SEXP branches, order_walk *o, SEXP parent)
{
    name_set *before = copy_names(o->assigned, o->ctx);
    name_set *after = copy_names(o->assigned, o->ctx);
    for (SEXP b = branches; b != R_NilValue; b = CDR(b)) {
        o->assigned = copy_names(before, o->ctx);
        order(CAR(b), o, parent);
        name_set_add_all(after, o->assigned);
    }
    o->assigned = after;
}

static void order_assign(SEXP e, order_walk *o)
{
    SEXP target = CADR(e);
    order(CADDR(e), o, e);
    if (CAR(e) == syms.super_assign)
        return;
    SEXP t = target;
    for (; TYPEOF(t) == LANGSXP && CDR(t) != R_NilValue; t = CADR(t))
        if (CAR(t) != dollar_sym && CAR(t) != at_sym)
            order_args(CDDR(t), o, t);
    if (TYPEOF(t) == SYMSXP && t != target)
        order_read(t, o, e, READ_TARGET);   /* x[i] <- v reads x first */
    SEXP name = name_of_target(t);
    if (name != R_NilValue)
        name_set_add(o->assigned, name);
}

static void order_loop(SEXP e, order_walk *o)
{
    SEXP head = CAR(e);
    if (head == syms.for_) {
        order(CADDR(e), o, e);
        SEXP var = name_of_target(CADR(e));
        if (var != R_NilValue)
            name_set_add(o->assigned, var);
    }
    collect_assigned(e, o->assigned);
    if (head == syms.while_)
        order(CADR(e), o, e);
    order(CAR(Rf_nthcdr(e, Rf_length(e) - 1)), o, e);
}

static void order(SEXP e, order_walk *o, SEXP parent)
{
    if (TYPEOF(e) == SYMSXP) {
        if (e != R_MissingArg && e != R_DotsSymbol)
            order_read(e, o, parent);
        return;
    }
    if (TYPEOF(e) != LANGSXP)
        return;
    check_stack();
    SEXP head = CAR(e);
    int n = Rf_length(e);
    if (runs_later(head))
        return;
    if ((head == syms.assign || head == syms.assign_eq || head == syms.super_assign) &&
        n == 3) {
        order_assign(e, o);
    } else if (head == syms.brace) {
        order_block(e, o);
    } else if (head == syms.if_ && n >= 3) {
        order(CADR(e), o, e);
        /* if without else: the branch, or nothing */
        SEXP none = PROTECT(Rf_cons(R_NilValue, R_NilValue));
        SEXP branches = PROTECT(n == 3 ? Rf_cons(CADDR(e), none) : CDDR(e));
        order_branches(branches, o, e);
        UNPROTECT(2);
    } else if ((head == syms.for_ && n == 4) || (head == syms.while_ && n == 3) ||
               (head == syms.repeat_ && n == 2)) {
        order_loop(e, o);
    } else if (head == switch_sym && n >= 2) {
        order(CADR(e), o, e);
        order_branches(CDDR(e), o, e);
    } else {
        if (TYPEOF(head) == LANGSXP)
            order(head, o, e);
        if (head == dollar_sym || head == at_sym) {
            order(CADR(e), o, e);
            return;
        }
        order_args(CDR(e), o, e);
        if (name_has_flag(head_name(head), NAME_DEFINER) && n >= 2 &&
            TYPEOF(CADR(e)) == STRSXP) {
            SEXP defined = name_of_target(CADR(e));
            if (defined != R_NilValue)
                name_set_add(o->assigned, defined);
        }
    }
}

static void note_reads_before_assignment(SEXP formals, SEXP body, SEXP srcref,
                                         const name_set *assigned, const cmp_ctx *ctx)
{
    cmp_session *s = ctx->cenv->session;
    name_set *locals = make_name_set(s);
    for (int i = 0; i < assigned->count; i++)
        if (tag_index(formals, assigned->names[i]) < 0)
            name_set_add(locals, assigned->names[i]);
    SEXP stmt = PROTECT(formals == R_NilValue && srcref != R_NilValue
                            ? body : Rf_lang3(syms.function, formals, body));
    order_walk o = { formals, locals, make_name_set(s), make_name_set(s), srcref, stmt, ctx };
    order(body, &o, R_NilValue);
    UNPROTECT(1);
}

const note_scope *open_note_scope(SEXP formals, SEXP body, SEXP srcref,
                                  scope_kind kind, const cmp_ctx *ctx)
{
    if (!records_on(ctx))
        return ctx->scope;
    cmp_session *s = ctx->cenv->session;
    usage_walk w = { make_name_set(s), make_name_set(s), make_name_set(s),
                     make_name_set(s), make_name_set(s), make_name_set(s), nullptr,
                     "{", "}", false, false, false };
    walk_args(formals, &w, OWN_CODE);
    walk(body, &w, kind == FUNCTION_SCOPE ? VALUE_RETURNED : VALUE_TAKEN, OWN_CODE);
    bool function = kind != TOP_LEVEL_SCOPE;
    note_scope *scope = cmp_alloc_array<note_scope>(1);
    scope->up = ctx->scope;
    scope->assigned = w.assigned;
    scope->fills_frame = w.fills_frame;
    scope->platform = w.platform;
    scope->platform_values = w.platform_values;
    scope->unused = make_name_set(s);
    scope->unused_returned = make_name_set(s);
    if (function && !w.reads_frame) {
        for (int i = 0; i < w.statements->count; i++) {
            SEXP call = w.statements->names[i];
            if (!is_read(name_of_target(CADR(call)), &w))
                name_set_add(scope->unused, call);
        }
        for (int i = 0; i < w.returned->count; i++) {
            SEXP call = w.returned->names[i];
            if (!is_read(name_of_target(CADR(call)), &w))
                name_set_add(scope->unused_returned, call);
        }
        if (!w.reads_args)
            note_unused_arguments(formals, srcref, &w, ctx);
    }
    if (!w.reads_frame && !w.fills_frame)
        note_reads_before_assignment(formals, body, srcref, w.assigned, ctx);
    return scope;
}

/* A call finds a function past bindings of other values, as the
 * compiler's lookup does not: a variable `which` in the global
 * environment does not hide base's which(). A binding whose value is
 * unknown may hold one. */
static bool function_bound_in(SEXP sym, SEXP env)
{
    for (SEXP e = env; e != R_NilValue && e != R_EmptyEnv; e = R_ParentEnv(e)) {
        if (get_binding_kind(sym, e) == BINDING_NONE)
            continue;
        SEXP v = read_binding(sym, e);
        if (v == R_UnboundValue || Rf_isFunction(v))
            return true;
    }
    return false;
}

bool defined_at_run_time(SEXP sym, name_use use, const cmp_ctx *ctx)
{
    bool variable = use == USED_AS_VARIABLE;
    for (const note_scope *s = ctx->scope; s != nullptr; s = s->up)
        if (name_set_has(s->assigned, sym) || (variable && s->fills_frame))
            return true;
    return !variable && function_bound_in(sym, ctx->cenv->env);
}

void note_quoted_args(SEXP def, SEXP call, cmp_ctx *ctx)
{
    if (!records_on(ctx) || def == R_NilValue)
        return;
    name_set *quoted = make_name_set(ctx->cenv->session);
    const bound_arg *bound;
    if (find_quoted_args(def, call, quoted, &bound)) {
        note_place *n = own_note_place(ctx);
        n->quoted = quoted;
        n->bound = bound;
    }
}

note_kind unused_assignment(SEXP call, const cmp_ctx *ctx)
{
    if (ctx->scope == nullptr)
        return NOTE_KIND_COUNT;
    if (name_set_has(ctx->scope->unused, call))
        return NOTE_UNUSED_VARIABLE;
    if (name_set_has(ctx->scope->unused_returned, call))
        return NOTE_UNUSED_LAST_ASSIGNMENT;
    return NOTE_KIND_COUNT;
}
