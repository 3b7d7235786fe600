/* Assignment, complex assignment and the subset/subassignment dispatch.
 *
 * x <- v compiles to SETVAR; an assignment to a call such as
 * names(x)[2] <- v follows R's own rewriting: the value of x is taken into
 * *tmp*, the inner levels are read with their getters, the levels are
 * written back outermost first with their setters (each receiving the new
 * value through `value`), and STARTASSIGN/ENDASSIGN frame the whole.
 * `[`, `[[`, `[<-` and `[[<-` compile around a dispatch instruction whose
 * label is where execution resumes when the engine dispatched to a method.
 *
 * Every R object built here is protected while anything may allocate; an R
 * error may unwind through any of this code.
 */
#include <stdio.h>
#include <string.h>
#include "assign.h"
#include "analysis.h"
#include "codebuf.h"
#include "compiler.h"
#include "context.h"
#include "diagnostics.h"
#include "names.h"
#include "usage.h"


/* ------------------------------------------------------------------ */
/* Opcodes of the four subset forms.                                   */

struct subset_form {
    int fast_start;     /* start of the positional-index shape */
    int one_index;
    int two_indices;
    int n_indices;      /* takes the index count as a second operand */
    int generic_start;
    int generic_dflt;
};

static const subset_form SUBSET_FORM = {
    STARTSUBSET_N_OP, VECSUBSET_OP, MATSUBSET_OP, SUBSET_N_OP,
    STARTSUBSET_OP, DFLTSUBSET_OP};
static const subset_form SUBSET2_FORM = {
    STARTSUBSET2_N_OP, VECSUBSET2_OP, MATSUBSET2_OP, SUBSET2_N_OP,
    STARTSUBSET2_OP, DFLTSUBSET2_OP};
static const subset_form SUBASSIGN_FORM = {
    STARTSUBASSIGN_N_OP, VECSUBASSIGN_OP, MATSUBASSIGN_OP, SUBASSIGN_N_OP,
    STARTSUBASSIGN_OP, DFLTSUBASSIGN_OP};
static const subset_form SUBASSIGN2_FORM = {
    STARTSUBASSIGN2_N_OP, VECSUBASSIGN2_OP, MATSUBASSIGN2_OP,
    SUBASSIGN2_N_OP, STARTSUBASSIGN2_OP, DFLTSUBASSIGN2_OP};

/* The specialised instruction for a call (or place) of this length. */
static int specialised_op(const subset_form *form, int length)
{
    if (length == 3) return form->one_index;
    if (length == 4) return form->two_indices;
    return form->n_indices;
}

/* Named, empty or `...` arguments, or no index at all, need the generic
 * shape, which pushes the arguments as for a builtin call. */
static bool needs_generic_shape(SEXP call)
{
    return any_dots_or_missing(call) || has_names(CDR(call)) ||
           Rf_length(call) < 3;
}

/* Index arguments may be missing: a symbol index is fetched with the
 * missing-tolerant instruction. */
static void cmp_indices(SEXP indices, code_buffer *cb, cmp_ctx *ctx)
{
    for (SEXP a = indices; a != R_NilValue; a = CDR(a))
        cmp(CAR(a), cb, ctx, CMP_MISSING_OK);
}

/* The rest of a fast form once its constant k and label are made: start
 * k L, the indices, the specialised instruction (with the index count when
 * it takes one), and L, where a dispatched call resumes. */
static void emit_fast_form(int start, int op, bool count, int k, int label,
                           SEXP form, code_buffer *cb, cmp_ctx *ctx)
{
    cb_putcode(cb, start, k, label_ref(label));
    cmp_indices(CDDR(form), cb, ctx);
    if (count)
        cb_putcode(cb, op, k, Rf_length(form) - 2);
    else
        cb_putcode(cb, op, k);
    cb_putlabel(cb, label);
}

/* A generic form once its constant k is made: start k L, the arguments
 * after the object pushed as for a builtin call (empty ones allowed), the
 * default instruction, and L. */
static void emit_generic_form(int start, int dflt, int k, SEXP form,
                              code_buffer *cb, cmp_ctx *ctx)
{
    int label = cb_makelabel(cb);
    cb_putcode(cb, start, k, label_ref(label));
    if (Rf_length(form) > 2)
        cmp_builtin_args(CDDR(form), cb, ctx, MISSING_ALLOWED);
    cb_putcode(cb, dflt);
    cb_putlabel(cb, label);
}

