/* The constant pool of a code object.  A constant is found again by
 * address, else among the constants that identical() may equal: those of
 * the same content hash.  The hash is coarser than identical()'s equality
 * (flags 16): equal objects hash alike.  No two constants of a pool are
 * identical(), so at most one matches and the order of the search does
 * not matter.  Each table is open-addressed with its key in the slot: a
 * search reads one line of memory, where a large pool would miss the
 * cache at every link of a chain. */
#include <cstring>
#include <R_ext/Arith.h>
#include "pool.h"
#include "session.h"

struct addr_slot { SEXP key; int index; };     /* no key: empty */
struct hash_slot { unsigned hash; int index; };   /* index -1: empty */
enum { RECENT_SLOTS = 16 };

/* The bytes of an indexed pool of capacity constants: the constants and
 * their hashes, the cache of recent constants, and slots for twice as
 * many in the index. */
static size_t pool_bytes(int capacity)
{
    return capacity * (sizeof(SEXP) + sizeof(unsigned)) +
           2 * capacity * sizeof(hash_slot) + RECENT_SLOTS * sizeof(addr_slot);
}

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
        memo_put(s, MEMO_HASH, x, (int) h, MEMO_KEEPS_KEY);
    }
}

static void keep_hashed(cmp_session *s)
{
    for (int i = 0; i < s->hashed_count; i++)
        memo_put(s, MEMO_HASH, s->hashed[i], (int) s->hashed_values[i], KEY_HELD_ELSEWHERE);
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

/* A pool of up to POOL_FIRST_CONSTS constants, as most are, is searched in
 * order: an index would cost more to fill than such a search. */
static bool pool_indexed(const const_pool *p)
{
    return p->index_mask >= 0;
}

static void put_hash(const_pool *p, unsigned hash, int i)
{
    unsigned mask = (unsigned) p->index_mask;
    unsigned k = hash & mask;
    while (p->index[k].index >= 0)
        k = (k + 1) & mask;
    p->index[k] = { hash, i };
}

/* Enters constant i, with its hash, in the index if there is one; the
 * expression, constant 0, enters only once hashed. */
static void index_const(const_pool *p, int i)
{
    if (pool_indexed(p) && (i > 0 || p->first_hashed))
        put_hash(p, p->hashes[i], i);
}

/* Room for capacity constants, a power of two larger than the pool's, in
 * one block with an index. */
static void grow_pool(const_pool *p, int capacity)
{
    int slots = 2 * capacity;
    SEXP *consts = (SEXP *) cmp_alloc(pool_bytes(capacity));
    unsigned *hashes = (unsigned *) (consts + capacity);
    addr_slot *recent = (addr_slot *) (hashes + capacity);
    hash_slot *hash_index = (hash_slot *) (recent + RECENT_SLOTS);
    memcpy(consts, p->consts, (size_t) p->count * sizeof(SEXP));
    memcpy(hashes, p->hashes, (size_t) p->count * sizeof(unsigned));
    for (int k = 0; k < RECENT_SLOTS; k++)
        recent[k] = pool_indexed(p) ? p->recent[k] : addr_slot{ nullptr, -1 };
    for (int k = 0; k < slots; k++)
        hash_index[k] = { 0, -1 };
    p->consts = consts;
    p->hashes = hashes;
    p->recent = recent;
    p->index = hash_index;
    p->index_mask = slots - 1;
    p->capacity = capacity;
    for (int i = 0; i < p->count; i++)
        index_const(p, i);
}

/* A large pool has no index by address: a table of every constant's
 * address, read at random, would miss the cache on most puts.  The
 * constants put last, which are most of those put again (an instruction's
 * location is put after its operands'), are kept by address; any other is
 * found by its content, since identical() holds of an object and itself
 * and no two constants of a pool are identical. */
static int find_const_by_address(const const_pool *p, SEXP x)
{
    if (!pool_indexed(p)) {
        for (int i = 0; i < p->count; i++)
            if (p->consts[i] == x)
                return i;
        return -1;
    }
    if (x == p->consts[0])
        return 0;   /* never hashed unless needed: it may be a whole body */
    const addr_slot *r = &p->recent[address_hash(x) & (RECENT_SLOTS - 1)];
    return r->key == x ? r->index : -1;
}

/* Only constants of the pool are kept: the pool keeps them alive, so an
 * address kept is never that of another object. */
static void note_recent(const_pool *p, SEXP x, int i)
{
    if (pool_indexed(p) && p->consts[i] == x)
        p->recent[address_hash(x) & (RECENT_SLOTS - 1)] = { x, i };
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
void pool_open(const_pool *p, cmp_session *session, void *room, SEXP e)
{
    p->session = session;
    p->held_base = session->consts.top;
    p->consts = (SEXP *) room;
    p->hashes = (unsigned *) (p->consts + POOL_FIRST_CONSTS);
    p->capacity = POOL_FIRST_CONSTS;
    p->index = nullptr;
    p->recent = nullptr;
    p->index_mask = -1;
    p->first_hashed = false;
    p->first_length = -1;
    p->count = 1;
    hold_constant(session, e);
    p->consts[0] = e;
}

static bool may_equal_first(const_pool *p, SEXP x)
{
    SEXP e = p->consts[0];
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
    if (p->first_length < 0)
        p->first_length = const_length(e);
    return const_length(x) == p->first_length;
}

/* Hashes the expression now and puts it in the index.  The calls its
 * walk met are not kept: the note of them would mix with those of the
 * constant being put. */
static unsigned hash_first(const_pool *p)
{
    cmp_session *s = p->session;
    int walked = 0, pending = s->hashed_count;
    unsigned hash = finish_hash(hash_const(p->consts[0], s, &walked));
    s->hashed_count = pending;
    p->first_hashed = true;
    p->hashes[0] = hash;
    if (pool_indexed(p))
        put_hash(p, hash, 0);
    return hash;
}

static int find_identical_const(const_pool *p, SEXP x, unsigned hash)
{
    /* flags 16: identical()'s defaults, closure environments compared */
    if (!pool_indexed(p)) {
        for (int i = p->first_hashed ? 0 : 1; i < p->count; i++)
            if (p->hashes[i] == hash && R_compute_identical(x, p->consts[i], 16))
                return i;
    } else {
        unsigned mask = (unsigned) p->index_mask;
        for (unsigned k = hash & mask; p->index[k].index >= 0; k = (k + 1) & mask) {
            int i = p->index[k].index;
            if (p->index[k].hash == hash && R_compute_identical(x, p->consts[i], 16))
                return i;
        }
    }
    if (!p->first_hashed && may_equal_first(p, x) && hash_first(p) == hash &&
        R_compute_identical(x, p->consts[0], 16))
        return 0;
    return -1;
}

int pool_put(const_pool *p, SEXP x)
{
    /* The current location is put with every instruction: its address
     * finds it without hashing. */
    int found = find_const_by_address(p, x);
    if (found >= 0)
        return found;
    PROTECT(x);
    cmp_session *s = p->session;
    s->hashed_count = 0;
    int walked = 0;
    unsigned raw = hash_const(x, s, &walked);
    unsigned hash = finish_hash(raw);
    found = find_identical_const(p, x, hash);
    if (found < 0) {
        if (p->count == p->capacity)
            grow_pool(p, 2 * p->capacity);
        found = p->count++;
        hold_constant(s, x);
        p->consts[found] = x;
        p->hashes[found] = hash;
        index_const(p, found);
        keep_hashed(s);
    } else if (walked > HASH_WALK_KEPT && (TYPEOF(x) == LANGSXP || TYPEOF(x) == LISTSXP)) {
        memo_put(s, MEMO_HASH, x, (int) raw, MEMO_KEEPS_KEY);
    }
    note_recent(p, x, found);
    s->hashed_count = 0;
    UNPROTECT(1);
    return found;
}

/* Room for count constants without growing: a body sized from its calls
 * is not copied, nor its index filled again, at every doubling. */
void pool_reserve(const_pool *p, int count)
{
    int capacity = p->capacity;
    while (capacity < count)
        capacity *= 2;
    if (capacity > p->capacity)
        grow_pool(p, capacity);
}

SEXP pool_vector(const const_pool *p)
{
    SEXP consts = Rf_allocVector(VECSXP, p->count);
    for (int i = 0; i < p->count; i++)
        SET_VECTOR_ELT(consts, i, p->consts[i]);
    return consts;
}

void pool_close(const_pool *p)
{
    release_constants(p->session, p->held_base);
}
