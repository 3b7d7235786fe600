/* Compilation contexts: where the code being compiled stands (top level,
 * tail position, inside a loop, an argument or a promise) and the options
 * in force.  Contexts are values: each constructor answers a varied copy,
 * which the caller keeps on its own stack for as long as it compiles
 * under it. */
#include "context.h"

cmp_ctx make_toplevel_ctx(struct cenv *env, cmp_options options)
{
    cmp_ctx c;
    c.is_toplevel = true;
    c.tailcall = true;
    c.need_returnjmp = false;
    c.options = options;
    c.cenv = env;
    c.no_loop = true;
    c.loop_label = 0;
    c.end_label = 0;
    c.goto_ok = false;
    c.call = R_NilValue;
    c.scope = nullptr;
    c.masked = false;
    c.quoted = nullptr;
    c.bound = nullptr;
    c.bound_names = nullptr;
    c.internal = R_NilValue;
    c.local_body = false;
    c.other_platform = false;
    return c;
}

cmp_ctx make_function_ctx(const cmp_ctx *ctx, struct cenv *env)
{
    cmp_ctx c = make_toplevel_ctx(env, ctx->options);
    c.scope = ctx->scope;
    c.bound_names = ctx->bound_names;
    c.other_platform = ctx->other_platform;
    return c;
}

cmp_ctx make_call_ctx(const cmp_ctx *ctx, SEXP call)
{
    cmp_ctx c = *ctx;
    c.call = call;
    c.quoted = nullptr;
    c.bound = nullptr;
    return c;
}

cmp_ctx make_non_tail_call_ctx(const cmp_ctx *ctx)
{
    cmp_ctx c = *ctx;
    c.tailcall = false;
    return c;
}

cmp_ctx make_loop_ctx(const cmp_ctx *ctx, int loop_label, int end_label)
{
    cmp_ctx c = *ctx;
    c.tailcall = false;
    c.no_loop = false;
    c.loop_label = loop_label;
    c.end_label = end_label;
    c.goto_ok = true;
    return c;
}

cmp_ctx make_arg_ctx(const cmp_ctx *ctx)
{
    cmp_ctx c = *ctx;
    c.is_toplevel = false;
    c.tailcall = false;
    if (!c.no_loop)
        c.goto_ok = false;
    return c;
}

/* A promise is an argument whose code returns its own value. */
cmp_ctx make_promise_ctx(const cmp_ctx *ctx)
{
    cmp_ctx c = make_arg_ctx(ctx);
    c.tailcall = true;
    c.need_returnjmp = true;
    c.quoted = nullptr;
    c.bound = nullptr;
    c.internal = R_NilValue;
    return c;
}
