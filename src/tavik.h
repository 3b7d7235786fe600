/* tavik: a compiler from R code to the byte code of R's own interpreter.
 *
 * Shared declarations of the library's modules:
 *   drivers.cpp      package entry, the routines, contexts, options
 *   names.cpp        known symbols, what each name is to the compiler,
 *                    sets of names
 *   opcodes.cpp      the instruction set: each opcode's name and operand
 *                    kinds (opcodes.h)
 *   codebuf.cpp      code buffer, constant pool, labels, locations
 *   analysis.cpp     compile-time environment, locals, inlining
 *                    eligibility, constant folding, browser/loop analysis
 *   compiler.cpp     expression dispatch, calls, inline table, builtins
 *   diagnostics.cpp  notes and compile errors
 *   usage.cpp        what the note records add: unused variables and
 *                    arguments, names defined at run time
 *   control.cpp      blocks, conditionals, closures, jumps, loops, switch
 *   primitives.cpp   arithmetic, comparison, math, log, predicates, $
 *   assign.cpp       assignment, complex assignment, subsetting
 *   reader.cpp       the listing helper's reader of serialized objects
 *   files.cpp        an installed package's files: lock, checked writes,
 *                    renames (own header, files.h)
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

/* The layout table as an R list, for the package's own checks. */
SEXP opcode_layout_table(void);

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
        get_src_filename, get_src_location, tavik_resolved;
};
extern known_symbols syms;

typedef bool (*inline_handler)(SEXP call, struct code_buffer *cb,
                               struct cmp_ctx *ctx);
typedef bool (*setter_inline_handler)(SEXP fun, SEXP place, SEXP orig_place,
                                      SEXP setter_call, struct code_buffer *cb,
                                      struct cmp_ctx *ctx);

/* The tables a name belongs to. */
enum name_flag : unsigned {
    NAME_LANGUAGE = 1u << 0,       /* inlined without a guard at level 2 */
    NAME_FOLDABLE = 1u << 1,       /* a function constant folding calls */
    NAME_FOLDABLE_CONST = 1u << 2, /* a variable constant folding reads */
    NAME_LOOP_STOP = 1u << 3,      /* loop analysis does not look inside */
    NAME_LOOP_TOP = 1u << 4,       /* loop analysis looks through */
    NAME_SYNTACTIC = 1u << 5,      /* a local of this name gets a note */
    NAME_STATS_INTERNAL = 1u << 6, /* a simple internal of stats */
    /* for the note records (usage.cpp) */
    NAME_FRAME_READER = 1u << 7,   /* reaches its caller's frame by name */
    NAME_FRAME_FILLER = 1u << 8,   /* defines names no walk can know */
    NAME_QUOTING = 1u << 9,        /* its code is not the caller's own */
    NAME_DEFINER = 1u << 10,       /* defines the name given as a string */
    NAME_QUOTES_ARGS = 1u << 11,   /* takes names as its arguments */
    NAME_DATA_MASKING = 1u << 12,  /* finds names among its data's columns */
    NAME_ARGS_READER = 1u << 13    /* reaches its caller's arguments by name */
};

/* What a name is to the compiler.  Made at load for every name of a table;
 * other names get one when a fact about them is first learnt. */
struct name_info {
    unsigned flags;
    inline_handler base_handler;       /* inline handler of the base function */
    inline_handler getter_handler;     /* inner level of a complex assignment */
    setter_inline_handler setter_handler;
    int math1_index;                   /* MATH1 operand, or -1 */
    SEXP setter_name;                  /* `f<-` for f, or none yet */
    signed char builtin_internal;      /* -1 unknown, 0 no, 1 yes */
};

/* The facts known about sym, or none. */
const name_info *get_name_info(SEXP sym);
/* The record of sym, made when missing; none when the table is full. */
name_info *find_name_info(SEXP sym);
bool name_has_flag(SEXP sym, unsigned flag);
/* Records a fact for each of the names. */
void set_name_flag(const char *const *names, int n, unsigned flag);
void set_base_handler(const char *name, inline_handler handler);
void set_getter_handler(const char *name, inline_handler handler);
void set_setter_handler(const char *name, setter_inline_handler handler);
void init_names(void);