/* ------------------------------------------------------------------ */
/* Plain subsets: x[i], x[[i]].                                        */

static bool cmp_subset_dispatch(int start, int op, bool count, SEXP call,
                                code_buffer *cb, cmp_ctx *ctx)
{
    if (needs_generic_shape(call) || CADR(call) == R_MissingArg)
        return false;
    cmp_ctx actx = make_arg_ctx(ctx);
    int k = cb_putconst(cb, call);
    int label = cb_makelabel(cb);
    cmp(CADR(call), cb, &actx);
    emit_fast_form(start, op, count, k, label, call, cb, &actx);
    cmp_tail_return(cb, ctx);
    return true;
}

static bool cmp_dispatch(int start, int dflt, SEXP call, code_buffer *cb,
                         cmp_ctx *ctx)
{
    if (any_dots(call) || Rf_length(call) < 2 || CADR(call) == R_MissingArg)
        return cmp_special(call, cb, ctx);
    cmp_arg(CADR(call), cb, ctx);
    int k = cb_putconst(cb, call);
    emit_generic_form(start, dflt, k, call, cb, ctx);
    cmp_tail_return(cb, ctx);
    return true;
}

static bool inline_subset_form(const subset_form *form, SEXP call,
                               code_buffer *cb, cmp_ctx *ctx)
{
    if (needs_generic_shape(call))
        return cmp_dispatch(form->generic_start, form->generic_dflt, call,
                            cb, ctx);
    int length = Rf_length(call);
    return cmp_subset_dispatch(form->fast_start,
                               specialised_op(form, length), length >= 5,
                               call, cb, ctx);
}

bool inline_subset(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return inline_subset_form(&SUBSET_FORM, call, cb, ctx);
}

bool inline_subset2(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return inline_subset_form(&SUBSET2_FORM, call, cb, ctx);
}

/* ------------------------------------------------------------------ */
/* Getter and setter levels of [ and [[ inside a complex assignment.   */

/* The object is already on the stack under the value; DUP2ND brings it up
 * and SWAP puts the subset back below the value. */
static bool cmp_subset_getter_dispatch(int start, int op, bool count,
                                       SEXP place, code_buffer *cb,
                                       cmp_ctx *ctx)
{
    TAVIK_ASSERT(!needs_generic_shape(place));
    int k = cb_putconst(cb, place);
    int label = cb_makelabel(cb);
    cb_putcode(cb, DUP2ND_OP);
    emit_fast_form(start, op, count, k, label, place, cb, ctx);
    cb_putcode(cb, SWAP_OP);
    return true;
}

static bool cmp_getter_dispatch(int start, int dflt, SEXP place,
                                code_buffer *cb, cmp_ctx *ctx)
{
    if (any_dots(place))
        return false;
    int k = cb_putconst(cb, place);
    cb_putcode(cb, DUP2ND_OP);
    emit_generic_form(start, dflt, k, place, cb, ctx);
    cb_putcode(cb, SWAP_OP);
    return true;
}

static bool subset_getter_form(const subset_form *form, SEXP place,
                               code_buffer *cb, cmp_ctx *ctx)
{
    if (needs_generic_shape(place))
        return cmp_getter_dispatch(form->generic_start, form->generic_dflt,
                                   place, cb, ctx);
    int length = Rf_length(place);
    return cmp_subset_getter_dispatch(form->fast_start,
                                      specialised_op(form, length),
                                      length >= 5, place, cb, ctx);
}

static bool inline_subset_getter(SEXP place, code_buffer *cb, cmp_ctx *ctx)
{
    return subset_getter_form(&SUBSET_FORM, place, cb, ctx);
}

static bool inline_subset2_getter(SEXP place, code_buffer *cb, cmp_ctx *ctx)
{
    return subset_getter_form(&SUBSET2_FORM, place, cb, ctx);
}

/* Value and object are on the stack; the operand is the setter call. */
static bool cmp_subassign_dispatch(int start, int op, bool count,
                                   SEXP place, SEXP setter_call,
                                   code_buffer *cb, cmp_ctx *ctx)
{
    TAVIK_ASSERT(!needs_generic_shape(place));
    int k = cb_putconst(cb, setter_call);
    int label = cb_makelabel(cb);
    emit_fast_form(start, op, count, k, label, place, cb, ctx);
    return true;
}

