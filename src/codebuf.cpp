/* The code buffer: instruction words, the constant pool, labels, pending
 * switch tables and the expression and source reference of every word,
 * finished into a byte-code object by the engine's mkCode. */
#include <algorithm>
#include <cstring>
#include <R_ext/Arith.h>
#include "codebuf.h"
#include "session.h"

/* A switch table waiting for its labels' positions. */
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

static int *grow_words(const int *old, int count, int capacity)
{
    int *fresh = cmp_alloc_array<int>((size_t) capacity);
    if (count > 0)
        memcpy(fresh, old, (size_t) count * sizeof(int));
    return fresh;
}

static SEXP get_expr_srcref(SEXP e);
static void reserve_for_calls(code_buffer *cb, int calls);

/* Most code objects are promises of a few words and constants: a buffer
 * starts small, with its record, its word arrays, its first pool (no
 * index) and its first label table in one block. */
enum { INITIAL_WORDS = 32, INITIAL_LABELS = 16,
       POOL_ROOM_WORDS = (POOL_FIRST_BYTES + sizeof(int) - 1) / sizeof(int) };

code_buffer *make_code_buffer(SEXP e, curloc loc, cmp_session *session, int calls)
{
    int words_count = 3 * INITIAL_WORDS + POOL_ROOM_WORDS + INITIAL_LABELS;
    char *block = (char *) cmp_alloc(sizeof(code_buffer) + (size_t) words_count * sizeof(int));
    code_buffer *cb = (code_buffer *) block;
    int *words = (int *) (block + sizeof(code_buffer));
    cb->session = session;
    cb->put_expr = nullptr;
    cb->put_srcref = nullptr;
    cb->track_srcrefs = true;
    if (loc.from_expr) {
        cb->cur_expr = e;
        cb->cur_srcref = get_expr_srcref(e);
        cb->cur_stmt = e;
    } else {
        cb->cur_expr = loc.expr;
        cb->cur_srcref = loc.srcref;
        cb->cur_stmt = loc.stmt;
    }
    if (cb->cur_srcref == R_NilValue)
        cb->track_srcrefs = false;

    cb->code_count = 0;
    cb->code_capacity = INITIAL_WORDS;
    cb->code = words;
    cb->labels = words + 3 * INITIAL_WORDS + POOL_ROOM_WORDS;
    cb->label_capacity = INITIAL_LABELS;
    for (int i = 0; i < INITIAL_LABELS; i++)
        cb->labels[i] = -1;
    cb->label_count = 0;
    cb->switches_first = nullptr;
    cb->switches_last = nullptr;
    cb->expr_index = words + INITIAL_WORDS;
    cb->srcref_index = words + 2 * INITIAL_WORDS;
    pool_open(&cb->pool, session, words + 3 * INITIAL_WORDS, e);
    reserve_for_calls(cb, calls);
    return cb;
}

/* ------------------------------------------------------------------ */
/* Code                                                               */

/* Room for n more words in the code and in the location indexes kept. */
static void reserve_words(code_buffer *cb, int n)
{
    int capacity = cb->code_capacity;
    if (cb->code_count + n <= capacity)
        return;
    while (cb->code_count + n > capacity)
        capacity *= 2;
    cb->code = grow_words(cb->code, cb->code_count, capacity);
    cb->expr_index = grow_words(cb->expr_index, cb->code_count, capacity);
    if (cb->track_srcrefs)
        cb->srcref_index = grow_words(cb->srcref_index, cb->code_count, capacity);
    cb->code_capacity = capacity;
}

/* A body's code and constants grow with its calls: a buffer sized from
 * them at the start is not copied, nor its index filled again, at every
 * doubling, which for a long body means reading it all again from memory.
 * In R's own packages a body makes about 4.5 words and 1.5 constants per
 * call, and at most 6.4 words for 99 bodies in 100; one that needs more
 * grows as any buffer does. */
enum { WORDS_PER_CALL = 6, MOST_CALLS_SIZED = 1 << 24 };

static void reserve_for_calls(code_buffer *cb, int calls)
{
    calls = std::min(calls, (int) MOST_CALLS_SIZED);   /* beyond, it grows */
    reserve_words(cb, WORDS_PER_CALL * calls);
    pool_reserve(&cb->pool, calls + calls / 2);
}

static void fill_words(int *to, int n, int value)
{
    for (int k = 0; k < n; k++)
        to[k] = value;
}

#ifdef TAVIK_DEBUG
/* The words put at once are whole instructions, each with as many operands
 * as its layout gives. */
static void check_instructions(const int *words, int n)
{
    int k = 0;
    while (k < n) {
        if (words[k] < 0 || words[k] >= OPCODE_COUNT)
            Rf_error("tavik: word %d is no opcode", words[k]);
        k += instruction_length(words[k]);
    }
    if (k != n)
        Rf_error("tavik: %s put with %d operand words, its layout has %d",
                 opcode_layouts[words[0]].name, n - 1,
                 opcode_layouts[words[0]].operand_count);
}
#endif

