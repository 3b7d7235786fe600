/* Control flow compiled in line: blocks, parentheses, return, if, && and
 * ||, function expressions, local, break and next, the three loops and
 * switch.
 *
 * Every handler either writes the code of the whole call and answers true,
 * or writes nothing and answers false so that the call is compiled as an
 * ordinary call.  Records live in transient memory: an R error may unwind
 * through any of this code.
 */
#include "control.h"
#include "analysis.h"
#include "codebuf.h"
#include "compiler.h"
#include "context.h"
#include "diagnostics.h"
#include "drivers.h"
#include "names.h"
#include "session.h"
#include "usage.h"

/* Compiles e in ctx, with e as the current location while it is compiled. */
static void cmp_in(SEXP e, code_buffer *cb, cmp_ctx *ctx)
{
    cmp(e, cb, ctx);
}

/* The same in a context that is a varied copy of ctx. */
static void cmp_in(SEXP e, code_buffer *cb, cmp_ctx c)
{
    cmp(e, cb, &c);
}

static void emit_goto(code_buffer *cb, int label)
{
    cb_putcode(cb, GOTO_OP, label_ref(label));
}

/* The NULL value of a construct that has none of its own; in tail position
 * it is returned invisibly. */
static void emit_invisible_null(code_buffer *cb, const cmp_ctx *ctx)
{
    if (ctx->tailcall)
        cb_putcode(cb, LDNULL_OP, INVISIBLE_OP, RETURN_OP);
    else
        cb_putcode(cb, LDNULL_OP);
}

static void emit_invisible_return(code_buffer *cb, const cmp_ctx *ctx)
{
    if (ctx->tailcall)
        cb_putcode(cb, INVISIBLE_OP, RETURN_OP);
}

/* ------------------------------------------------------------------ */
/* Blocks and parentheses                                              */

bool inline_left_brace(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    int n = Rf_length(call);
    if (n == 1) {
        cmp_in(R_NilValue, cb, ctx);
        return true;
    }
    curloc saved = cb_savecurloc(cb);
    SEXP srcrefs = Rf_getAttrib(call, syms.srcref);
    cmp_ctx stmt_ctx = make_non_tail_call_ctx(ctx);
    int i = 2;
    for (SEXP s = CDR(call); s != R_NilValue; s = CDR(s), i++) {
        SEXP stmt = CAR(s);
        /* Each statement carries its own source reference, or none when
         * the block has no references for its statements. */
        cb_setcurloc(cb, stmt, extract_srcref(srcrefs, i));
        if (CDR(s) == R_NilValue) {
            cmp(stmt, cb, ctx, CMP_LOCATION_SET);
        } else {
            cmp(stmt, cb, &stmt_ctx, CMP_LOCATION_SET);
            cb_putcode(cb, POP_OP);
        }
    }
    cb_restorecurloc(cb, saved);
    return true;
}

bool inline_left_parenthesis(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (any_dots(call))
        return cmp_builtin(call, cb, ctx);
    if (Rf_length(call) == 2) {
        SEXP arg = CADR(call);
        if (ctx->tailcall) {
            cmp_in(arg, cb, make_non_tail_call_ctx(ctx));
            cb_putcode(cb, VISIBLE_OP, RETURN_OP);
        } else {
            cmp_in(arg, cb, ctx);
        }
        return true;
    }
    note_wrong_arg_count(CAR(call), ctx, cb);
    return cmp_builtin(call, cb, ctx);
}

/* ------------------------------------------------------------------ */
/* return, if, && and ||                                               */

bool inline_return(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (any_dots_or_missing(call) || Rf_length(call) > 2)
        return cmp_special(call, cb, ctx);
    SEXP value = Rf_length(call) == 2 ? CADR(call) : R_NilValue;
    cmp_in(value, cb, make_non_tail_call_ctx(ctx));
    cb_putcode(cb, ctx->need_returnjmp ? RETURNJMP_OP : RETURN_OP);
    return true;
}

/* The else-branch, or the NULL of an if without one. */
static void cmp_else_branch(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (Rf_length(call) == 4)
        cmp_in(CADDDR(call), cb, ctx);
    else
        emit_invisible_null(cb, ctx);
}

/* A test that folds to TRUE or FALSE compiles only the branch it selects.
 * Answers false when the test does not decide the branch. */