static bool cmp_setter_dispatch(int start, int dflt, SEXP place,
                                SEXP setter_call, code_buffer *cb,
                                cmp_ctx *ctx)
{
    if (any_dots(place))
        return false;
    int k = cb_putconst(cb, setter_call);
    emit_generic_form(start, dflt, k, place, cb, ctx);
    return true;
}

static bool subassign_setter_form(const subset_form *form,
                                  SEXP place, SEXP setter_call,
                                  code_buffer *cb, cmp_ctx *ctx)
{
    if (needs_generic_shape(place))
        return cmp_setter_dispatch(form->generic_start, form->generic_dflt,
                                   place, setter_call, cb, ctx);
    int length = Rf_length(place);
    return cmp_subassign_dispatch(form->fast_start,
                                  specialised_op(form, length), length >= 5,
                                  place, setter_call, cb, ctx);
}

static bool inline_subassign_setter(SEXP place, SEXP,
                                    SEXP setter_call, code_buffer *cb,
                                    cmp_ctx *ctx)
{
    return subassign_setter_form(&SUBASSIGN_FORM, place, setter_call,
                                 cb, ctx);
}

static bool inline_subassign2_setter(SEXP place, SEXP,
                                     SEXP setter_call, code_buffer *cb,
                                     cmp_ctx *ctx)
{
    return subassign_setter_form(&SUBASSIGN2_FORM, place, setter_call,
                                 cb, ctx);
}

/* ------------------------------------------------------------------ */
/* Complex assignment: places, getter and setter calls.                */

struct flattened_place {
    SEXP source_places;   /* the levels as written, outermost first */
    SEXP tmp_places;      /* the same with their object replaced by *tmp* */
};

/* The level with *tmp* as its object; the arguments after the object are
 * shared with the place. */
static SEXP make_tmp_place(SEXP place)
{
    SEXP args = PROTECT(Rf_cons(syms.tmp, CDDR(place)));
    SET_TAG(args, TAG(CDR(place)));
    SEXP tmp = Rf_lcons(CAR(place), args);
    SET_TAG(tmp, TAG(place));
    UNPROTECT(1);
    return tmp;
}

/* The two lists come back unprotected: the caller protects them before
 * anything else allocates.  The target passed get_assigned_var: each call
 * in it has an object argument, and the innermost is a variable name. */
static flattened_place flatten_place(SEXP target)
{
    int n = 0;
    SEXP p = target;
    for (; TYPEOF(p) == LANGSXP; p = CADR(p)) {
        TAVIK_ASSERT(Rf_length(p) >= 2);
        n++;
    }
    TAVIK_ASSERT(TYPEOF(p) == SYMSXP);

    flattened_place fp;
    fp.source_places = PROTECT(Rf_allocVector(VECSXP, n));
    fp.tmp_places = PROTECT(Rf_allocVector(VECSXP, n));
    p = target;
    for (int j = 0; j < n; j++, p = CADR(p)) {
        SET_VECTOR_ELT(fp.source_places, j, p);
        SET_VECTOR_ELT(fp.tmp_places, j, make_tmp_place(p));
    }
    UNPROTECT(2);
    return fp;
}

/* f -> `f<-`, kept with the name once made. */
static SEXP setter_name(SEXP f)
{
    name_info *info = ensure_name_info(f);
    if (info && info->setter_name)
        return info->setter_name;
    SEXP g = suffixed_symbol(f, "<-");
    if (info)
        info->setter_name = g;
    return g;
}

/* names -> `names<-`, pkg::f -> pkg::`f<-`; R_NilValue when no setter
 * name can be formed. */
static SEXP get_assign_fun(SEXP f)
{
    if (TYPEOF(f) == SYMSXP)
        return setter_name(f);
    if (TYPEOF(f) == LANGSXP && Rf_length(f) == 3 &&
        (CAR(f) == R_DoubleColonSymbol || CAR(f) == R_TripleColonSymbol) &&
        TYPEOF(CADDR(f)) == SYMSXP) {
        SEXP g = PROTECT(get_assign_fun(CADDR(f)));
        SEXP call = Rf_lang3(CAR(f), CADR(f), g);
        UNPROTECT(1);
        return call;
    }
    return R_NilValue;
}

