/* The code buffer: instruction words, the constant pool, labels, pending
 * switch tables and the expression and source reference of every word,
 * finished into a byte-code object by the engine's mkCode. */
#include <cstdarg>
#include <cstring>
#include "tavik.h"

static int *alloc_words(int n)
{
    return (int *) R_alloc((size_t) n, sizeof(int));
}

static int *grow_words(const int *old, int count, int capacity)
{
    int *fresh = alloc_words(capacity);
    if (count > 0)
        memcpy(fresh, old, (size_t) count * sizeof(int));
    return fresh;
}

code_buffer *make_code_buffer(SEXP e, curloc loc)
{
    code_buffer *cb = (code_buffer *) R_alloc(1, sizeof(code_buffer));
    cb->track_srcrefs = true;
    cb->track_exprs = true;
    if (loc.from_expr) {
        cb->cur_expr = e;
        cb->cur_srcref = get_expr_srcref(e);
    } else {
        cb->cur_expr = loc.expr;
        cb->cur_srcref = loc.srcref;
    }
    if (cb->cur_srcref == R_NilValue)
        cb->track_srcrefs = false;

    cb->const_holder = PROTECT(Rf_allocVector(VECSXP, 1));
    cb->code_count = 0;
    cb->code_capacity = 128;
    cb->code = alloc_words(cb->code_capacity);
    cb->const_count = 0;
    cb->const_capacity = 0;
    cb->consts = R_NilValue;
    cb->labels = nullptr;
    cb->label_capacity = 0;
    cb->label_count = 0;
    cb->switches_first = nullptr;
    cb->switches_last = nullptr;
    cb->expr_index = alloc_words(cb->code_capacity);
    cb->srcref_index = alloc_words(cb->code_capacity);
    cb_putconst(cb, e);
    return cb;   /* const_holder stays protected for the buffer's life */
}

/* ------------------------------------------------------------------ */
/* Constant pool                                                      */

static void set_pool(code_buffer *cb, SEXP pool)
{
    SET_VECTOR_ELT(cb->const_holder, 0, pool);
    cb->consts = pool;
}

static void grow_pool(code_buffer *cb)
{
    int capacity = 2 * cb->const_capacity;
    SEXP pool = Rf_allocVector(VECSXP, capacity);
    for (int i = 0; i < cb->const_count; i++)
        SET_VECTOR_ELT(pool, i, VECTOR_ELT(cb->consts, i));
    set_pool(cb, pool);
    cb->const_capacity = capacity;
}

int cb_putconst(code_buffer *cb, SEXP x)
{
    PROTECT(x);
    if (cb->consts == R_NilValue) {
        cb->const_count = 0;
        cb->const_capacity = 16;
        set_pool(cb, Rf_allocVector(VECSXP, cb->const_capacity));
    }
    int found = -1;
    for (int i = 0; i < cb->const_count && found < 0; i++)
        if (VECTOR_ELT(cb->consts, i) == x)
            found = i;
    /* flags 16: identical()'s defaults, closure environments compared */
    for (int i = cb->const_count - 1; i >= 0 && found < 0; i--)
        if (R_compute_identical(x, VECTOR_ELT(cb->consts, i), 16))
            found = i;
    if (found < 0) {
        if (cb->const_count == cb->const_capacity)
            grow_pool(cb);
        SET_VECTOR_ELT(cb->consts, cb->const_count, x);
        found = cb->const_count++;
    }
    UNPROTECT(1);
    return found;
}

/* ------------------------------------------------------------------ */
/* Code                                                               */

static void cb_putword(code_buffer *cb, int word)
{
    if (cb->code_count >= cb->code_capacity) {
        int capacity = 2 * cb->code_capacity;
        cb->code = grow_words(cb->code, cb->code_count, capacity);
        cb->expr_index = grow_words(cb->expr_index, cb->code_count, capacity);
        cb->srcref_index = grow_words(cb->srcref_index, cb->code_count, capacity);
        cb->code_capacity = capacity;
    }
    cb->code[cb->code_count++] = word;
}

/* Appends the words up to CODE_END and records the current location for
 * each of them; with no words it only interns the location. */
void cb_putcode(code_buffer *cb, int word, ...)
{
    int start = cb->code_count;
    va_list ap;
    va_start(ap, word);
    for (int w = word; w != CODE_END; w = va_arg(ap, int))
        cb_putword(cb, w);
    va_end(ap);

    int ei = 0, si = 0;
    if (cb->track_exprs)
        ei = cb_putconst(cb, cb->cur_expr);
    if (cb->track_srcrefs)
        si = cb_putconst(cb, cb->cur_srcref);
    for (int k = start; k < cb->code_count; k++) {
        if (cb->track_exprs)
            cb->expr_index[k] = ei;
        if (cb->track_srcrefs)
            cb->srcref_index[k] = cb->cur_srcref == R_NilValue ? -1 : si;
    }
}

/* ------------------------------------------------------------------ */
/* Labels                                                             */

int cb_makelabel(code_buffer *cb)
{
    return ++cb->label_count;
}

void ensure_label_capacity(int **labels, int *capacity, int label)
{
    if (label < *capacity)
        return;
    int fresh_capacity = *capacity == 0 ? 16 : 2 * *capacity;
    while (fresh_capacity <= label)
        fresh_capacity *= 2;
    int *fresh = grow_words(*labels, *capacity, fresh_capacity);
    for (int i = *capacity; i < fresh_capacity; i++)
        fresh[i] = -1;
    *labels = fresh;
    *capacity = fresh_capacity;
}

