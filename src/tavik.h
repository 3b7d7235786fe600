/* tavik: a compiler from R code to the byte code of R's own interpreter.
 *
 * What every module shares: R's headers, the opcode numbers, the known
 * symbols, the handler types and the checks every long walk makes.  Each
 * module (x.cpp) exports what the others use through its own header (x.h)
 * and keeps the rest static; DEVELOPMENT.md ("How it works") has the same
 * list:
 *   drivers      package entry, the .Call routines, gen_code, options
 *   context      compilation contexts
 *   names        known symbols, what each name is to the compiler, name sets
 *   opcodes      the instruction set: each opcode's name and operand kinds
 *   session      one compilation's session, transient memory, object tables
 *   pool         the constant pool of a code object
 *   codebuf      code buffer: words, labels, switch tables, locations
 *   analysis     compile-time environment, locals, inlining eligibility,
 *                constant folding, browser and loop-context analysis
 *   compiler     expression dispatch, calls, the inline-handler table,
 *                builtin and special calls
 *   basecalls    ::, :::, with, require, .Internal, .Call, simple internals
 *   control      blocks, conditionals, closures, jumps, loops, switch
 *   primitives   arithmetic, comparison, math, log, predicates, $
 *   assign       assignment, complex assignment, subsetting
 *   diagnostics  notes and compile errors
 *   usage        what the note records add: unused variables and
 *                arguments, reads before assignment, names defined at run
 *                time, string templates, code for another platform
 *   bindings     not the compiler: bindings copied for the notes' contexts
 *   quoting      which arguments a function takes unevaluated or runs
 *                where others bind names, read from its code once a
 *                session
 *   reader       the listing helper's reader of serialized objects
 *   files        an installed package's files: lock, checked writes, renames
 *
 * Names are R's interned symbols and are compared by address.  Records
 * live in the library's own transient memory, released when the code
 * object they serve is finished and when a routine returns or unwinds,
 * and every R object is kept on the protection stack: an R error or an
 * interrupt may unwind through any of this code, so no C++ object with a
 * destructor is ever alive here.
 */
#ifndef TAVIK_H
#define TAVIK_H

#define R_NO_REMAP
#include <cstdint>
#include <R.h>
#include <Rinternals.h>
#include "compat.h"

/* A check of what no input can break, made in debug builds only
 * (-DTAVIK_DEBUG); the condition is compiled but not run otherwise. */
#ifdef TAVIK_DEBUG
#define TAVIK_ASSERT(cond)                                                   \
    ((cond) ? (void) 0                                                       \
            : Rf_error("tavik: internal error: %s (%s:%d)", #cond, __FILE__, \
                       __LINE__))
#else
#define TAVIK_ASSERT(cond) ((void) sizeof(cond))
#endif

/* For work done on the way into a nested expression but not across it:
 * kept out of line, its locals do not widen every level of a deep
 * recursion, which decides how deep code can be compiled. */
#define TAVIK_OUT_OF_LINE __attribute__((noinline))

/* The place of the cell of pairlist list tagged sym (a formal among a
 * function's formals), or -1. */
static inline int tag_index(SEXP list, SEXP sym)
{
    int i = 0;
    for (SEXP c = list; c != R_NilValue; c = CDR(c), i++)
        if (TAG(c) == sym)
            return i;
    return -1;
}

/* Spreads an object's address over the bits of a hash; symbols are never
 * collected, so tables keyed by them need no protection. */
static inline unsigned address_hash(SEXP x)
{
    uint64_t a = (uint64_t) (uintptr_t) x;
    a ^= a >> 29;
    a *= 0xbf58476d1ce4e5b9ULL;
    a ^= a >> 32;
    return (unsigned) a;
}

/* ------------------------------------------------------------------ */
/* Instruction set (opcodes.h, opcodes.cpp).                          */

#include "opcodes.h"

/* ------------------------------------------------------------------ */
/* Names.                                                             */

/* The symbols the compiler recognises, installed once at load. */
struct known_symbols {
    SEXP assign, assign_eq, super_assign, brace, paren, function, quote,
        expression, for_, while_, repeat_, if_, break_, next_, browser, eval,
        evalq, source, local, standard_generic, bquote, dot_internal,
        double_colon, triple_colon, tmp, vtmp, value, srcref, mkcode,
        options, warn, is_builtin_internal, args, match_call, deparse,
        simple_error, stop, dot_generic, dot_method, dot_random_seed, dot_self,
        get_src_filename, get_src_location, tavik_resolved, substitute,
        lazy_load_db_fetch;
};
extern known_symbols syms;

/* The records every module passes along, each defined by its own. */
struct code_buffer;     /* codebuf.h */
struct cmp_ctx;         /* context.h */
struct cmp_session;     /* session.h */
struct cenv;            /* analysis.h */
struct name_set;        /* names.h */
struct note_scope;      /* usage.h */

/* An inline handler compiles a call of the function it is registered
 * for; false leaves the call to the general compiler. */
typedef bool (*inline_handler)(SEXP call, code_buffer *cb, cmp_ctx *ctx);
typedef bool (*setter_inline_handler)(SEXP place, SEXP orig_place,
                                      SEXP setter_call, code_buffer *cb,
                                      cmp_ctx *ctx);

/* Counts a step of a long walk and answers an interrupt now and then. */
void check_interrupt(void);

/* R_CheckStack, asked only once the C stack has moved a stretch from
 * where it was last asked: every level of every walk comes here, and R's
 * margin below its limit is far larger than the stretch. */
extern uintptr_t stack_checked_at;
constexpr uintptr_t STACK_STRETCH = 8192;

static inline void check_stack(void)
{
    char here;
    uintptr_t at = (uintptr_t) &here;
    if (at + STACK_STRETCH < stack_checked_at || at > stack_checked_at + STACK_STRETCH) {
        R_CheckStack();
        stack_checked_at = at;
    }
}

#endif
