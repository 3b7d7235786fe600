/* The session of one compilation and the memory it lives in: transient
 * memory released however a routine ends, the stacks of R objects a
 * compilation keeps alive, its tables keyed by object, and the checks for
 * interrupts and the C stack that every long walk makes. */
#include <cstdlib>
#include <cstring>
#include "session.h"

/* ------------------------------------------------------------------ */
/* Interrupts                                                         */

/* Where check_stack last asked R about the C stack. */
uintptr_t stack_checked_at;

/* Every few thousand steps of a walk over the code; R's own check runs
 * the interrupt, which unwinds the compilation and releases what it
 * allocated (transient memory and protected objects alike). */
void check_interrupt(void)
{
    static unsigned steps;
    if ((++steps & 4095) == 0)
        R_CheckUserInterrupt();
}

/* ------------------------------------------------------------------ */
/* Sessions and their object tables                                   */

/* holder: the root lookups, the constants of the pools being filled,
 * then for each table its keys' keeper list, its key slots and its
 * values. */
enum { HOLDER_ROOTS, HOLDER_CONSTS, HOLDER_MEMOS,
       HOLDER_SIZE = HOLDER_MEMOS + 3 * MEMO_COUNT };

/* Held stacks: chunk k holds HELD_FIRST << k objects. */
enum { HELD_FIRST = 32, HELD_CHUNKS = 26 };

static held_stack empty_held_stack(int slot)
{
    return { slot, 0, R_NilValue, -1, 0, 0 };
}

static int held_chunk_start(int k)
{
    return HELD_FIRST * ((1 << k) - 1);
}

/* Chunk k of the stack, made when first reached. */
static SEXP held_chunk(cmp_session *s, const held_stack *h, int k)
{
    SEXP chunks = VECTOR_ELT(s->holder, h->slot);
    if (chunks == R_NilValue) {
        chunks = Rf_allocVector(VECSXP, HELD_CHUNKS);
        SET_VECTOR_ELT(s->holder, h->slot, chunks);
    }
    if (k >= HELD_CHUNKS)
        Rf_error("too many objects in one compilation");
    SEXP chunk = VECTOR_ELT(chunks, k);
    if (chunk == R_NilValue) {
        chunk = Rf_allocVector(VECSXP, (R_xlen_t) HELD_FIRST << k);
        SET_VECTOR_ELT(chunks, k, chunk);
    }
    return chunk;
}

static void use_held_chunk(cmp_session *s, held_stack *h, int k)
{
    h->chunk = held_chunk(s, h, k);
    h->chunk_k = k;
    h->start = held_chunk_start(k);
    h->end = held_chunk_start(k + 1);
}

static void held_push(cmp_session *s, held_stack *h, SEXP x)
{
    if (h->top == h->end) {
        PROTECT(x);
        use_held_chunk(s, h, h->chunk_k + 1);
        UNPROTECT(1);
    }
    SET_VECTOR_ELT(h->chunk, h->top++ - h->start, x);
}

/* Object i, below the top. */
static SEXP held_get(cmp_session *s, const held_stack *h, int i)
{
    int k = 31 - __builtin_clz((unsigned) (i / HELD_FIRST + 1));
    SEXP chunk = VECTOR_ELT(VECTOR_ELT(s->holder, h->slot), k);
    return VECTOR_ELT(chunk, i - held_chunk_start(k));
}

/* Lets go of the objects from top on. */
static void held_drop_to(cmp_session *s, held_stack *h, int top)
{
    h->top = top;
    while (top < h->start)
        use_held_chunk(s, h, h->chunk_k - 1);
}

static void alloc_memo(cmp_session *s, object_memo *m, int slot_count)
{
    SEXP keys = Rf_allocVector(RAWSXP, (R_xlen_t) slot_count * (R_xlen_t) sizeof(SEXP));
    SET_VECTOR_ELT(s->holder, m->slot + 1, keys);
    SEXP values = Rf_allocVector(INTSXP, slot_count);
    SET_VECTOR_ELT(s->holder, m->slot + 2, values);
    m->keys = (SEXP *) RAW(keys);
    memset(m->keys, 0, (size_t) slot_count * sizeof(SEXP));
    m->values = INTEGER(values);
    m->mask = slot_count - 1;
}

/* ------------------------------------------------------------------ */
/* Transient memory                                                   */

/* Chunks are malloc'd and kept from one routine to the next, so that a
 * compilation allocates nothing on R's heap for its records; the top of
 * the stack is where the next record goes. */
struct arena_chunk {
    arena_chunk *next;
    size_t size;
};

enum { ARENA_FIRST_CHUNK = 1 << 16 };

static arena_chunk *first_chunk;
static arena_mark arena_top;
static int compilations;    /* routines running, nested ones included */

static char *chunk_data(arena_chunk *c)
{
    return (char *) (c + 1);
}

static arena_chunk *new_chunk(size_t size, arena_chunk *next)
{
    arena_chunk *c = (arena_chunk *) malloc(sizeof(arena_chunk) + size);
    if (c == nullptr)
        Rf_error("cannot allocate %.0f bytes for compiling", (double) size);
    c->next = next;
    c->size = size;
    return c;
}

