/* Inlining of R's arithmetic, comparison and logical operators, the
 * sequence builders, exp, sqrt, the one-argument math functions, log, the
 * type predicates and `$`: each becomes one instruction of the engine.
 *
 * Operands are compiled in line and leave their values on the stack; the
 * instruction then carries the pool index of the whole call so that the
 * engine can report errors against it and dispatch on objects.
 */
#include <string.h>
#include "primitives.h"
#include "codebuf.h"
#include "compiler.h"
#include "context.h"
#include "diagnostics.h"
#include "names.h"

/* The one-argument math functions, in MATH1 index order. */
static constexpr const char *math1_names[] = {
    "floor", "ceiling", "sign", "expm1", "log1p", "cos", "sin", "tan",
    "acos", "asin", "atan", "cosh", "sinh", "tanh", "acosh", "asinh",
    "atanh", "lgamma", "gamma", "digamma", "trigamma", "cospi", "sinpi",
    "tanpi"};

static bool inline_math1(SEXP call, code_buffer *cb, cmp_ctx *ctx);

void init_math1_handlers(void)
{
    int index = 0;
    for (const char *name : math1_names) {
        set_base_handler(name, inline_math1);
        ensure_name_info(Rf_install(name))->math1_index = index++;
    }
}

/* A call of the wrong arity is noted and left to the builtin itself, which
 * raises the proper error at run time. */
static bool wrong_arg_count(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    note_wrong_arg_count(CAR(call), ctx, cb);
    return cmp_builtin(call, cb, ctx);
}

/* Emits op pool(call), with the RETURN a tail position needs. */
static void emit_call_op(SEXP call, code_buffer *cb, int op, const cmp_ctx *ctx)
{
    int k = cb_putconst(cb, call);
    cb_putcode(cb, op, k);
    cmp_tail_return(cb, ctx);
}

/* ------------------------------------------------------------------ */
/* Operators with one or two operands.                                */

static bool cmp_prim_1(SEXP call, code_buffer *cb, int op, cmp_ctx *ctx)
{
    /* cmp_builtin declines these, leaving the call to the generic path. */
    if (any_dots_or_missing(CDR(call)))
        return cmp_builtin(call, cb, ctx);
    if (Rf_length(call) != 2)
        return wrong_arg_count(call, cb, ctx);
    cmp_non_tail(CADR(call), cb, ctx);
    emit_call_op(call, cb, op, ctx);
    return true;
}

static bool cmp_prim_2(SEXP call, code_buffer *cb, int op, cmp_ctx *ctx)
{
    if (any_dots_or_missing(CDR(call)))
        return cmp_builtin(call, cb, ctx);
    if (Rf_length(call) != 3)
        return wrong_arg_count(call, cb, ctx);
    cmp_non_tail(CADR(call), cb, ctx);
    cmp_arg(CADDR(call), cb, ctx);
    emit_call_op(call, cb, op, ctx);
    return true;
}

/* `+` and `-` are binary with two operands and unary otherwise. */
bool inline_plus(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (Rf_length(call) == 3)
        return cmp_prim_2(call, cb, ADD_OP, ctx);
    return cmp_prim_1(call, cb, UPLUS_OP, ctx);
}

bool inline_minus(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (Rf_length(call) == 3)
        return cmp_prim_2(call, cb, SUB_OP, ctx);
    return cmp_prim_1(call, cb, UMINUS_OP, ctx);
}

#define PRIM_HANDLER(name, arity, op)                                  \
    bool name(SEXP call, code_buffer *cb, cmp_ctx *ctx)                \
    {                                                                  \
        return cmp_prim_##arity(call, cb, op, ctx);                    \
    }

PRIM_HANDLER(inline_exp, 1, EXP_OP)
PRIM_HANDLER(inline_sqrt, 1, SQRT_OP)
PRIM_HANDLER(inline_not, 1, NOT_OP)
PRIM_HANDLER(inline_seq_len, 1, SEQLEN_OP)
PRIM_HANDLER(inline_seq_along, 1, SEQALONG_OP)

PRIM_HANDLER(inline_mul, 2, MUL_OP)
PRIM_HANDLER(inline_div, 2, DIV_OP)
PRIM_HANDLER(inline_pow, 2, EXPT_OP)
PRIM_HANDLER(inline_eq, 2, EQ_OP)
PRIM_HANDLER(inline_neq, 2, NE_OP)
PRIM_HANDLER(inline_lt, 2, LT_OP)
PRIM_HANDLER(inline_le, 2, LE_OP)
PRIM_HANDLER(inline_ge, 2, GE_OP)
PRIM_HANDLER(inline_gt, 2, GT_OP)
PRIM_HANDLER(inline_elementwise_and, 2, AND_OP)
PRIM_HANDLER(inline_elementwise_or, 2, OR_OP)
PRIM_HANDLER(inline_colon, 2, COLON_OP)