/* A copy of the argument cells (elements shared) followed by value = w. */
static SEXP copy_spine_and_append_value(SEXP args, SEXP w)
{
    int n = Rf_length(args);
    SEXP out = PROTECT(Rf_allocList(n + 1));
    SEXP cell = out;
    for (SEXP a = args; a != R_NilValue; a = CDR(a), cell = CDR(cell)) {
        SETCAR(cell, CAR(a));
        SET_TAG(cell, TAG(a));
    }
    SETCAR(cell, w);
    SET_TAG(cell, syms.value);
    UNPROTECT(1);
    return out;
}

/* (fun, object, args..., value = w) */
static SEXP make_setter_call(SEXP fun, SEXP object, SEXP args, SEXP w)
{
    SEXP spine = PROTECT(copy_spine_and_append_value(args, w));
    spine = PROTECT(Rf_cons(object, spine));
    SEXP call = Rf_lcons(fun, spine);
    UNPROTECT(2);
    return call;
}

/* The symbol a `$` level's selector stands for, or R_NilValue.  Here a
 * string of any length stands for the symbol of its first element, and an
 * empty one is R's error for a zero-length name: a `$` call's rule
 * (dollar_call_selector) is narrower. */
static SEXP dollar_place_selector(SEXP place)
{
    if (any_dots(place) || Rf_length(place) != 3)
        return R_NilValue;
    SEXP e = CADDR(place);
    if (TYPEOF(e) == STRSXP && XLENGTH(e) >= 1)
        e = Rf_install(R_CHAR(STRING_ELT(e, 0)));
    return TYPEOF(e) == SYMSXP ? e : R_NilValue;
}

static bool dollar_getter_inline_handler(SEXP place, code_buffer *cb,
                                         cmp_ctx *)
{
    SEXP e = dollar_place_selector(place);
    if (e == R_NilValue)
        return false;
    int k = cb_putconst(cb, place);
    int ke = cb_putconst(cb, e);
    cb_putcode(cb, DUP2ND_OP, DOLLAR_OP, k, ke, SWAP_OP);
    return true;
}

static bool dollar_setter_inline_handler(SEXP place, SEXP,
                                         SEXP setter_call, code_buffer *cb,
                                         cmp_ctx *)
{
    SEXP e = dollar_place_selector(place);
    if (e == R_NilValue)
        return false;
    int k = cb_putconst(cb, setter_call);
    int ke = cb_putconst(cb, e);
    cb_putcode(cb, DOLLARGETS_OP, k, ke);
    return true;
}

static void cmp_setter_call(SEXP place, SEXP source_place, SEXP w,
                            code_buffer *cb, cmp_ctx *a);

/* `@<-` gets its slot name as a string; the rewritten place then declines
 * this handler and compiles as an ordinary setter call. */
static bool at_setter_inline_handler(SEXP place, SEXP source_place,
                                     SEXP setter_call, code_buffer *cb,
                                     cmp_ctx *ctx)
{
    if (any_dots_or_missing(place) || Rf_length(place) != 3 ||
        TYPEOF(CADDR(place)) != SYMSXP)
        return false;
    SEXP copy = PROTECT(Rf_duplicate(place));
    SETCAR(CDDR(copy), Rf_ScalarString(PRINTNAME(CADDR(place))));
    SEXP w = CAR(Rf_lastElt(CDR(setter_call)));
    cmp_setter_call(copy, source_place, w, cb, ctx);
    UNPROTECT(1);
    return true;
}

void init_assign(void)
{
    set_getter_handler("$", dollar_getter_inline_handler);
    set_getter_handler("[", inline_subset_getter);
    set_getter_handler("[[", inline_subset2_getter);
    set_setter_handler("$<-", dollar_setter_inline_handler);
    set_setter_handler("@<-", at_setter_inline_handler);
    set_setter_handler("[<-", inline_subassign_setter);
    set_setter_handler("[[<-", inline_subassign2_setter);
}

/* Only base functions are inlined here, and never behind a guard. */
static bool is_base_fun(SEXP fun, cmp_ctx *ctx)
{
    return TYPEOF(fun) == SYMSXP && is_base_inlinable(fun, ctx);
}

static bool try_getter_inline(SEXP place, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP fun = CAR(place);
    const name_info *info = get_name_info(fun);
    if (!info || !info->getter_handler || !is_base_fun(fun, ctx))
        return false;
    return info->getter_handler(place, cb, ctx);
}

static bool try_setter_inline(SEXP fun, SEXP place, SEXP source_place,
                              SEXP setter_call, code_buffer *cb,
                              cmp_ctx *ctx)
{
    const name_info *info = get_name_info(fun);
    if (!info || !info->setter_handler || !is_base_fun(fun, ctx))
        return false;
    return info->setter_handler(place, source_place, setter_call, cb, ctx);
}

