/* What the compiler works out about the code: the compile-time
 * environment, local variables, inlining eligibility, constant folding,
 * browser and loop-context analysis (analysis.cpp). */
#ifndef TAVIK_ANALYSIS_H
#define TAVIK_ANALYSIS_H

#include "tavik.h"

struct cenv_frame {
    name_set *names;      /* none for an empty frame */
    cenv_frame *next;     /* enclosing frame */
};

struct lookup_entry;

struct cenv {
    cenv_frame *frames;   /* innermost frame, never none */
    const struct cenv *parent;   /* the function's enclosing one, or none */
    const cenv_frame *parent_frames;   /* where the parent's frames begin */
    SEXP env;             /* root R environment */
    cmp_session *session;
    int id;               /* unique within the compilation */
    lookup_entry *lookups;   /* the last answers, by name */
    unsigned lookup_generation;   /* that of the answers still good */
};

struct var_info {
    cenv_frame *frame;    /* compile-time frame holding the name, or none */
    SEXP env;             /* R environment binding it, or R_NilValue */
    bool found;
};

struct inline_info {
    SEXP env;
    bool can_inline;
    bool needs_guard;
    int package;          /* INLINE_BASE, INLINE_STATS or INLINE_NONE */
};
enum { INLINE_BASE = 0, INLINE_STATS = 1, INLINE_NONE = 2 };

struct fold_result {
    bool folded;
    SEXP value;           /* unprotected */
};

struct cenv *make_cenv(SEXP env, cmp_session *session);
void add_cenv_vars(struct cenv *env, const name_set *names);
var_info find_cenv_var(SEXP sym, const struct cenv *env);
bool find_var(SEXP sym, const cmp_ctx *ctx);
bool find_loc_var(SEXP sym, const cmp_ctx *ctx);
SEXP find_fun_def(SEXP sym, const cmp_ctx *ctx);
/* The function a lookup of sym found, or R_NilValue; R_UnboundValue for a
 * binding whose value is unknown (see read_binding). */
SEXP get_fun_def(var_info v, SEXP sym, const cmp_ctx *ctx);
/* The value of env's own binding of sym, read only where reading runs no
 * user code: a value, a forced promise, a promise of R's lazy loading.
 * R_UnboundValue for any other promise, an active binding, a failed read
 * and no binding: a value that is unknown. */
SEXP read_binding(SEXP sym, SEXP env);
/* Whether a promise's code is R's lazy loading, lazyLoadDBfetch(...),
 * which reads a package's database and runs none of its code; and
 * whether env's own binding of sym is such a promise, where this R
 * tells its environment, evaluated where base's fetch is the one called. */
bool is_lazy_load_code(SEXP code);
bool is_lazy_load_binding(SEXP sym, SEXP env);
bool is_ddsym(SEXP x);

/* What the walk for a body's variables saw: a call of the browser outside
 * every `function` call, a `function` call, and the calls outside them
 * (a measure of the code the body makes). */
struct body_seen { bool browser; bool function; int calls; };
/* The walks add the variables the code assigns to found, in the order
 * met: that of a top-level expression, which tells what it saw, and that
 * of a list's elements. */
body_seen find_locals(SEXP e, name_set *found, const cmp_ctx *ctx);
SEXP get_assigned_var(SEXP e, const cmp_ctx *ctx);
struct cenv *make_fun_env(SEXP formals, SEXP body, const cmp_ctx *ctx,
                          body_seen *seen);

/* Whether a call of sym may be inlined; with GUARD_ALLOWED, also where it
 * needs a BASEGUARD to fall back to the call. */
enum inline_guard { NO_GUARD, GUARD_ALLOWED };
inline_info get_inline_info(SEXP sym, const cmp_ctx *ctx, inline_guard guard);
/* True when the name certainly denotes the base function of that name. */
bool is_base_inlinable(SEXP sym, const cmp_ctx *ctx);

fold_result constant_fold(SEXP e, const cmp_ctx *ctx);

/* may_call_browser() for code whose variables a walk above found, with
 * what it saw; ctx knows those variables. */
bool body_may_call_browser(SEXP body, const body_seen *seen, const cmp_ctx *ctx);
/* Whether a loop over body (or with this condition) needs no loop context:
 * its break and next jump straight to their labels. */
bool can_skip_loop_context(SEXP e, const cmp_ctx *ctx);
void init_analysis(void);

#endif