static bool cmp_constant_if(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    fold_result test = constant_fold(CADR(call), ctx);
    if (!test.folded || !Rf_isLogical(test.value) || XLENGTH(test.value) != 1)
        return false;
    int v = LOGICAL(test.value)[0];
    if (v == NA_LOGICAL)
        return false;
    if (v)
        cmp_in(CADDR(call), cb, ctx);
    else
        cmp_else_branch(call, cb, ctx);
    return true;
}

/* The records take no notes on undefined names in code for another
 * platform.  Out of line: its context copy would widen every level of
 * nested ifs. */
TAVIK_OUT_OF_LINE static void cmp_other_platform_branch(SEXP branch, code_buffer *cb,
                                                        const cmp_ctx *ctx)
{
    cmp_ctx bctx = *ctx;
    own_note_place(&bctx)->other_platform = true;
    cmp_in(branch, cb, &bctx);
}

static bool for_other_platform(SEXP call, const cmp_ctx *ctx)
{
    return records_on(ctx) && !place_of(ctx)->other_platform &&
           tests_other_platform(CADR(call), ctx);
}

bool inline_if(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (cmp_constant_if(call, cb, ctx))
        return true;
    cmp_in(CADR(call), cb, make_non_tail_call_ctx(ctx));
    int k = cb_putconst(cb, call);
    int else_label = cb_makelabel(cb);
    cb_putcode(cb, BRIFNOT_OP, k, label_ref(else_label));
    if (for_other_platform(call, ctx))
        cmp_other_platform_branch(CADDR(call), cb, ctx);
    else
        cmp_in(CADDR(call), cb, ctx);
    if (ctx->tailcall) {
        cb_putlabel(cb, else_label);
        cmp_else_branch(call, cb, ctx);
        return true;
    }
    int end_label = cb_makelabel(cb);
    emit_goto(cb, end_label);
    cb_putlabel(cb, else_label);
    cmp_else_branch(call, cb, ctx);
    cb_putlabel(cb, end_label);
    return true;
}

/* && and ||: the first instruction jumps past the second operand when the
 * first decides the result. */
static bool cmp_and_or(SEXP call, code_buffer *cb, cmp_ctx *ctx,
                       int first_op, int second_op)
{
    cmp_ctx arg_ctx = make_arg_ctx(ctx);
    int k = cb_putconst(cb, call);
    int label = cb_makelabel(cb);
    cmp_in(CADR(call), cb, &arg_ctx);
    cb_putcode(cb, first_op, k, label_ref(label));
    cmp_in(CADDR(call), cb, &arg_ctx);
    cb_putcode(cb, second_op, k);
    cb_putlabel(cb, label);
    cmp_tail_return(cb, ctx);
    return true;
}

bool inline_short_circuit_and(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return cmp_and_or(call, cb, ctx, AND1ST_OP, AND2ND_OP);
}

bool inline_short_circuit_or(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return cmp_and_or(call, cb, ctx, OR1ST_OP, OR2ND_OP);
}

/* ------------------------------------------------------------------ */
/* function and local                                                  */

bool inline_function(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP formals = CADR(call);
    SEXP body = CADDR(call);
    SEXP srcref = Rf_length(call) > 3 ? CADDDR(call) : R_NilValue;
    body_seen seen;
    struct cenv *fenv = make_fun_env(formals, body, ctx, &seen);
    cmp_ctx fctx = make_function_ctx(ctx, fenv);
    SEXP fsrcref = TYPEOF(srcref) == INTSXP ? srcref : R_NilValue;
    fctx.scope = open_note_scope(formals, body, fsrcref,
                                 place_of(ctx)->local_body ? LOCAL_SCOPE : FUNCTION_SCOPE, &fctx);
    note_default_args(formals, body, fsrcref, &fctx);
    /* Such a body is left uncompiled: the closure is made at run time.
     * The records take its notes all the same; their code is not kept. */
    if (body_may_call_browser(body, &seen, &fctx) && !records_on(&fctx))
        return false;
    SEXP code = PROTECT(gen_code(body, &fctx, cb_savecurloc(cb), seen.calls));
    SEXP v = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(v, 0, formals);
    SET_VECTOR_ELT(v, 1, code);
    SET_VECTOR_ELT(v, 2, srcref);
    int k = cb_putconst(cb, v);
    cb_putcode(cb, MAKECLOSURE_OP, k);
    UNPROTECT(2);
    cmp_tail_return(cb, ctx);
    return true;
}