void *cmp_alloc(size_t bytes)
{
    bytes = (bytes + 7) & ~(size_t) 7;
    arena_mark *t = &arena_top;
    if (t->chunk == nullptr) {
        if (first_chunk == nullptr)
            first_chunk = new_chunk(ARENA_FIRST_CHUNK, nullptr);
        t->chunk = first_chunk;
        t->top = 0;
    }
    while (t->top + bytes > t->chunk->size) {
        arena_chunk *next = t->chunk->next;
        if (next == nullptr || next->size < bytes) {
            size_t size = 2 * t->chunk->size;
            while (size < bytes)
                size *= 2;
            next = t->chunk->next = new_chunk(size, next);
        }
        t->chunk = next;
        t->top = 0;
    }
    void *p = chunk_data(t->chunk) + t->top;
    t->top += bytes;
    return p;
}

arena_mark mark_arena(void)
{
    return arena_top;
}

void release_arena(arena_mark mark)
{
    arena_top = mark;
}

/* After the outermost routine the first chunk stays for the next one and
 * any larger ones a big compilation needed are given back. */
static void end_compilation(void *data, Rboolean)
{
    release_arena(*(arena_mark *) data);
    if (--compilations > 0)
        return;
    for (arena_chunk *c = first_chunk ? first_chunk->next : nullptr; c; ) {
        arena_chunk *next = c->next;
        free(c);
        c = next;
    }
    if (first_chunk)
        first_chunk->next = nullptr;
    arena_top.chunk = nullptr;
    arena_top.top = 0;
}

SEXP run_compilation(SEXP (*body)(void *), void *data)
{
    SEXP token = PROTECT(R_MakeUnwindCont());
    arena_mark start = mark_arena();
    compilations++;
    SEXP result = R_UnwindProtect(body, data, end_compilation, &start, token);
    UNPROTECT(1);
    return result;
}

/* ------------------------------------------------------------------ */
/* Sessions                                                           */

/* Tables and caches are made when first used: most functions are small. */
cmp_session *open_session(void)
{
    cmp_session *s = (cmp_session *) R_alloc(1, sizeof(cmp_session));
    s->holder = PROTECT(Rf_allocVector(VECSXP, HOLDER_SIZE));
    s->roots = empty_held_stack(HOLDER_ROOTS);
    s->consts = empty_held_stack(HOLDER_CONSTS);
    for (int k = 0; k < MEMO_COUNT; k++) {
        object_memo *m = &s->memos[k];
        m->slot = HOLDER_MEMOS + 3 * k;
        m->keys = nullptr;
        m->mask = -1;
        m->count = 0;
        m->kept = empty_held_stack(m->slot);
    }
    s->env_count = 0;
    s->cenv_count = 0;
    s->hashed_count = 0;
    return s;   /* holder stays protected for the compilation */
}

/* Names are keys that live for ever; the entries are kept in a list of
 * the holder, which the table indexes. */
SEXP get_root_lookup(cmp_session *s, SEXP sym)
{
    int i;
    if (!memo_get(s, MEMO_ROOT, sym, &i))
        return R_NilValue;
    return held_get(s, &s->roots, i);
}

void keep_root_lookup(cmp_session *s, SEXP sym, SEXP entry)
{
    int i = s->roots.top;
    held_push(s, &s->roots, entry);
    memo_put(s, MEMO_ROOT, sym, i, KEY_HELD_ELSEWHERE);
}

/* Pools are filled one inside another, the inner finished first, so the
 * constants they hold are kept on one stack.  Symbols live for ever. */
void hold_constant(cmp_session *s, SEXP x)
{
    if (TYPEOF(x) != SYMSXP)
        held_push(s, &s->consts, x);
}

void release_constants(cmp_session *s, int top)
{
    held_drop_to(s, &s->consts, top);
}

static unsigned memo_find(const object_memo *m, SEXP key)
{
    unsigned i = address_hash(key) & (unsigned) m->mask;
    while (m->keys[i] != nullptr && m->keys[i] != key)
        i = (i + 1) & (unsigned) m->mask;
    return i;
}

bool memo_get(cmp_session *s, int memo, SEXP key, int *value)
{
    const object_memo *m = &s->memos[memo];
    if (m->count == 0)
        return false;
    unsigned i = memo_find(m, key);
    if (m->keys[i] == nullptr)
        return false;
    *value = m->values[i];
    return true;
}

static void keep_alive(cmp_session *s, object_memo *m, SEXP key)
{
    held_push(s, &m->kept, key);
}

static void grow_memo(cmp_session *s, object_memo *m)
{
    int old_count = m->mask + 1;
    SEXP old_keys = PROTECT(VECTOR_ELT(s->holder, m->slot + 1));
    SEXP old_values = PROTECT(VECTOR_ELT(s->holder, m->slot + 2));
    alloc_memo(s, m, 2 * old_count);
    SEXP *keys = (SEXP *) RAW(old_keys);
    int *values = INTEGER(old_values);
    for (int i = 0; i < old_count; i++)
        if (keys[i] != nullptr) {
            unsigned j = memo_find(m, keys[i]);
            m->keys[j] = keys[i];
            m->values[j] = values[i];
        }
    UNPROTECT(2);
}

void memo_put(cmp_session *s, int memo, SEXP key, int value, memo_key key_life)
{
    bool held = key_life == KEY_HELD_ELSEWHERE;
    object_memo *m = &s->memos[memo];
    if (!held)
        PROTECT(key);
    if (m->mask < 0)
        alloc_memo(s, m, 32);
    unsigned i = memo_find(m, key);
    if (m->keys[i] == nullptr) {
        if (!held)
            keep_alive(s, m, key);
        m->keys[i] = key;
        m->count++;
    }
    m->values[i] = value;
    if (2 * m->count > m->mask + 1)
        grow_memo(s, m);
    if (!held)
        UNPROTECT(1);
}