/* Appends s at end, answers the new end. */
static inline char *str_append(char *end, const char *s)
{
    while ((*end = *s++) != '\0')
        end++;
    return end;
}

/* A set of names kept in the order first added; hashed once it grows. */
struct name_set {
    SEXP *names;
    int count;
    int capacity;
    int *slots;           /* index + 1 of each hashed name, 0 when empty */
    int slot_mask;        /* slot count - 1; -1 while unhashed */
    struct cmp_session *session;   /* whose memory it takes, or none */
};

/* A set in the compilation's transient memory, or with none, in R's. */
name_set *make_name_set(struct cmp_session *s);
bool name_set_has(const name_set *s, SEXP sym);
/* Adds sym unless present; answers whether it was added. */
bool name_set_add(name_set *s, SEXP sym);
void name_set_add_all(name_set *s, const name_set *from);
static inline bool name_set_empty(const name_set *s) { return s == nullptr || s->count == 0; }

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

/* ------------------------------------------------------------------ */
/* Compile-time environment, analysis results.                        */

struct cenv_frame {
    name_set *names;      /* none for an empty frame */
    cenv_frame *next;     /* enclosing frame */
};

/* A stack of R objects kept alive for one compilation.  It grows by
 * chunks, each twice the size of the one before, listed at a slot of the
 * session's holder: growing never copies, nor touches again, what it
 * holds. */
struct held_stack {
    int slot;             /* the holder's slot listing the chunks */
    int top;              /* objects held */
    SEXP chunk;           /* the chunk being filled, R_NilValue before any */
    int chunk_k;          /* its place in the list */
    int start;            /* the stack's range it holds */
    int end;
};

/* A table from R objects, by address, to integers, for one compilation.
 * Its keys must stay alive while it lasts, so that no address is reused
 * for another object: it keeps alive those that nothing else holds. */
struct object_memo {
    SEXP *keys;           /* open addressing; none in an empty slot */
    int *values;
    int mask;             /* slot count - 1; -1 until the first entry */
    int count;
    held_stack kept;      /* keys it keeps alive itself */
    int slot;             /* its vectors' place in the session's holder */
};

enum { MEMO_HASH, MEMO_NOT_FOLDED, MEMO_ROOT, MEMO_COUNT };

/* What lives as long as one compilation: caches of what the engine
 * answered and of what was worked out, kept in R vectors that the routine
 * protects through holder. */
struct cmp_session {
    SEXP holder;
    held_stack roots;     /* the root chain's answers, by name */
    held_stack consts;    /* constants of the pools being filled */
    object_memo memos[MEMO_COUNT];
    int env_count;        /* environments whose kind is known */
    SEXP envs[16];
    int env_kinds[16];
    int cenv_count;
    /* the calls hashed while a constant is put, kept once it is in */
    int hashed_count;
    SEXP hashed[256];
    unsigned hashed_values[256];
};

/* Makes a session and leaves its holder protected: one UNPROTECT is owed. */
cmp_session *open_session(void);
/* Transient memory: a stack of chunks of the library's own, taken back
 * when the code object being compiled is finished, and all of it when a
 * routine returns or is unwound by an error or an interrupt. */
struct arena_mark {
    struct arena_chunk *chunk;
    size_t top;
};
void *cmp_alloc(cmp_session *s, size_t bytes);
template <typename T>
static inline T *cmp_alloc_array(cmp_session *s, size_t n)
{
    return (T *) cmp_alloc(s, n * sizeof(T));
}
arena_mark mark_arena(void);
void release_arena(arena_mark mark);
/* Runs a routine's body so that its transient memory is released however
 * it ends. */
SEXP run_compilation(SEXP (*body)(void *), void *data);
bool memo_get(cmp_session *s, int memo, SEXP key, int *value);
/* held: the key is alive for the whole compilation anyway (a constant of
 * a pool), so the table need not keep it. */
void memo_put(cmp_session *s, int memo, SEXP key, int value, bool held);
/* The root chain's answer for a name, (value . env), as the session keeps
 * it; R_NilValue when the name was not looked up yet. */
SEXP get_root_lookup(cmp_session *s, SEXP sym);
void keep_root_lookup(cmp_session *s, SEXP sym, SEXP entry);
/* Keeps a constant of a pool alive until the constants held from top on
 * are released; the top is that of the session's consts before the pool. */