/* local(e) is compiled as (function() e)(). */
bool inline_local(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (Rf_length(call) != 2)
        return false;
    SEXP fun = PROTECT(Rf_lang4(syms.function, R_NilValue,
                                CADR(call), R_NilValue));
    SEXP fcall = PROTECT(Rf_lang1(fun));
    cmp_ctx lctx = *ctx;
    if (records_on(ctx))
        own_note_place(&lctx)->local_body = true;
    cmp_in(fcall, cb, &lctx);
    UNPROTECT(2);
    return true;
}

/* ------------------------------------------------------------------ */
/* break and next                                                      */

enum jump_target { TO_LOOP_TOP, TO_LOOP_END };

static bool cmp_jump(SEXP call, code_buffer *cb, cmp_ctx *ctx, jump_target target)
{
    if (ctx->no_loop) {
        note_wrong_break_next(CAR(call), ctx, cb);
        return cmp_special(call, cb, ctx);
    }
    if (!ctx->goto_ok)
        return cmp_special(call, cb, ctx);
    emit_goto(cb, target == TO_LOOP_END ? ctx->end_label : ctx->loop_label);
    return true;
}

bool inline_next(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return cmp_jump(call, cb, ctx, TO_LOOP_TOP);
}

bool inline_break(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    return cmp_jump(call, cb, ctx, TO_LOOP_END);
}

/* ------------------------------------------------------------------ */
/* Loops                                                               */

/* A loop whose body may leave it other than by plain jumps runs inside a
 * run-time loop context; return() must then unwind through RETURNJMP.
 * The change to ctx stays within this call's own context. */
static int start_loop_context(code_buffer *cb, cmp_ctx *ctx, int is_for)
{
    ctx->need_returnjmp = true;
    int label = cb_makelabel(cb);
    cb_putcode(cb, STARTLOOPCNTXT_OP, is_for, label_ref(label));
    return label;
}

static void end_loop_context(code_buffer *cb, int label, int is_for)
{
    cb_putlabel(cb, label);
    cb_putcode(cb, ENDLOOPCNTXT_OP, is_for);
}

static void cmp_repeat_body(SEXP body, code_buffer *cb, cmp_ctx *ctx)
{
    int loop_label = cb_makelabel(cb);
    int end_label = cb_makelabel(cb);
    cb_putlabel(cb, loop_label);
    cmp_in(body, cb, make_loop_ctx(ctx, loop_label, end_label));
    cb_putcode(cb, POP_OP, GOTO_OP, label_ref(loop_label));
    cb_putlabel(cb, end_label);
}

/* Compiles a repeat or while loop, inside a run-time loop context unless
 * plain jumps suffice, and its NULL value. */
template <typename Body>
static bool cmp_null_loop(bool plain, code_buffer *cb, cmp_ctx *ctx, Body body)
{
    if (plain) {
        body();
    } else {
        int ctx_label = start_loop_context(cb, ctx, 0);
        body();
        end_loop_context(cb, ctx_label, 0);
    }
    emit_invisible_null(cb, ctx);
    return true;
}

bool inline_repeat(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP body = CADR(call);
    return cmp_null_loop(can_skip_loop_context(body, ctx), cb, ctx,
                         [=] { cmp_repeat_body(body, cb, ctx); });
}

static bool cmp_while_body(SEXP call, SEXP cond, SEXP body, code_buffer *cb,
                           cmp_ctx *ctx)
{
    int loop_label = cb_makelabel(cb);
    int end_label = cb_makelabel(cb);
    cmp_ctx loop_ctx = make_loop_ctx(ctx, loop_label, end_label);
    cb_putlabel(cb, loop_label);
    cmp_in(cond, cb, &loop_ctx);
    int k = cb_putconst(cb, call);
    cb_putcode(cb, BRIFNOT_OP, k, label_ref(end_label));
    cmp_in(body, cb, &loop_ctx);
    cb_putcode(cb, POP_OP, GOTO_OP, label_ref(loop_label));
    cb_putlabel(cb, end_label);
    return true;
}

bool inline_while(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP cond = CADR(call);
    SEXP body = CADDR(call);
    bool plain = can_skip_loop_context(cond, ctx) &&
                 can_skip_loop_context(body, ctx);
    return cmp_null_loop(plain, cb, ctx,
                         [=] { cmp_while_body(call, cond, body, cb, ctx); });
}

/* How a for loop's body is entered: by its STARTFOR (operands kc and kv),
 * or, in the context form, whose STARTFOR comes before the loop context,
 * by a jump to the first step. */
enum for_entry { ENTER_BY_STARTFOR, ENTER_AT_STEP };

