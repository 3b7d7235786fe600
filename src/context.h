/* Compilation contexts and the options they carry (context.cpp). */
#ifndef TAVIK_CONTEXT_H
#define TAVIK_CONTEXT_H

#include "tavik.h"

struct cmp_options {
    int optimize;
    bool suppress_all;
    bool suppress_no_super_assign_var;
    bool suppress_undefined_all;
    const name_set *suppress_undefined;   /* none for no names */
    SEXP note_handler;    /* a function that takes the notes, or R_NilValue */
};

struct cmp_ctx {
    bool is_toplevel;
    bool tailcall;
    bool need_returnjmp;
    cmp_options options;
    struct cenv *cenv;
    /* the loop group */
    bool no_loop;
    int loop_label;
    int end_label;
    bool goto_ok;
    SEXP call;
    /* what the note records know of the function being compiled; none
     * unless a note handler takes the notes */
    const struct note_scope *scope;
    /* what the note records know of where the code stands; none unless
     * a note handler takes the notes, and nothing special is known */
    const struct note_place *notes;
};

/* For the records: what is known of where the code being compiled stands.
 * A context points to one only while something is; kept apart, so that
 * the contexts every level of nested code copies stay small. */
struct note_place {
    /* the argument cells of the call being compiled that its function
     * takes unevaluated, and those whose names other arguments bind */
    const struct name_set *quoted;
    const struct bound_arg *bound;
    /* names the code around binds (a list given to with_connection()) */
    const struct name_set *bound_names;
    /* the g(...) of a .Internal(g(...)) compiled as an argument: g names
     * an internal, not an R function */
    SEXP internal;
    /* in an argument its function takes unevaluated, where a name may be
     * a column of data or plain text */
    bool masked;
    /* compiling local(e), whose function returns e's value to the code
     * around it */
    bool local_body;
    /* in code for another platform, which calls what R defines there */
    bool other_platform;
};
extern const note_place no_note_place;
static inline const note_place *place_of(const cmp_ctx *ctx)
{
    return ctx->notes ? ctx->notes : &no_note_place;
}
/* A copy of ctx's place for ctx to change. */
note_place *own_note_place(cmp_ctx *ctx);

/* Contexts (context.cpp) are values, kept by their makers on the stack. */
cmp_ctx make_toplevel_ctx(struct cenv *env, cmp_options options);
cmp_ctx make_function_ctx(const cmp_ctx *ctx, struct cenv *env);
cmp_ctx make_call_ctx(const cmp_ctx *ctx, SEXP call);
cmp_ctx make_non_tail_call_ctx(const cmp_ctx *ctx);
cmp_ctx make_loop_ctx(const cmp_ctx *ctx, int loop_label, int end_label);
cmp_ctx make_arg_ctx(const cmp_ctx *ctx);
cmp_ctx make_promise_ctx(const cmp_ctx *ctx);

#endif