void hold_constant(cmp_session *s, SEXP x);
void release_constants(cmp_session *s, int top);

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
    SEXP value;           /* its value there, or R_NilValue */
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

/* ------------------------------------------------------------------ */
/* Options and contexts.                                              */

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
    /* for the records: in an argument of a data-masking call (subset(),
     * transform(), aes()...), where a name may be a column of the data */
    bool masked;
};

/* ------------------------------------------------------------------ */
/* Code buffer.                                                       */

struct curloc {
    bool from_expr;
    SEXP expr;
    SEXP srcref;
    SEXP stmt;            /* the expression srcref belongs to */
};

struct switch_patch {
    bool has_char_labels;
    int char_pos;
    int char_count;
    const int *char_labels;
    int num_pos;
    int num_count;
    const int *num_labels;
    switch_patch *next;
};

struct addr_slot { SEXP key; int index; };     /* no key: empty */
struct hash_slot { unsigned hash; int index; };   /* index -1: empty */
enum { RECENT_SLOTS = 16 };

struct code_buffer {
    int *code;
    int code_count;
    int code_capacity;
    /* The constants, in pool order, kept alive by the session from
     * held_base on until the code object is made. */
    SEXP *consts;
    int const_count;
    int const_capacity;
    int held_base;
    unsigned *const_hash;   /* their content hashes */
    /* once the pool outgrows its first block, its index by content hash
     * (open addressing, twice as many slots as constants) and the
     * constants put last, by address; index_mask is -1 before */
    hash_slot *hash_index;
    addr_slot *recent;
    int index_mask;
    int *first_pool;      /* room for the first pool */
    bool first_hashed;    /* constant 0, the expression, is in the hash index */
    R_xlen_t first_length;   /* its length, to tell what cannot equal it;
                                -1 until asked */
    int *labels;
    int label_capacity;
    int label_count;
    int *expr_index;
    int *srcref_index;
    SEXP cur_expr;
    SEXP cur_srcref;
    SEXP cur_stmt;        /* the expression cur_srcref belongs to */
    bool track_srcrefs;
    bool track_exprs;
    switch_patch *switches_first;
    switch_patch *switches_last;
    cmp_session *session;
    /* the pool indices of the last location put, which every instruction
     * puts again */
    SEXP put_expr;
    int put_expr_k;
    SEXP put_srcref;
    int put_srcref_k;
};

/* ------------------------------------------------------------------ */
/* drivers.cpp                                                         */

extern SEXP logical_true;    /* the scalars TRUE and FALSE */
extern SEXP logical_false;

extern "C" {
SEXP cmpfun(SEXP f, SEXP options);
SEXP compile(SEXP e, SEXP env, SEXP options, SEXP srcref);
SEXP cmpfile(SEXP env, SEXP options, SEXP exprs, SEXP n, SEXP fallbacks,
             SEXP srcrefs, SEXP seventh);
/* reader.cpp: the listing helper's reader of serialized objects */
SEXP read_serialized(SEXP bytes, SEXP code_mode, SEXP helpers);
SEXP code_parts(SEXP x);
}
SEXP get_bc_version(void);
SEXP gen_code(SEXP e, cmp_ctx *ctx, curloc loc, int calls);

cmp_options default_options(void);
cmp_options extract_options(SEXP options);
cmp_options parse_option_list(SEXP options);

/* Contexts are values, kept by their makers on the stack. */
cmp_ctx make_toplevel_ctx(struct cenv *env, SEXP options);
cmp_ctx make_function_ctx(const cmp_ctx *ctx, struct cenv *env);
cmp_ctx make_call_ctx(const cmp_ctx *ctx, SEXP call);
cmp_ctx make_non_tail_call_ctx(const cmp_ctx *ctx);
cmp_ctx make_no_value_ctx(const cmp_ctx *ctx);
cmp_ctx make_loop_ctx(const cmp_ctx *ctx, int loop_label, int end_label);
cmp_ctx make_arg_ctx(const cmp_ctx *ctx);
cmp_ctx make_promise_ctx(const cmp_ctx *ctx);

/* ------------------------------------------------------------------ */
/* codebuf.cpp                                                         */