/* The body of a for loop between its entry and its STEPFOR; next
 * continues at the step. */
static bool cmp_for_body(SEXP body, code_buffer *cb, cmp_ctx *ctx,
                         for_entry entry, int kc = 0, int kv = 0)
{
    int body_label = cb_makelabel(cb);
    int step_label = cb_makelabel(cb);
    int end_label = cb_makelabel(cb);
    if (entry == ENTER_AT_STEP)
        emit_goto(cb, step_label);
    else
        cb_putcode(cb, STARTFOR_OP, kc, kv, label_ref(step_label));
    cb_putlabel(cb, body_label);
    cmp_in(body, cb, make_loop_ctx(ctx, step_label, end_label));
    cb_putcode(cb, POP_OP);
    cb_putlabel(cb, step_label);
    cb_putcode(cb, STEPFOR_OP, label_ref(body_label));
    cb_putlabel(cb, end_label);
    return true;
}

bool inline_for(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    SEXP var = CADR(call);
    SEXP seq = CADDR(call);
    SEXP body = CADDDR(call);
    if (!Rf_isSymbol(var))
        return false;
    cmp_in(seq, cb, make_non_tail_call_ctx(ctx));
    int kv = cb_putconst(cb, var);
    int kc = cb_putconst(cb, call);
    if (can_skip_loop_context(body, ctx)) {
        cmp_for_body(body, cb, ctx, ENTER_BY_STARTFOR, kc, kv);
    } else {
        ctx->need_returnjmp = true;
        int for_label = cb_makelabel(cb);
        cb_putcode(cb, STARTFOR_OP, kc, kv, label_ref(for_label));
        cb_putlabel(cb, for_label);
        int ctx_label = start_loop_context(cb, ctx, 1);
        cmp_for_body(body, cb, ctx, ENTER_AT_STEP);
        end_loop_context(cb, ctx_label, 1);
    }
    cb_putcode(cb, ENDFOR_OP);
    emit_invisible_return(cb, ctx);
    return true;
}

/* ------------------------------------------------------------------ */
/* switch                                                              */

struct switch_case {
    SEXP case_expr;        /* R_MissingArg for an empty alternative */
    SEXP case_name;        /* the tag of a named alternative, else none */
    int case_label;        /* -1 for an empty alternative */
    bool is_empty;
    bool is_unnamed;
    int target_label;      /* where a selection by name leads, or -1 */
};

static bool is_named_cell(SEXP cell)
{
    SEXP tag = TAG(cell);
    return tag != R_NilValue && CHAR(PRINTNAME(tag))[0] != '\0';
}

/* Fills one record per alternative and makes the labels of the non-empty
 * ones.  An empty alternative selected by name falls through to the next
 * non-empty one.  Answers false, before making any label, when a switch
 * that selects by name has more than one default. */
static bool preprocess_cases(SEXP cases, int n, switch_case *records,
                             code_buffer *cb, bool *is_char)
{
    int named = 0;
    for (SEXP c = cases; c != R_NilValue; c = CDR(c))
        if (is_named_cell(c))
            named++;
    *is_char = named > 0 || n == 1;
    if (*is_char && n - named > 1)
        return false;

    int *pending = cmp_alloc_array<int>(n > 0 ? n : 1);
    int pending_count = 0, i = 0;
    for (SEXP c = cases; c != R_NilValue; c = CDR(c), i++) {
        switch_case *r = &records[i];
        r->case_expr = CAR(c);
        r->is_empty = CAR(c) == R_MissingArg;
        r->is_unnamed = !is_named_cell(c);
        r->case_name = r->is_unnamed ? R_NilValue : TAG(c);
        if (r->is_empty) {
            r->case_label = r->target_label = -1;
            pending[pending_count++] = i;
        } else {
            r->case_label = r->target_label = cb_makelabel(cb);
            for (int j = 0; j < pending_count; j++)
                records[pending[j]].target_label = r->case_label;
            pending_count = 0;
        }
        if (!r->is_unnamed)
            *is_char = true;
    }
    return true;
}

/* The table for a character selector: each name once (the first
 * alternative of a name wins), then "" for the default.  Returns the names
 * (unprotected); the labels and their count go to the out arguments. */
