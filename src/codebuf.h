/* The code buffer of one code object: instruction words, labels, switch
 * tables and locations, finished into byte code (codebuf.cpp). */
#ifndef TAVIK_CODEBUF_H
#define TAVIK_CODEBUF_H

#include "pool.h"

struct curloc {
    bool from_expr;
    SEXP expr;
    SEXP srcref;
    SEXP stmt;            /* the expression srcref belongs to */
};

struct switch_patch;

struct code_buffer {
    int *code;
    int code_count;
    int code_capacity;
    const_pool pool;
    int *labels;
    int label_capacity;
    int label_count;
    int *expr_index;
    int *srcref_index;
    SEXP cur_expr;
    SEXP cur_srcref;
    SEXP cur_stmt;        /* the expression cur_srcref belongs to */
    bool track_srcrefs;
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
static inline int cb_putconst(code_buffer *cb, SEXP x) { return pool_put(&cb->pool, x); }
int cb_makelabel(code_buffer *cb);
void cb_putlabel(code_buffer *cb, int label);
/* SWITCH with the call's and the names' constants; its jump tables, given
 * as labels (no character table: char_count 0), are put when the buffer is
 * finished. */
void cb_putswitch(code_buffer *cb, int call_k, int names_k,
                  const int *char_labels, int char_count,
                  const int *num_labels, int num_count);
SEXP code_buf_code(code_buffer *cb);
/* A byte-code object made by the engine's mkCode from a code vector in
 * opcode numbers and a pool; one that only returns, for a shell. */
SEXP make_code_object(SEXP code, SEXP consts);
SEXP make_empty_code_object(void);

SEXP extract_srcref(SEXP x, int i);
curloc cb_savecurloc(code_buffer *cb);
void cb_restorecurloc(code_buffer *cb, curloc loc);
void cb_setcurloc(code_buffer *cb, SEXP e, SEXP srcref);
void cb_setcurexpr(code_buffer *cb, SEXP e);

/* A label operand: the complement of the label number until finishing. */
static inline int label_ref(int label) { return ~label; }

#endif