void cb_putlabel(code_buffer *cb, int label)
{
    ensure_label_capacity(&cb->labels, &cb->label_capacity, label);
    cb->labels[label] = cb->code_count + 1;
}

void cb_patchlabels(code_buffer *cb)
{
    for (int k = 0; k < cb->code_count; k++) {
        int w = cb->code[k];
        if (w >= 0)
            continue;
        int label = ~w;
        if (label >= cb->label_capacity || cb->labels[label] == -1)
            Rf_error("Unresolved label reference: %d", w);
        cb->code[k] = cb->labels[label];
    }
    cb_patch_switches(cb);
}

/* ------------------------------------------------------------------ */
/* Switch tables                                                      */

void cb_putswitch(code_buffer *cb, int *num_labels, int num_count, int num_pos,
                  int *char_labels, int char_count, int char_pos)
{
    switch_patch *p = (switch_patch *) R_alloc(1, sizeof(switch_patch));
    p->has_char_labels = char_count > 0;
    p->char_pos = char_pos;
    p->char_count = char_count;
    p->char_labels = char_labels;
    p->num_pos = num_pos;
    p->num_count = num_count;
    p->num_labels = num_labels;
    p->next = nullptr;
    if (cb->switches_last)
        cb->switches_last->next = p;
    else
        cb->switches_first = p;
    cb->switches_last = p;
}

static void cb_patch_table(code_buffer *cb, const int *labels, int count, int pos)
{
    SEXP positions = PROTECT(Rf_allocVector(INTSXP, count));
    for (int i = 0; i < count; i++)
        INTEGER(positions)[i] = cb->labels[labels[i]];
    cb->code[pos] = cb_putconst(cb, positions);
    UNPROTECT(1);
}

void cb_patch_switches(code_buffer *cb)
{
    for (switch_patch *p = cb->switches_first; p; p = p->next) {
        if (p->has_char_labels)
            cb_patch_table(cb, p->char_labels, p->char_count, p->char_pos);
        cb_patch_table(cb, p->num_labels, p->num_count, p->num_pos);
    }
    cb->switches_first = cb->switches_last = nullptr;
}

/* ------------------------------------------------------------------ */
/* Finishing                                                          */

static SEXP make_location_table(const code_buffer *cb, const int *index,
                                const char *cls)
{
    SEXP table = PROTECT(Rf_allocVector(INTSXP, cb->code_count + 1));
    INTEGER(table)[0] = NA_INTEGER;
    for (int k = 0; k < cb->code_count; k++)
        INTEGER(table)[k + 1] = index[k];
    Rf_setAttrib(table, R_ClassSymbol, Rf_mkString(cls));
    UNPROTECT(1);
    return table;
}

SEXP code_buf_code(code_buffer *cb)
{
    cb_patchlabels(cb);
    if (cb->track_exprs)
        cb_putconst(cb, make_location_table(cb, cb->expr_index, "expressionsIndex"));
    if (cb->track_srcrefs)
        cb_putconst(cb, make_location_table(cb, cb->srcref_index, "srcrefsIndex"));

    SEXP code = PROTECT(Rf_allocVector(INTSXP, cb->code_count + 1));
    INTEGER(code)[0] = Rf_asInteger(get_bc_version());
    if (cb->code_count > 0)
        memcpy(INTEGER(code) + 1, cb->code, (size_t) cb->code_count * sizeof(int));

    SEXP consts = PROTECT(Rf_allocVector(VECSXP, cb->const_count));
    for (int i = 0; i < cb->const_count; i++)
        SET_VECTOR_ELT(consts, i, VECTOR_ELT(cb->consts, i));

    SEXP mk = PROTECT(Rf_lang3(Rf_install("mkCode"), code, consts));
    SEXP call = PROTECT(Rf_lang2(Rf_install(".Internal"), mk));
    SEXP result = Rf_eval(call, R_BaseEnv);
    UNPROTECT(4);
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

SEXP get_expr_srcref(SEXP e)
{
    return extract_srcref(Rf_getAttrib(e, Rf_install("srcref")), 1);
}

SEXP get_block_srcref(SEXP x, int i)
{
    return extract_srcref(x, i);
}

curloc cb_savecurloc(code_buffer *cb)
{
    curloc loc;
    loc.from_expr = false;
    loc.expr = cb->cur_expr;
    loc.srcref = cb->cur_srcref;
    return loc;
}

void cb_restorecurloc(code_buffer *cb, curloc loc)
{
    if (cb->track_exprs)
        cb->cur_expr = loc.expr;
    if (cb->track_srcrefs)
        cb->cur_srcref = loc.srcref;
}

void cb_setcurloc(code_buffer *cb, SEXP e, SEXP srcref)
{
    if (cb->track_exprs)
        cb->cur_expr = e;
    if (cb->track_srcrefs)
        cb->cur_srcref = srcref;
}

void cb_setcurexpr(code_buffer *cb, SEXP e)
{
    if (cb->track_exprs)
        cb->cur_expr = e;
    if (cb->track_srcrefs) {
        SEXP srcref = get_expr_srcref(e);
        if (srcref != R_NilValue)
            cb->cur_srcref = srcref;
    }
}
