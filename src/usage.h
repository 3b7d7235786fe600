/* What the note records add (usage.cpp). */
#ifndef TAVIK_USAGE_H
#define TAVIK_USAGE_H

#include "diagnostics.h"

/* A local that holds a field of .Platform. */
struct platform_local {
    SEXP name;
    SEXP field;
    const platform_local *next;
};

/* What the records know of a function being compiled and of those
 * around it. */
struct note_scope {
    const note_scope *up;
    name_set *assigned;   /* every name it assigns, wherever */
    name_set *unused;     /* assignments whose variable is never read */
    name_set *unused_returned;   /* the same, as the function's value */
    bool fills_frame;     /* it defines names no walk can know */
    name_set *platform;   /* locals that hold a test of the platform */
    const platform_local *platform_values;
};
void init_usage(void);
/* local(e) is a function whose value goes to the code around it. */
enum scope_kind { FUNCTION_SCOPE, LOCAL_SCOPE, TOP_LEVEL_SCOPE };
/* The scope of a function or of top-level code about to be compiled, a
 * function's unused arguments noted; ctx's own scope when no handler
 * takes the notes. */
const note_scope *open_note_scope(SEXP formals, SEXP body, SEXP srcref,
                                  scope_kind kind, const cmp_ctx *ctx);
/* How the code uses a name: as a variable, or as the function called. */
enum name_use { USED_AS_VARIABLE, USED_AS_FUNCTION };
/* Whether the code defines sym in a way the compiler does not see. */
bool defined_at_run_time(SEXP sym, name_use use, const cmp_ctx *ctx);
/* The note an assignment gets as one whose variable is never read, or
 * NOTE_KIND_COUNT for none. */
note_kind unused_assignment(SEXP call, const cmp_ctx *ctx);
/* Whether the condition of an if holds only on another platform. */
bool tests_other_platform(SEXP cond, const cmp_ctx *ctx);
/* Marks, in the call context ctx, the arguments of call that def takes
 * unevaluated: the names in them are not noted as undefined variables. */
void note_quoted_args(SEXP def, SEXP call, cmp_ctx *ctx);

#endif