code_buffer *make_code_buffer(SEXP e, curloc loc, cmp_session *session, int calls);
void init_codebuf(int bc_version);
/* Appends n words and records the current location for each of them;
 * with none it only interns the location. */
void cb_putwords(code_buffer *cb, const int *words, int n);
template <typename... Words>
static inline void cb_putcode(code_buffer *cb, Words... words)
{
    const int w[sizeof...(Words) + 1] = { (int) words..., 0 };
    cb_putwords(cb, w, (int) sizeof...(Words));
}
int cb_putconst(code_buffer *cb, SEXP x);
int cb_makelabel(code_buffer *cb);
void cb_putlabel(code_buffer *cb, int label);
void ensure_label_capacity(code_buffer *cb, int label);
/* SWITCH with the call's and the names' constants; its jump tables, given
 * as labels (no character table: char_count 0), are put when the buffer is
 * finished. */
void cb_putswitch(code_buffer *cb, int call_k, int names_k,
                  const int *char_labels, int char_count,
                  const int *num_labels, int num_count);
void cb_patchlabels(code_buffer *cb);
SEXP code_buf_code(code_buffer *cb);

SEXP extract_srcref(SEXP x, int i);
SEXP get_expr_srcref(SEXP e);
SEXP get_block_srcref(SEXP x, int i);
curloc cb_savecurloc(code_buffer *cb);
void cb_restorecurloc(code_buffer *cb, curloc loc);
void cb_setcurloc(code_buffer *cb, SEXP e, SEXP srcref);
void cb_setcurexpr(code_buffer *cb, SEXP e);

/* A label operand: the complement of the label number until finishing. */
static inline int label_ref(int label) { return ~label; }

/* ------------------------------------------------------------------ */
/* analysis.cpp                                                        */

struct cenv *make_cenv(SEXP env, cmp_session *session);
void add_cenv_frame(struct cenv *env, name_set *names);
void add_cenv_vars(struct cenv *env, const name_set *names);
var_info find_cenv_var(SEXP sym, const struct cenv *env);
bool find_var(SEXP sym, const cmp_ctx *ctx);
bool find_loc_var(SEXP sym, const cmp_ctx *ctx);
SEXP find_fun_def(SEXP sym, const cmp_ctx *ctx);
/* The function a lookup of sym found, or R_NilValue. */
SEXP get_fun_def(var_info v, SEXP sym, const cmp_ctx *ctx);
bool is_ddsym(SEXP x);

/* What the walk for a body's variables saw: a call of the browser outside
 * every `function` call, a `function` call, and the calls outside them
 * (a measure of the code the body makes). */
struct body_seen { bool browser; bool function; int calls; };
/* The walks add the variables the code assigns to found, in the order
 * met: that of a top-level expression, which tells what it saw, and that
 * of a list's elements. */
body_seen find_locals(SEXP e, name_set *found, const cmp_ctx *ctx);
void find_locals_list(SEXP x, name_set *found, const cmp_ctx *ctx);
SEXP get_assigned_var(SEXP e, const cmp_ctx *ctx);
name_set *extract_names(SEXP formals, cmp_session *session);
struct cenv *make_fun_env(SEXP formals, SEXP body, const cmp_ctx *ctx,
                          body_seen *seen);

inline_info get_inline_info(SEXP sym, const cmp_ctx *ctx, bool guard_ok);
/* True when the name certainly denotes the base function of that name. */
bool is_base_inlinable(SEXP sym, const cmp_ctx *ctx);

fold_result constant_fold(SEXP e, const cmp_ctx *ctx);
fold_result check_const(SEXP x);

bool may_call_browser(SEXP e, const cmp_ctx *ctx);
bool may_call_browser_list(SEXP list, const cmp_ctx *ctx);
/* may_call_browser() for code whose variables a walk above found, with
 * what it saw; ctx knows those variables. */
bool body_may_call_browser(SEXP body, const body_seen *seen, const cmp_ctx *ctx);
bool is_loop_stop_fun(SEXP sym, const cmp_ctx *ctx);
bool is_loop_top_fun(SEXP sym, const cmp_ctx *ctx);
bool check_skip_loop_cntxt(SEXP e, const cmp_ctx *ctx, bool break_ok);
bool check_skip_loop_cntxt_list(SEXP list, const cmp_ctx *ctx, bool break_ok);
void init_analysis(void);