/* The function of a getter or setter call, then the null stand-in for its
 * object argument. */
static void cmp_level_fun(SEXP fun, code_buffer *cb, cmp_ctx *ctx)
{
    if (TYPEOF(fun) == SYMSXP) {
        int k = cb_putconst(cb, fun);
        cb_putcode(cb, GETFUN_OP, k, PUSHNULLARG_OP);
    } else {
        cmp(fun, cb, ctx);
        cb_putcode(cb, CHECKFUN_OP, PUSHNULLARG_OP);
    }
}

static void cmp_getter_call(SEXP place, SEXP source_place, code_buffer *cb,
                            cmp_ctx *a)
{
    cmp_ctx c = make_call_ctx(a, place);
    curloc loc = cb_savecurloc(cb);
    cb_setcurexpr(cb, source_place);
    SEXP fun = CAR(place);
    if (!(TYPEOF(fun) == SYMSXP && try_getter_inline(place, cb, &c))) {
        cmp_level_fun(fun, cb, &c);
        cmp_call_args(CDDR(place), cb, &c, PROMISE_COMPILED);
        int k = cb_putconst(cb, place);
        cb_putcode(cb, GETTER_CALL_OP, k, SWAP_OP);
    }
    cb_restorecurloc(cb, loc);
}

static void cmp_setter_call(SEXP place, SEXP source_place, SEXP w,
                            code_buffer *cb, cmp_ctx *a)
{
    SEXP g = PROTECT(get_assign_fun(CAR(place)));
    SEXP setter_call =
        PROTECT(make_setter_call(g, syms.tmp, CDDR(place), w));
    cmp_ctx c = make_call_ctx(a, setter_call);
    curloc loc = cb_savecurloc(cb);
    SEXP source_call = PROTECT(make_setter_call(g, CADR(source_place),
                                                CDDR(source_place), w));
    cb_setcurexpr(cb, source_call);
    if (g == R_NilValue)
        raise_compile_error("invalid function in complex assignment", a,
                            cb->cur_srcref);
    if (!(TYPEOF(g) == SYMSXP &&
          try_setter_inline(g, place, source_place, setter_call, cb, &c))) {
        note_undefined_replacement(g, CAR(place), source_place, &c, cb);
        cmp_level_fun(g, cb, &c);
        cmp_call_args(CDDR(place), cb, &c, PROMISE_COMPILED);
        int k = cb_putconst(cb, setter_call);
        int kw = cb_putconst(cb, w);
        cb_putcode(cb, SETTER_CALL_OP, k, kw);
    }
    cb_restorecurloc(cb, loc);
    UNPROTECT(3);
}

static bool cmp_complex_assign(SEXP sym, SEXP target, SEXP value, bool super,
                               code_buffer *cb, cmp_ctx *ctx)
{
    if (!super && !undefined_note_suppressed(sym, ctx) && !find_var(sym, ctx))
        note_undefined_var(sym, ctx, cb, target);
    if (!ctx->is_toplevel)
        cb_putcode(cb, INCLNKSTK_OP);
    /* A plain jump out of the value would skip the DECLNKSTK below and
     * leave the engine's link stack unbalanced: break and next there go
     * through the loop's run-time context instead (such a loop has one). */
    cmp_ctx vctx = make_non_tail_call_ctx(ctx);
    if (!ctx->is_toplevel)
        vctx.goto_ok = false;
    cmp(value, cb, &vctx);
    int ks = cb_putconst(cb, sym);
    cb_putcode(cb, super ? STARTASSIGN2_OP : STARTASSIGN_OP, ks);

    cmp_ctx a = make_arg_ctx(ctx);
    flattened_place fp = flatten_place(target);
    PROTECT(fp.source_places);
    PROTECT(fp.tmp_places);
    int n = LENGTH(fp.tmp_places);
    for (int i = n - 1; i >= 1; i--)
        cmp_getter_call(VECTOR_ELT(fp.tmp_places, i),
                        VECTOR_ELT(fp.source_places, i), cb, &a);
    for (int i = 0; i < n; i++)
        cmp_setter_call(VECTOR_ELT(fp.tmp_places, i),
                        VECTOR_ELT(fp.source_places, i),
                        i == 0 ? value : syms.vtmp, cb, &a);
    UNPROTECT(2);

    ks = cb_putconst(cb, sym);
    cb_putcode(cb, super ? ENDASSIGN2_OP : ENDASSIGN_OP, ks);
    if (!ctx->is_toplevel)
        cb_putcode(cb, DECLNKSTK_OP);
    if (ctx->tailcall)
        cb_putcode(cb, INVISIBLE_OP, RETURN_OP);
    return true;
}

