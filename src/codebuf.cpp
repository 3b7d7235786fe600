/* The code buffer: instruction words, the constant pool, labels, pending
 * switch tables and the expression and source reference of every word,
 * finished into a byte-code object by the engine's mkCode. */
#include <algorithm>
#include <cstring>
#include <R_ext/Arith.h>
#include "tavik.h"

static int *alloc_words(code_buffer *cb, int n)
{
    return cmp_alloc_array<int>(cb->session, (size_t) n);
}

static int *grow_words(code_buffer *cb, const int *old, int count, int capacity)
{
    int *fresh = alloc_words(cb, capacity);
    if (count > 0)
        memcpy(fresh, old, (size_t) count * sizeof(int));
    return fresh;
}

static void put_expression(code_buffer *cb, SEXP e);
static void reserve_for_calls(code_buffer *cb, int calls);

/* Most code objects are promises of a few words and constants: a buffer
 * starts small, with its record, its word arrays, its first pool (no
 * index) and its first label table in one block. */
enum { INITIAL_WORDS = 32, INITIAL_CONSTS = 8, INITIAL_LABELS = 16 };

/* The words of a pool of capacity constants: the constants and their
 * hashes, and when indexed, slots for twice as many in the index and the
 * cache of recent constants. */
static int pool_words(int capacity, bool indexed)
{
    size_t bytes = capacity * (sizeof(SEXP) + sizeof(unsigned));
    if (indexed)
        bytes += 2 * capacity * sizeof(hash_slot) + RECENT_SLOTS * sizeof(addr_slot);
    return (int) ((bytes + sizeof(int) - 1) / sizeof(int));
}

code_buffer *make_code_buffer(SEXP e, curloc loc, cmp_session *session, int calls)
{
    int words_count = 3 * INITIAL_WORDS + pool_words(INITIAL_CONSTS, false) + INITIAL_LABELS;
    char *block = (char *) cmp_alloc(session, sizeof(code_buffer) + (size_t) words_count * sizeof(int));
    code_buffer *cb = (code_buffer *) block;
    int *words = (int *) (block + sizeof(code_buffer));
    cb->first_pool = words + 3 * INITIAL_WORDS;
    cb->session = session;
    cb->put_expr = nullptr;
    cb->put_srcref = nullptr;
    cb->track_srcrefs = true;
    cb->track_exprs = true;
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

    cb->held_base = session->consts.top;
    cb->code_count = 0;
    cb->code_capacity = INITIAL_WORDS;
    cb->code = words;
    cb->labels = cb->first_pool + pool_words(INITIAL_CONSTS, false);
    cb->label_capacity = INITIAL_LABELS;
    for (int i = 0; i < INITIAL_LABELS; i++)
        cb->labels[i] = -1;
    cb->label_count = 0;
    cb->switches_first = nullptr;
    cb->switches_last = nullptr;
    cb->expr_index = words + INITIAL_WORDS;
    cb->srcref_index = words + 2 * INITIAL_WORDS;
    put_expression(cb, e);
    reserve_for_calls(cb, calls);
    return cb;
}

/* ------------------------------------------------------------------ */
/* Constant pool                                                      */

/* A constant is found again by address, else among the constants that
 * identical() may equal: those of the same content hash.  The hash is
 * coarser than identical()'s equality (flags 16): equal objects hash
 * alike.  No two constants of a pool are identical(), so at most one
 * matches and the order of the search does not matter.  Each table is
 * open-addressed with its key in the slot: a search reads one line of
 * memory, where a large pool would miss the cache at every link of a
 * chain. */

static inline unsigned mix(unsigned h, unsigned v)
{
    return (h ^ v) * 0x9e3779b1u + (h >> 15);
}

/* Spreads every bit of a hash over the low ones that pick its chain. */
static inline unsigned finish_hash(unsigned h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
}

/* identical() compares doubles with ==, one NA and one NaN. */
static unsigned hash_double(double d)
{
    if (R_IsNA(d))
        return 0x7ff00000u;
    if (ISNAN(d))
        return 0x7ff80000u;
    if (d == 0)
        return 0;
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return (unsigned) (bits ^ (bits >> 32));
}

/* A string is hashed by its leading ASCII bytes: identical() compares
 * strings in UTF-8, where those bytes stay as they are. */