static SEXP resolve_char_labels(int n, const switch_case *records,
                                int default_label, code_buffer *cb,
                                int **labels_out, int *count_out)
{
    name_set *names = make_name_set(cb->session);
    int *labels = cmp_alloc_array<int>(n + 1);
    int count = 0, default_target = default_label;
    for (int i = 0; i < n; i++) {
        const switch_case *r = &records[i];
        if (r->is_unnamed) {
            if (default_target == default_label && r->target_label != -1)
                default_target = r->target_label;
            continue;
        }
        if (!name_set_add(names, r->case_name))
            continue;
        labels[count++] = r->target_label == -1 ? default_label
                                                : r->target_label;
    }
    labels[count++] = default_target;

    SEXP v = PROTECT(Rf_allocVector(STRSXP, count));
    for (int j = 0; j < names->count; j++)
        SET_STRING_ELT(v, j, Rf_mkChar(R_CHAR(PRINTNAME(names->names[j]))));
    SET_STRING_ELT(v, names->count, Rf_mkChar(""));
    UNPROTECT(1);
    *labels_out = labels;
    *count_out = count;
    return v;
}

/* The table for a numeric selector: one entry per alternative, the
 * empty-alternative error for an empty one, then the default. */
static int *resolve_num_labels(int n, const switch_case *records,
                               int empty_label, int default_label,
                               int *count_out)
{
    int *labels = cmp_alloc_array<int>(n + 1);
    for (int i = 0; i < n; i++)
        labels[i] = records[i].is_empty ? empty_label : records[i].case_label;
    labels[n] = default_label;
    *count_out = n + 1;
    return labels;
}

static bool any_empty_case(const switch_case *records, int n)
{
    for (int i = 0; i < n; i++)
        if (records[i].is_empty)
            return true;
    return false;
}

/* What a numeric selector that picks an empty alternative runs. */
static void cmp_empty_alternative_error(code_buffer *cb, cmp_ctx *ctx)
{
    SEXP msg = PROTECT(Rf_mkString("empty alternative in numeric switch"));
    SEXP stop_call = PROTECT(Rf_lang2(syms.stop, msg));
    cmp_in(stop_call, cb, ctx);
    UNPROTECT(2);
}

bool inline_switch(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (Rf_length(call) <= 1 || any_dots(call))
        return cmp_special(call, cb, ctx);
    SEXP selector = CADR(call);
    SEXP cases = CDDR(call);
    int n = Rf_length(cases);
    bool tail = ctx->tailcall;
    int end_label = tail ? -1 : cb_makelabel(cb);

    note_site site = site_in(cb, ctx, CAR(call), SITE_FUN);
    if (n == 0)
        report_note_at(NOTE_SWITCH, "'switch' with no alternatives", ctx, &site);
    switch_case *records =
        cmp_alloc_array<switch_case>(n > 0 ? n : 1);
    bool is_char;
    if (!preprocess_cases(cases, n, records, cb, &is_char)) {
        report_note_at(NOTE_SWITCH, "more than one default provided in switch() call",
                       ctx, &site);
        return cmp_special(call, cb, ctx);
    }

    cmp_in(selector, cb, make_non_tail_call_ctx(ctx));
    int k = cb_putconst(cb, call);
    int default_label = cb_makelabel(cb);
    int *char_labels = NULL, char_count = 0, names_k;
    if (is_char) {
        SEXP names = PROTECT(resolve_char_labels(n, records, default_label,
                                                 cb, &char_labels, &char_count));
        names_k = cb_putconst(cb, names);
        UNPROTECT(1);
    } else {
        names_k = cb_putconst(cb, R_NilValue);
    }
    bool has_empty = any_empty_case(records, n);
    int empty_label = has_empty ? cb_makelabel(cb) : -1;
    int num_count;
    int *num_labels = resolve_num_labels(n, records, empty_label,
                                         default_label, &num_count);

    cb_putswitch(cb, k, names_k, char_labels, char_count, num_labels,
                 num_count);

    if (has_empty) {
        cb_putlabel(cb, empty_label);
        cmp_empty_alternative_error(cb, ctx);
    }
    cb_putlabel(cb, default_label);
    if (tail)
        cb_putcode(cb, LDNULL_OP, INVISIBLE_OP, RETURN_OP);
    else
        cb_putcode(cb, LDNULL_OP, GOTO_OP, label_ref(end_label));

    for (int i = 0; i < n; i++) {
        if (records[i].is_empty)
            continue;
        cb_putlabel(cb, records[i].case_label);
        cmp_in(records[i].case_expr, cb, ctx);
        if (!tail)
            emit_goto(cb, end_label);
    }
    if (!tail)
        cb_putlabel(cb, end_label);
    return true;
}
