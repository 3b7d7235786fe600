/* Compilation contexts: where the code being compiled stands (top level,
 * tail position, inside a loop, an argument or a promise) and the options
 * in force.  Contexts are values: each constructor answers a varied copy,
 * which the caller keeps on its own stack for as long as it compiles
 * under it. */
#include "context.h"
#include "session.h"

const note_place no_note_place = { nullptr, nullptr, nullptr, R_NilValue, false, false, false };

note_place *own_note_place(cmp_ctx *ctx)
{
    note_place *n = cmp_alloc_array<note_place>(1);
    *n = *place_of(ctx);
    ctx->notes = n;
    return n;
}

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
    c.notes = nullptr;
    return c;
}

cmp_ctx make_function_ctx(const cmp_ctx *ctx, struct cenv *env)
{
    cmp_ctx c = make_toplevel_ctx(env, ctx->options);
    c.scope = ctx->scope;
    /* a nested function sees the names bound around it and the platform */
    const note_place *p = place_of(ctx);
    if (p->bound_names != nullptr || p->other_platform) {
        note_place *n = own_note_place(&c);
        n->bound_names = p->bound_names;
        n->other_platform = p->other_platform;
    }
    return c;
}

cmp_ctx make_call_ctx(const cmp_ctx *ctx, SEXP call)
{
    cmp_ctx c = *ctx;
    c.call = call;
    if (c.notes != nullptr && (c.notes->quoted != nullptr || c.notes->bound != nullptr)) {
        note_place *n = own_note_place(&c);
        n->quoted = nullptr;
        n->bound = nullptr;
    }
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
    if (c.notes != nullptr &&
        (c.notes->quoted != nullptr || c.notes->bound != nullptr || c.notes->internal != R_NilValue)) {
        note_place *n = own_note_place(&c);
        n->quoted = nullptr;
        n->bound = nullptr;
        n->internal = R_NilValue;
    }
    return c;
}