/* ------------------------------------------------------------------ */
/* compiler.cpp                                                        */

void cmp(SEXP e, code_buffer *cb, cmp_ctx *ctx, bool missing_ok, bool set_loc);
void cmp_const(SEXP x, code_buffer *cb, const cmp_ctx *ctx);
void cmp_sym(SEXP s, code_buffer *cb, const cmp_ctx *ctx, bool missing_ok);
void cmp_tag(SEXP tag, code_buffer *cb);
void cmp_const_arg(SEXP x, code_buffer *cb);
bool any_dots(SEXP args);
/* True when an element of the list is `...` or the empty argument. */
bool any_dots_or_missing(SEXP args);
bool has_names(SEXP args);
/* Compile e, as its own location, in a non-tail or argument copy of ctx. */
void cmp_non_tail(SEXP e, code_buffer *cb, const cmp_ctx *ctx);
void cmp_arg(SEXP e, code_buffer *cb, const cmp_ctx *ctx);
/* Emits RETURN when the context is in tail position. */
void cmp_tail_return(code_buffer *cb, const cmp_ctx *ctx);

void init_compiler(void);
void cmp_call(SEXP call, code_buffer *cb, cmp_ctx *ctx, bool inline_ok);
void cmp_call_sym_fun(SEXP fun, SEXP args, SEXP call, code_buffer *cb, cmp_ctx *ctx);
void cmp_call_expr_fun(SEXP fun, SEXP args, SEXP call, code_buffer *cb, cmp_ctx *ctx);
void cmp_call_args(SEXP args, code_buffer *cb, cmp_ctx *ctx, bool quote_args);
bool check_call(SEXP def, SEXP call, bool *failed);
SEXP try_match_call(SEXP def, SEXP call, bool expand_dots, bool *error);