void cb_putwords(code_buffer *cb, const int *words, int n)
{
#ifdef TAVIK_DEBUG
    check_instructions(words, n);
#endif
    reserve_words(cb, n);
    int start = cb->code_count;
    memcpy(cb->code + start, words, (size_t) n * sizeof(int));
    cb->code_count = start + n;

    if (cb->cur_expr != cb->put_expr) {
        cb->put_expr_k = cb_putconst(cb, cb->cur_expr);
        cb->put_expr = cb->cur_expr;
    }
    fill_words(cb->expr_index + start, n, cb->put_expr_k);
    if (cb->track_srcrefs) {
        if (cb->cur_srcref != cb->put_srcref) {
            cb->put_srcref_k = cb_putconst(cb, cb->cur_srcref);
            cb->put_srcref = cb->cur_srcref;
        }
        fill_words(cb->srcref_index + start, n,
                   cb->cur_srcref == R_NilValue ? -1 : cb->put_srcref_k);
    }
}

/* ------------------------------------------------------------------ */
/* Labels                                                             */

int cb_makelabel(code_buffer *cb)
{
    return ++cb->label_count;
}

static void ensure_label_capacity(code_buffer *cb, int label)
{
    int capacity = cb->label_capacity;
    if (label < capacity)
        return;
    int fresh_capacity = capacity == 0 ? 16 : 2 * capacity;
    while (fresh_capacity <= label)
        fresh_capacity *= 2;
    int *fresh = grow_words(cb->labels, capacity, fresh_capacity);
    for (int i = capacity; i < fresh_capacity; i++)
        fresh[i] = -1;
    cb->labels = fresh;
    cb->label_capacity = fresh_capacity;
}

void cb_putlabel(code_buffer *cb, int label)
{
    ensure_label_capacity(cb, label);
    cb->labels[label] = cb->code_count + 1;
}

/* ------------------------------------------------------------------ */
/* Switch tables                                                      */

/* The words of the operands of kind t in the instruction just put. */
static void switch_table_words(const code_buffer *cb, int *char_pos, int *num_pos)
{
    const opcode_layout *op = &opcode_layouts[SWITCH_OP];
    int start = cb->code_count - instruction_length(SWITCH_OP);
    int found[2] = { 0, 0 }, n = 0;
    for (int i = 0; i < op->operand_count && n < 2; i++)
        if (op->operands[i] == OPERAND_SWITCH_TABLE)
            found[n++] = start + 1 + i;
    *char_pos = found[0];
    *num_pos = found[1];
}

void cb_putswitch(code_buffer *cb, int call_k, int names_k,
                  const int *char_labels, int char_count,
                  const int *num_labels, int num_count)
{
    /* Without a character table its word keeps the names' NULL. */
    cb_putcode(cb, SWITCH_OP, call_k, names_k, char_count > 0 ? 0 : names_k, 0);
    switch_patch *p = cmp_alloc_array<switch_patch>(1);
    switch_table_words(cb, &p->char_pos, &p->num_pos);
    p->has_char_labels = char_count > 0;
    p->char_count = char_count;
    p->char_labels = char_labels;
    p->num_count = num_count;
    p->num_labels = num_labels;
    p->next = nullptr;
    if (cb->switches_last)
        cb->switches_last->next = p;
    else
        cb->switches_first = p;
    cb->switches_last = p;
}

static void patch_switch_table(code_buffer *cb, const int *labels, int count, int pos)
{
    SEXP positions = PROTECT(Rf_allocVector(INTSXP, count));
    int *p = INTEGER(positions);
    for (int i = 0; i < count; i++)
        p[i] = cb->labels[labels[i]];
    cb->code[pos] = cb_putconst(cb, positions);
    UNPROTECT(1);
}

static void patch_switches(code_buffer *cb)
{
    for (switch_patch *p = cb->switches_first; p; p = p->next) {
        if (p->has_char_labels)
            patch_switch_table(cb, p->char_labels, p->char_count, p->char_pos);
        patch_switch_table(cb, p->num_labels, p->num_count, p->num_pos);
    }
    cb->switches_first = cb->switches_last = nullptr;
}

/* ------------------------------------------------------------------ */
/* Patching                                                           */

static int label_position(const code_buffer *cb, int ref)
{
    int label = ~ref;
    if (label < 0 || label >= cb->label_capacity || cb->labels[label] == -1)
        Rf_error("Unresolved label reference: %d", ref);
    return cb->labels[label];
}

/* Label operands become code positions, found by walking the instructions
 * by their layouts; then the switch tables are put. */
static void cb_patchlabels(code_buffer *cb)
{
    int *code = cb->code;
    int n = cb->code_count;
    for (int k = 0; k < n; ) {
        opcode_shape shape = opcode_shapes[code[k]];
        if (shape.label_word != 0)
            code[k + shape.label_word] =
                label_position(cb, code[k + shape.label_word]);
        k += shape.length;
    }
    patch_switches(cb);
}