/* ------------------------------------------------------------------ */
/* Assignment: <-, = and <<-.                                          */

/* A function position of a complex target: a name, pkg::f or pkg:::f. */
static bool valid_place_fun(SEXP f)
{
    if (TYPEOF(f) == SYMSXP)
        return true;
    return TYPEOF(f) == LANGSXP && Rf_length(f) == 3 &&
           TYPEOF(CAR(f)) == SYMSXP &&
           (CAR(f) == R_DoubleColonSymbol || CAR(f) == R_TripleColonSymbol);
}

static bool check_assign(SEXP call, cmp_ctx *ctx, curloc loc)
{
    if (Rf_length(call) != 3)
        return false;
    SEXP t = CADR(call);
    if (TYPEOF(t) == SYMSXP || (TYPEOF(t) == STRSXP && XLENGTH(t) == 1))
        return true;
    for (; TYPEOF(t) == LANGSXP; t = CADR(t)) {
        if (!valid_place_fun(CAR(t))) {
            report_note(NOTE_INVALID_ASSIGN_FUNCTION,
                        "invalid function in complex assignment", ctx,
                        loc.srcref);
            return false;
        }
    }
    return TYPEOF(t) == SYMSXP;
}

static bool cmp_symbol_assign(SEXP sym, SEXP value, bool super,
                              code_buffer *cb, cmp_ctx *ctx)
{
    cmp_non_tail(value, cb, ctx);
    int k = cb_putconst(cb, sym);
    cb_putcode(cb, super ? SETVAR2_OP : SETVAR_OP, k);
    if (ctx->tailcall)
        cb_putcode(cb, INVISIBLE_OP, RETURN_OP);
    return true;
}

static void note_undefined_super_assign(SEXP sym, code_buffer *cb,
                                        cmp_ctx *ctx)
{
    if (!notes_on(ctx) || ctx->options.suppress_no_super_assign_var ||
        find_var(sym, ctx))
        return;
    char msg[512];
    snprintf(msg, sizeof msg, "no visible binding for '<<-' assignment to '%s'",
             R_CHAR(PRINTNAME(sym)));
    note_site site = site_in(cb, ctx, sym, SITE_ARG);
    report_note_at(NOTE_UNDEFINED_SUPER_ASSIGN, msg, ctx, &site);
}

/* Only the records have these notes (usage.cpp finds the assignments). */
static void note_unused_variable(SEXP sym, note_kind kind, code_buffer *cb, cmp_ctx *ctx)
{
    char msg[512];
    snprintf(msg, sizeof msg,
             kind == NOTE_UNUSED_VARIABLE
                 ? "local variable '%s' is assigned but never used"
                 : "local variable '%s' is assigned as the value of the function but never used",
             R_CHAR(PRINTNAME(sym)));
    note_site site = site_in(cb, ctx, sym, SITE_ARG);
    report_note_at(kind, msg, ctx, &site);
}

static void cmp_valid_assign(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    bool super = CAR(call) == syms.super_assign;
    SEXP target = CADR(call);
    SEXP value = CADDR(call);
    SEXP sym = get_assigned_var(call, ctx);
    note_kind unused = super ? NOTE_KIND_COUNT : unused_assignment(call, ctx);
    if (super)
        note_undefined_super_assign(sym, cb, ctx);
    else if (unused != NOTE_KIND_COUNT)
        note_unused_variable(sym, unused, cb, ctx);
    if (TYPEOF(target) == SYMSXP || TYPEOF(target) == STRSXP)
        cmp_symbol_assign(sym, value, super, cb, ctx);
    else if (TYPEOF(target) == LANGSXP)
        cmp_complex_assign(sym, target, value, super, cb, ctx);
    else
        cmp_special(call, cb, ctx);
}

bool inline_assign(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    curloc loc = cb_savecurloc(cb);
    if (check_assign(call, ctx, loc))
        cmp_valid_assign(call, cb, ctx);
    else
        cmp_special(call, cb, ctx);
    return true;
}