static unsigned hash_chars(SEXP c)
{
    const unsigned char *p = (const unsigned char *) R_CHAR(c);
    unsigned h = 2166136261u;
    for (int i = 0; i < 32 && p[i] != 0 && p[i] < 128; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

/* At most this many elements of a vector enter its hash. */
enum { HASH_SAMPLE = 16 };

static inline unsigned hash_const(SEXP x, cmp_session *s, int *walked);

/* A long walk over a call found in the pool keeps its hash all the same. */
enum { HASH_WALK_KEPT = 32 };

/* Mixes element(i) for every i of a vector of n elements, or for an even
 * sample of them. */
template <typename Element>
static unsigned hash_elements(unsigned h, R_xlen_t n, Element element)
{
    if (n <= HASH_SAMPLE) {
        for (R_xlen_t i = 0; i < n; i++)
            h = mix(h, element(i));
    } else {
        for (R_xlen_t j = 0; j < HASH_SAMPLE; j++)
            h = mix(h, element(j * (n - 1) / (HASH_SAMPLE - 1)));
    }
    return h;
}

static unsigned hash_vector(SEXP x, cmp_session *s, int *walked)
{
    R_xlen_t n = XLENGTH(x);
    int type = TYPEOF(x);
    unsigned h = mix((unsigned) type, (unsigned) n);
    switch (type) {
    case LGLSXP: {
        const int *v = LOGICAL(x);
        return hash_elements(h, n, [v](R_xlen_t i) { return (unsigned) v[i]; });
    }
    case INTSXP: {
        const int *v = INTEGER(x);
        return hash_elements(h, n, [v](R_xlen_t i) { return (unsigned) v[i]; });
    }
    case REALSXP: {
        const double *v = REAL(x);
        return hash_elements(h, n, [v](R_xlen_t i) { return hash_double(v[i]); });
    }
    case CPLXSXP: {
        const Rcomplex *v = COMPLEX(x);
        return hash_elements(h, n, [v](R_xlen_t i) {
            return mix(hash_double(v[i].r), hash_double(v[i].i));
        });
    }
    case STRSXP:
        return hash_elements(h, n, [x](R_xlen_t i) { return hash_chars(STRING_ELT(x, i)); });
    case RAWSXP: {
        const Rbyte *v = RAW(x);
        return hash_elements(h, n, [v](R_xlen_t i) { return (unsigned) v[i]; });
    }
    default:
        return hash_elements(h, n, [x, s, walked](R_xlen_t i) {
            return hash_const(VECTOR_ELT(x, i), s, walked);
        });
    }
}

/* Calls and pairlists are hashed whole, and each once per compilation:
 * the session keeps the hash of every call inside a constant that enters
 * a pool, which keeps them all alive.  So the nested calls of a long chain
 * cost a step each, and a call put again in each of its promises' code is
 * walked once.  The calls met while hashing are noted until the constant
 * is in; a constant found in the pool already keeps nothing of its walk. */
static void note_hashed(cmp_session *s, SEXP x, unsigned h)
{
    int n = s->hashed_count;
    if (n < (int) (sizeof s->hashed / sizeof s->hashed[0])) {
        s->hashed[n] = x;
        s->hashed_values[n] = h;
        s->hashed_count = n + 1;
    } else {
        memo_put(s, MEMO_HASH, x, (int) h, false);   /* kept alive */
    }
}

static void keep_hashed(cmp_session *s)
{
    for (int i = 0; i < s->hashed_count; i++)
        memo_put(s, MEMO_HASH, s->hashed[i], (int) s->hashed_values[i], true);
    s->hashed_count = 0;
}

static unsigned hash_pairlist(SEXP x, cmp_session *s, int *walked)
{
    int memo;
    if (memo_get(s, MEMO_HASH, x, &memo))
        return (unsigned) memo;
    check_stack();
    int start = *walked, cells = 0;
    unsigned h = (unsigned) TYPEOF(x);
    for (SEXP c = x;; c = CDR(c)) {
        int type = TYPEOF(c);
        if (type != LISTSXP && type != LANGSXP)
            break;
        cells++;
        (*walked)++;
        h = mix(h, hash_const(CAR(c), s, walked));
    }
    /* A short call of names and constants is hashed again at little cost. */
    if (*walked - start > cells || cells > 8)
        note_hashed(s, x, h);
    return h;
}

/* Names are most of what a walk meets: they are hashed in line, the rest
 * out of line. */
static unsigned hash_object(SEXP x, int type, cmp_session *s, int *walked);

static inline unsigned hash_const(SEXP x, cmp_session *s, int *walked)
{
    int type = TYPEOF(x);
    if (type == SYMSXP)
        return address_hash(x);
    return hash_object(x, type, s, walked);
}

static unsigned hash_object(SEXP x, int type, cmp_session *s, int *walked)
{
    switch (type) {
    case NILSXP:
        return 0;
    case SYMSXP: case ENVSXP:
        return address_hash(x);
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case STRSXP:
    case RAWSXP: case VECSXP: case EXPRSXP:
        return hash_vector(x, s, walked);
    case LISTSXP: case LANGSXP:
        return hash_pairlist(x, s, walked);
    case BCODESXP:
        /* The promises of one expression differ by their locations:
         * hashed by expression alone, they all collide. */
        return mix(BCODESXP, hash_vector(bytecode_consts(x), s, walked));
    case CLOSXP:
        return mix(CLOSXP, address_hash(R_ClosureEnv(x)));
    case CHARSXP:
        return hash_chars(x);
    default:
        return (unsigned) type;
    }
}

/* A pool of up to INITIAL_CONSTS constants, as most are, is searched in
 * order: an index would cost more to fill than such a search. */
static bool pool_indexed(const code_buffer *cb)
{
    return cb->index_mask >= 0;
}

static void put_hash(code_buffer *cb, unsigned hash, int i)
{
    unsigned mask = (unsigned) cb->index_mask;
    unsigned k = hash & mask;
    while (cb->hash_index[k].index >= 0)
        k = (k + 1) & mask;
    cb->hash_index[k] = { hash, i };
}

/* Enters constant i, with its hash, in the index if there is one; the
 * expression, constant 0, enters only once hashed. */
static void index_const(code_buffer *cb, int i)
{
    if (pool_indexed(cb) && (i > 0 || cb->first_hashed))
        put_hash(cb, cb->const_hash[i], i);
}

/* Room for capacity constants, a power of two larger than the pool's, in
 * one block with an index. */
static void grow_pool(code_buffer *cb, int capacity)
{
    int slots = 2 * capacity;
    SEXP *consts = (SEXP *) alloc_words(cb, pool_words(capacity, true));
    unsigned *hashes = (unsigned *) (consts + capacity);
    addr_slot *recent = (addr_slot *) (hashes + capacity);
    hash_slot *hash_index = (hash_slot *) (recent + RECENT_SLOTS);
    memcpy(consts, cb->consts, (size_t) cb->const_count * sizeof(SEXP));
    memcpy(hashes, cb->const_hash, (size_t) cb->const_count * sizeof(unsigned));
    for (int k = 0; k < RECENT_SLOTS; k++)
        recent[k] = pool_indexed(cb) ? cb->recent[k] : addr_slot{ nullptr, -1 };
    for (int k = 0; k < slots; k++)
        hash_index[k] = { 0, -1 };
    cb->consts = consts;
    cb->const_hash = hashes;
    cb->recent = recent;
    cb->hash_index = hash_index;
    cb->index_mask = slots - 1;
    cb->const_capacity = capacity;
    for (int i = 0; i < cb->const_count; i++)
        index_const(cb, i);
}

/* A large pool has no index by address: a table of every constant's
 * address, read at random, would miss the cache on most puts.  The
 * constants put last, which are most of those put again (an instruction's
 * location is put after its operands'), are kept by address; any other is
 * found by its content, since identical() holds of an object and itself
 * and no two constants of a pool are identical. */
static int find_const_by_address(const code_buffer *cb, SEXP x)
{
    if (!pool_indexed(cb)) {
        for (int i = 0; i < cb->const_count; i++)
            if (cb->consts[i] == x)
                return i;
        return -1;
    }
    if (x == cb->consts[0])
        return 0;   /* never hashed unless needed: it may be a whole body */
    const addr_slot *r = &cb->recent[address_hash(x) & (RECENT_SLOTS - 1)];
    return r->key == x ? r->index : -1;
}

/* Only constants of the pool are kept: the pool keeps them alive, so an
 * address kept is never that of another object. */
static void note_recent(code_buffer *cb, SEXP x, int i)
{
    if (pool_indexed(cb) && cb->consts[i] == x)
        cb->recent[address_hash(x) & (RECENT_SLOTS - 1)] = { x, i };
}

static int list_length(SEXP x)
{
    int n = 0;
    for (; TYPEOF(x) == LISTSXP || TYPEOF(x) == LANGSXP; x = CDR(x))
        n++;
    return n;
}

/* The length that identical() compares first. */
static R_xlen_t const_length(SEXP x)
{
    switch (TYPEOF(x)) {
    case LISTSXP: case LANGSXP:
        return list_length(x);
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case STRSXP:
    case RAWSXP: case VECSXP: case EXPRSXP:
        return XLENGTH(x);
    default:
        return 0;
    }
}

/* The expression a buffer compiles is its first constant.  Few constants
 * put later can equal it, and it may be a whole function body, so it is
 * hashed only when a constant of its type, head and length comes. */
static void put_expression(code_buffer *cb, SEXP e)
{
    cb->consts = (SEXP *) cb->first_pool;
    cb->const_hash = (unsigned *) (cb->consts + INITIAL_CONSTS);
    cb->const_capacity = INITIAL_CONSTS;
    cb->hash_index = nullptr;
    cb->recent = nullptr;
    cb->index_mask = -1;
    cb->first_hashed = false;
    cb->first_length = -1;
    cb->const_count = 1;
    hold_constant(cb->session, e);
    cb->consts[0] = e;
}

static bool may_equal_first(code_buffer *cb, SEXP x)
{
    SEXP e = cb->consts[0];
    if (TYPEOF(x) != TYPEOF(e))
        return false;
    switch (TYPEOF(x)) {
    case SYMSXP: case ENVSXP:
        return false;   /* identical only to themselves */
    case LISTSXP: case LANGSXP:
        if (TYPEOF(CAR(x)) == SYMSXP && TYPEOF(CAR(e)) == SYMSXP && CAR(x) != CAR(e))
            return false;
        break;
    default:
        break;
    }
    /* The length of a long body is read only when it matters. */
    if (cb->first_length < 0)
        cb->first_length = const_length(e);
    return const_length(x) == cb->first_length;
}

/* Hashes the expression now and puts it in the index.  The calls its
 * walk met are not kept: the note of them would mix with those of the
 * constant being put. */
static unsigned hash_first(code_buffer *cb)
{
    cmp_session *s = cb->session;
    int walked = 0, pending = s->hashed_count;
    unsigned hash = finish_hash(hash_const(cb->consts[0], s, &walked));
    s->hashed_count = pending;
    cb->first_hashed = true;
    cb->const_hash[0] = hash;
    if (pool_indexed(cb))
        put_hash(cb, hash, 0);
    return hash;
}

static int find_identical_const(code_buffer *cb, SEXP x, unsigned hash)
{
    /* flags 16: identical()'s defaults, closure environments compared */
    if (!pool_indexed(cb)) {
        for (int i = cb->first_hashed ? 0 : 1; i < cb->const_count; i++)
            if (cb->const_hash[i] == hash && R_compute_identical(x, cb->consts[i], 16))
                return i;
    } else {
        unsigned mask = (unsigned) cb->index_mask;
        for (unsigned k = hash & mask; cb->hash_index[k].index >= 0; k = (k + 1) & mask) {
            int i = cb->hash_index[k].index;
            if (cb->hash_index[k].hash == hash && R_compute_identical(x, cb->consts[i], 16))
                return i;
        }
    }
    if (!cb->first_hashed && may_equal_first(cb, x) && hash_first(cb) == hash &&
        R_compute_identical(x, cb->consts[0], 16))
        return 0;
    return -1;
}

int cb_putconst(code_buffer *cb, SEXP x)
{
    /* The current location is put with every instruction: its address
     * finds it without hashing. */
    int found = find_const_by_address(cb, x);
    if (found >= 0)
        return found;
    PROTECT(x);
    cmp_session *s = cb->session;
    s->hashed_count = 0;
    int walked = 0;
    unsigned raw = hash_const(x, s, &walked);
    unsigned hash = finish_hash(raw);
    found = find_identical_const(cb, x, hash);
    if (found < 0) {
        if (cb->const_count == cb->const_capacity)
            grow_pool(cb, 2 * cb->const_capacity);
        found = cb->const_count++;
        hold_constant(s, x);
        cb->consts[found] = x;
        cb->const_hash[found] = hash;
        index_const(cb, found);
        keep_hashed(s);
    } else if (walked > HASH_WALK_KEPT && (TYPEOF(x) == LANGSXP || TYPEOF(x) == LISTSXP)) {
        memo_put(s, MEMO_HASH, x, (int) raw, false);   /* kept alive */
    }
    note_recent(cb, x, found);
    s->hashed_count = 0;
    UNPROTECT(1);
    return found;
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
    cb->code = grow_words(cb, cb->code, cb->code_count, capacity);
    if (cb->track_exprs)
        cb->expr_index = grow_words(cb, cb->expr_index, cb->code_count, capacity);
    if (cb->track_srcrefs)
        cb->srcref_index = grow_words(cb, cb->srcref_index, cb->code_count, capacity);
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
    int capacity = cb->const_capacity;
    while (capacity < calls + calls / 2)
        capacity *= 2;
    if (capacity > cb->const_capacity)
        grow_pool(cb, capacity);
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

    if (cb->track_exprs) {
        if (cb->cur_expr != cb->put_expr) {
            cb->put_expr_k = cb_putconst(cb, cb->cur_expr);
            cb->put_expr = cb->cur_expr;
        }
        fill_words(cb->expr_index + start, n, cb->put_expr_k);
    }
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

void ensure_label_capacity(code_buffer *cb, int label)
{
    int capacity = cb->label_capacity;
    if (label < capacity)
        return;
    int fresh_capacity = capacity == 0 ? 16 : 2 * capacity;
    while (fresh_capacity <= label)
        fresh_capacity *= 2;
    int *fresh = grow_words(cb, cb->labels, capacity, fresh_capacity);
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
    switch_patch *p = cmp_alloc_array<switch_patch>(cb->session, 1);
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
void cb_patchlabels(code_buffer *cb)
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
    if (cb->track_exprs)
        cb_putconst(cb, make_location_table(cb, cb->expr_index, expressions_index_class));
    if (cb->track_srcrefs)
        cb_putconst(cb, make_location_table(cb, cb->srcref_index, srcrefs_index_class));

    SEXP code = PROTECT(Rf_allocVector(INTSXP, cb->code_count + 1));
    INTEGER(code)[0] = bc_version_word;
    if (cb->code_count > 0)
        memcpy(INTEGER(code) + 1, cb->code, (size_t) cb->code_count * sizeof(int));

    SEXP consts = PROTECT(Rf_allocVector(VECSXP, cb->const_count));
    for (int i = 0; i < cb->const_count; i++)
        SET_VECTOR_ELT(consts, i, cb->consts[i]);

    /* mkCode cannot come back here, so the one call serves every code
     * object; its arguments are cleared so that it holds on to nothing. */
    SEXP args = CDR(CADR(mkcode_call));
    SETCAR(args, code);
    SETCADR(args, consts);
    SEXP result = Rf_eval(mkcode_call, R_BaseEnv);
    SETCAR(args, R_NilValue);
    SETCADR(args, R_NilValue);
    UNPROTECT(2);
    release_constants(cb->session, cb->held_base);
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
    return extract_srcref(Rf_getAttrib(e, syms.srcref), 1);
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
    loc.stmt = cb->cur_stmt;
    return loc;
}

void cb_restorecurloc(code_buffer *cb, curloc loc)
{
    if (cb->track_exprs)
        cb->cur_expr = loc.expr;
    if (cb->track_srcrefs) {
        cb->cur_srcref = loc.srcref;
        cb->cur_stmt = loc.stmt;
    }
}

void cb_setcurloc(code_buffer *cb, SEXP e, SEXP srcref)
{
    if (cb->track_exprs)
        cb->cur_expr = e;
    if (cb->track_srcrefs) {
        cb->cur_srcref = srcref;
        cb->cur_stmt = e;
    }
}

void cb_setcurexpr(code_buffer *cb, SEXP e)
{
    if (cb->track_exprs)
        cb->cur_expr = e;
    if (cb->track_srcrefs) {
        SEXP srcref = get_expr_srcref(e);
        if (srcref != R_NilValue) {
            cb->cur_srcref = srcref;
            cb->cur_stmt = e;
        }
    }
}