/* ------------------------------------------------------------------ */
/* Finishing                                                          */

static SEXP make_location_table(const code_buffer *cb, const int *index,
                                SEXP cls)
{
    SEXP table = PROTECT(Rf_allocVector(INTSXP, cb->code_count + 1));
    int *t = INTEGER(table);
    t[0] = NA_INTEGER;
    memcpy(t + 1, index, (size_t) cb->code_count * sizeof(int));
    Rf_setAttrib(table, R_ClassSymbol, cls);
    UNPROTECT(1);
    return table;
}

/* .Internal(mkCode(code, consts)) and the classes of the location tables,
 * made once; the version word that heads every code vector, asked once. */
static SEXP mkcode_call, expressions_index_class, srcrefs_index_class;
static int bc_version_word;

static SEXP preserved_string(const char *s)
{
    SEXP v = Rf_mkString(s);
    R_PreserveObject(v);
    return v;
}

void init_codebuf(int bc_version)
{
    bc_version_word = bc_version;
    expressions_index_class = preserved_string("expressionsIndex");
    srcrefs_index_class = preserved_string("srcrefsIndex");
    SEXP inner = PROTECT(Rf_lang3(syms.mkcode, R_NilValue, R_NilValue));
    mkcode_call = Rf_lang2(syms.dot_internal, inner);
    R_PreserveObject(mkcode_call);
    UNPROTECT(1);
}

SEXP code_buf_code(code_buffer *cb)
{
    cb_patchlabels(cb);
    cb_putconst(cb, make_location_table(cb, cb->expr_index, expressions_index_class));
    if (cb->track_srcrefs)
        cb_putconst(cb, make_location_table(cb, cb->srcref_index, srcrefs_index_class));

    SEXP code = PROTECT(Rf_allocVector(INTSXP, cb->code_count + 1));
    INTEGER(code)[0] = bc_version_word;
    if (cb->code_count > 0)
        memcpy(INTEGER(code) + 1, cb->code, (size_t) cb->code_count * sizeof(int));

    SEXP consts = PROTECT(pool_vector(&cb->pool));
    SEXP result = make_code_object(code, consts);
    UNPROTECT(2);
    pool_close(&cb->pool);
    return result;
}

/* mkCode cannot come back here, so the one call serves every code
 * object; its arguments are cleared so that it holds on to nothing. */
SEXP make_code_object(SEXP code, SEXP consts)
{
    SEXP args = CDR(CADR(mkcode_call));
    SETCAR(args, code);
    SETCADR(args, consts);
    SEXP result = Rf_eval(mkcode_call, R_BaseEnv);
    SETCAR(args, R_NilValue);
    SETCADR(args, R_NilValue);
    return result;
}

SEXP make_empty_code_object(void)
{
    SEXP code = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(code)[0] = bc_version_word;
    INTEGER(code)[1] = RETURN_OP;
    SEXP consts = PROTECT(Rf_allocVector(VECSXP, 1));
    SEXP result = make_code_object(code, consts);
    UNPROTECT(2);
    return result;
}

/* ------------------------------------------------------------------ */
/* Source locations                                                   */

SEXP extract_srcref(SEXP x, int i)
{
    if (TYPEOF(x) == VECSXP && XLENGTH(x) >= i)
        return VECTOR_ELT(x, i - 1);
    if (TYPEOF(x) == INTSXP && XLENGTH(x) >= 6)
        return x;
    return R_NilValue;
}

static SEXP get_expr_srcref(SEXP e)
{
    return extract_srcref(Rf_getAttrib(e, syms.srcref), 1);
}

curloc cb_savecurloc(code_buffer *cb)
{
    curloc loc;
    loc.from_expr = false;
    loc.expr = cb->cur_expr;
    loc.srcref = cb->cur_srcref;
    loc.stmt = cb->cur_stmt;
    return loc;
}

void cb_restorecurloc(code_buffer *cb, curloc loc)
{
    cb->cur_expr = loc.expr;
    if (cb->track_srcrefs) {
        cb->cur_srcref = loc.srcref;
        cb->cur_stmt = loc.stmt;
    }
}

void cb_setcurloc(code_buffer *cb, SEXP e, SEXP srcref)
{
    cb->cur_expr = e;
    if (cb->track_srcrefs) {
        cb->cur_srcref = srcref;
        cb->cur_stmt = e;
    }
}

void cb_setcurexpr(code_buffer *cb, SEXP e)
{
    cb->cur_expr = e;
    if (cb->track_srcrefs) {
        SEXP srcref = get_expr_srcref(e);
        if (srcref != R_NilValue) {
            cb->cur_srcref = srcref;
            cb->cur_stmt = e;
        }
    }
}