bool try_inline(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool get_inline_handler(SEXP sym, int package, const cmp_ctx *ctx,
                        inline_handler *handler);

bool cmp_special(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool cmp_builtin(SEXP call, code_buffer *cb, cmp_ctx *ctx, bool internal);
bool cmp_builtin_default(SEXP call, code_buffer *cb, cmp_ctx *ctx);
void cmp_builtin_args(SEXP args, code_buffer *cb, cmp_ctx *ctx, bool missing_ok);
bool cmp_dot_internal_call(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool simple_formals(SEXP def);
bool simple_args(SEXP inner, SEXP formals);
bool is_simple_internal(SEXP def);
bool cmp_simple_internal(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool cmp_multi_colon(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_with(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_required(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_c_call(SEXP call, code_buffer *cb, cmp_ctx *ctx);

/* ------------------------------------------------------------------ */
/* diagnostics.cpp                                                     */

/* What a note is about; a note handler receives the kind's name. */
enum note_kind {
    NOTE_UNDEFINED_VARIABLE, NOTE_UNDEFINED_FUNCTION, NOTE_BAD_CALL,
    NOTE_DOTS_MISUSE, NOTE_WRONG_ARG_COUNT, NOTE_BREAK_OUTSIDE_LOOP,
    NOTE_UNDEFINED_SUPER_ASSIGN, NOTE_SYNTACTIC_LOCAL, NOTE_SWITCH,
    NOTE_INVALID_ASSIGN_FUNCTION, NOTE_UNUSED_VARIABLE, NOTE_UNUSED_ARGUMENT,
    NOTE_KIND_COUNT
};
/* The kinds' names as an R character vector, in kind order. */
SEXP note_kind_table(void);

/* Where a note is, for a note handler: the statement (its source
 * reference and expression), the name, and the call it belongs to (with
 * near, the expression being compiled, as a second guess), as the
 * function of the call or one of its arguments.  For an unused argument,
 * the function's source reference and the argument's place among the
 * formals. */
enum { SITE_FUN = -1, SITE_ARG = -2 };
struct note_site {
    SEXP srcref;
    SEXP stmt;
    SEXP sym;
    SEXP at;
    SEXP near;
    int role;             /* SITE_FUN, SITE_ARG, or the formal's place */
};
note_site site_in(const code_buffer *cb, const cmp_ctx *ctx, SEXP sym, int role);

const char *format_located_message(const char *msg, bool no_location, SEXP srcref);
[[noreturn]] void raise_compile_error(const char *msg, const cmp_ctx *ctx,
                                      bool no_location, SEXP srcref);
/* True when the context's options let notes through at all. */
static inline bool notes_on(const cmp_ctx *ctx) { return !ctx->options.suppress_all; }
/* True when a note handler takes the notes as records. */
static inline bool records_on(const cmp_ctx *ctx)
{
    return notes_on(ctx) && ctx->options.note_handler != R_NilValue;
}
/* Reports a note unless suppress is set: printed as "Note: <msg>" with
 * the location suffix, or handed to the options' note handler. */
void report_note(note_kind kind, const char *msg, const cmp_ctx *ctx,
                 bool suppress, bool no_location, SEXP srcref);
void report_note_at(note_kind kind, const char *msg, const cmp_ctx *ctx,
                    const note_site *site);
void note_wrong_dots_use(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb);
void note_wrong_arg_count(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb);
void note_wrong_break_next(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb);
/* at: the call the name belongs to, when not the one being compiled */
void note_undefined_var(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb,
                        SEXP at = R_NilValue);
void note_undefined_fun(SEXP sym, const cmp_ctx *ctx, const code_buffer *cb);
/* def: the function the call was matched against */
void note_bad_call(SEXP call, SEXP def, const cmp_ctx *ctx, const code_buffer *cb);
bool undefined_note_suppressed(SEXP sym, const cmp_ctx *ctx);

/* ------------------------------------------------------------------ */
/* usage.cpp                                                           */

/* What the records know of a function being compiled and of those
 * around it. */
struct note_scope {
    const note_scope *up;
    name_set *assigned;   /* every name it assigns, wherever */
    name_set *unused;     /* assignments whose variable is never read */
    bool fills_frame;     /* it defines names no walk can know */
};
void init_usage(void);
/* The scope of a function (or of top-level code, is_function false)
 * about to be compiled, its unused arguments noted; ctx's own scope when
 * no handler takes the notes. */
const note_scope *open_note_scope(SEXP formals, SEXP body, SEXP srcref,
                                  bool is_function, const cmp_ctx *ctx);
/* Whether the code defines sym in a way the compiler does not see. */
bool defined_at_run_time(SEXP sym, bool variable, const cmp_ctx *ctx);
bool is_unused_assignment(SEXP call, const cmp_ctx *ctx);
/* Whether sym is an argument of the call being compiled that names
 * something instead of being evaluated: library(pkg), data(x) (untagged
 * arguments only: data(x, package = p) evaluates p). */
bool quoted_argument(SEXP sym, const cmp_ctx *ctx);
/* Whether the arguments of call after the first (the data) may name
 * columns of the data. */
bool is_data_masking(SEXP call);

/* ------------------------------------------------------------------ */
/* control.cpp                                                         */

bool inline_left_brace(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_left_parenthesis(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_return(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_if(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_and(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_or(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_function(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_local(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_next(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_break(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_repeat(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_while(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_for(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_switch(SEXP call, code_buffer *cb, cmp_ctx *ctx);

/* ------------------------------------------------------------------ */
/* primitives.cpp                                                      */

bool cmp_prim_1(SEXP call, code_buffer *cb, int op, cmp_ctx *ctx);
bool cmp_prim_2(SEXP call, code_buffer *cb, int op, cmp_ctx *ctx);
bool cmp_math_1(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_log(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_plus(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_minus(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_mul(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_div(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_pow(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_exp(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_sqrt(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_eq(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_neq(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_lt(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_le(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_gt(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_ge(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_and2(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_or2(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_not(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_colon(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_seq_along(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_seq_len(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool cmp_is(int op, SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_character(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_complex(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_double(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_integer(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_logical(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_name(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_null(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_object(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_is_symbol(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_dollar(SEXP call, code_buffer *cb, cmp_ctx *ctx);

void init_math1_handlers(void);

/* ------------------------------------------------------------------ */
/* assign.cpp                                                          */

void init_assign(void);
bool cmp_assign(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_subset(SEXP call, code_buffer *cb, cmp_ctx *ctx);
bool inline_subset2(SEXP call, code_buffer *cb, cmp_ctx *ctx);

#endif
