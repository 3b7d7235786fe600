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
    /* for the records: in an argument the function called takes
     * unevaluated, where a name may be a column of data or plain text */
    bool masked;
    /* for the records: the argument cells of the call being compiled that
     * its function takes unevaluated, or none */
    const struct name_set *quoted;
    const struct bound_arg *bound;   /* and those whose names others bind */
    /* for the records: names the code around binds (a list given to
     * with_connection()), or none */
    const struct name_set *bound_names;
    /* for the records: the g(...) of a .Internal(g(...)) being compiled as
     * an argument, whose g names an internal, not an R function */
    SEXP internal;
    /* for the records: compiling local(e), whose function returns the
     * value of e to the code around it */
    bool local_body;
    /* for the records: in code for another platform (if (.Platform$OS.type
     * == "windows")), which calls what R defines there */
    bool other_platform;
};

/* Contexts (context.cpp) are values, kept by their makers on the stack. */
cmp_ctx make_toplevel_ctx(struct cenv *env, cmp_options options);
cmp_ctx make_function_ctx(const cmp_ctx *ctx, struct cenv *env);
cmp_ctx make_call_ctx(const cmp_ctx *ctx, SEXP call);
cmp_ctx make_non_tail_call_ctx(const cmp_ctx *ctx);
cmp_ctx make_loop_ctx(const cmp_ctx *ctx, int loop_label, int end_label);
cmp_ctx make_arg_ctx(const cmp_ctx *ctx);
cmp_ctx make_promise_ctx(const cmp_ctx *ctx);

#endif