#undef PRIM_HANDLER

/* ------------------------------------------------------------------ */
/* One-argument math functions and log.                               */

static bool inline_math1(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (any_dots_or_missing(CDR(call)))
        return cmp_builtin(call, cb, ctx);
    if (Rf_length(call) != 2)
        return wrong_arg_count(call, cb, ctx);
    /* only the math functions, each with its index, have this handler */
    const name_info *info = get_name_info(CAR(call));
    TAVIK_ASSERT(info != nullptr && info->math1_index >= 0);
    int index = info->math1_index;
    cmp_non_tail(CADR(call), cb, ctx);
    int k = cb_putconst(cb, call);
    cb_putcode(cb, MATH1_OP, k, index);
    cmp_tail_return(cb, ctx);
    return true;
}

/* log has its own argument matching (x, base): named arguments, dots and
 * odd arities are left to the special at run time. */
static bool log_needs_special(SEXP call)
{
    if (any_dots_or_missing(call))
        return true;
    if (Rf_getAttrib(call, R_NamesSymbol) != R_NilValue)
        return true;
    int n = Rf_length(call);
    return n < 2 || n > 3;
}

bool inline_log(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (log_needs_special(call))
        return cmp_special(call, cb, ctx);
    /* The call enters the pool before its operands. */
    int k = cb_putconst(cb, call);
    cmp_non_tail(CADR(call), cb, ctx);
    if (CDDR(call) == R_NilValue) {
        cb_putcode(cb, LOG_OP, k);
    } else {
        cmp_arg(CADDR(call), cb, ctx);
        cb_putcode(cb, LOGBASE_OP, k);
    }
    cmp_tail_return(cb, ctx);
    return true;
}

/* ------------------------------------------------------------------ */
/* Type predicates.                                                   */

static bool cmp_is(int op, SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    /* Both decline for dots or an empty argument; other arities become
     * builtin calls. */
    if (any_dots(call) || Rf_length(call) != 2)
        return cmp_builtin(call, cb, ctx);
    cmp_arg(CADR(call), cb, ctx);
    cb_putcode(cb, op);
    cmp_tail_return(cb, ctx);
    return true;
}

#define IS_HANDLER(name, op)                                           \
    bool name(SEXP call, code_buffer *cb, cmp_ctx *ctx)                \
    {                                                                  \
        return cmp_is(op, call, cb, ctx);                              \
    }

IS_HANDLER(inline_is_character, ISCHARACTER_OP)
IS_HANDLER(inline_is_complex, ISCOMPLEX_OP)
IS_HANDLER(inline_is_double, ISDOUBLE_OP)
IS_HANDLER(inline_is_integer, ISINTEGER_OP)
IS_HANDLER(inline_is_logical, ISLOGICAL_OP)
IS_HANDLER(inline_is_name, ISSYMBOL_OP)
IS_HANDLER(inline_is_null, ISNULL_OP)
IS_HANDLER(inline_is_object, ISOBJECT_OP)
IS_HANDLER(inline_is_symbol, ISSYMBOL_OP)

#undef IS_HANDLER

/* ------------------------------------------------------------------ */
/* `$`                                                                */

/* The selector as the symbol DOLLAR needs: a non-empty one-element string
 * stands for the symbol of that name. Anything else stays as it is. */
static SEXP dollar_call_selector(SEXP e)
{
    if (TYPEOF(e) == STRSXP && XLENGTH(e) == 1) {
        const char *name = R_CHAR(STRING_ELT(e, 0));
        if (name[0] != '\0')
            return Rf_install(name);
    }
    return e;
}

bool inline_dollar(SEXP call, code_buffer *cb, cmp_ctx *ctx)
{
    if (any_dots(call) || Rf_length(call) != 3)
        return cmp_special(call, cb, ctx);
    SEXP sel = dollar_call_selector(CADDR(call));
    if (TYPEOF(sel) != SYMSXP)
        return cmp_special(call, cb, ctx);
    cmp_arg(CADR(call), cb, ctx);
    int k_call = cb_putconst(cb, call);
    int k_sel = cb_putconst(cb, sel);
    cb_putcode(cb, DOLLAR_OP, k_call, k_sel);
    cmp_tail_return(cb, ctx);
    return true;
}
