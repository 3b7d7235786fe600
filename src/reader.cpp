/* reader.cpp: a reader of R's serialization format, version 2 (XDR or the
 * machine's own binary form), for the listing helper.
 *
 * The engine writes a byte-code object out in full: its code vector,
 * decoded to opcode numbers, and its constant pool.  Reading that stream
 * back is the one way to reach code and pool without the engine's own
 * accessors.  In "code" mode the code object (or a closure's body) comes
 * back opened as list(.Code, code, pool), pool code objects opened the same
 * way; in "object" mode any object is rebuilt.  Objects that are awkward to
 * build from C (closures, environments' bindings, namespaces, byte code
 * met as a value) are handed to small R functions of the package, given
 * in a list by the caller.
 *
 * Code nests as deep as the code it was compiled from, so the pool
 * encoding of language objects and code objects nested in pools are read
 * with an explicit stack (a protected list), not by recursion.  Ordinary
 * items recurse, with R's C stack check at each level, so that an object
 * nested too deeply ends in an R error.  Every read is checked against the
 * end of the stream.
 *
 * An R error may unwind through any of this code: the reader keeps its
 * state in a plain struct, R objects on the protection stack and its
 * buffers in R_alloc memory.
 */
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include "reader.h"
#include "analysis.h"
#include "codebuf.h"

namespace {

/* The stream's item types beyond the SEXP types. */
enum : int {
    REFSXP_ = 255, NILVALUE_SXP = 254, GLOBALENV_SXP = 253,
    UNBOUNDVALUE_SXP = 252, MISSINGARG_SXP = 251, BASENAMESPACE_SXP = 250,
    NAMESPACESXP_ = 249, PACKAGESXP_ = 248, PERSISTSXP_ = 247,
    BCREPDEF = 244, BCREPREF = 243, EMPTYENV_SXP = 242, BASEENV_SXP = 241,
    ATTRLANGSXP = 240, ATTRLISTSXP = 239
};

/* A flags word: type in the low byte, then the object, attribute and tag
 * bits, then the object's levels from bit 12. */
const int HAS_ATTR_BIT = 1 << 9;
const int HAS_TAG_BIT = 1 << 10;
inline int type_of(int flags) { return flags & 0xff; }
inline int levels_of(int flags) { return flags >> 12; }

const int BYTES_LEVEL = 1 << 1, LATIN1_LEVEL = 1 << 2, UTF8_LEVEL = 1 << 3,
          S4_LEVEL = 1 << 4;

/* The R functions the reader calls, in the order the caller lists them. */
enum helper { H_CLOSURE, H_NAMESPACE, H_PACKAGE, H_FILL_ENV, H_REBUILD,
              H_UNBOUND, H_ARGC, H_COUNT };

struct reader {
    SEXP bytes;
    const unsigned char *buf;
    R_xlen_t n, pos;
    bool swap;          /* XDR (big-endian) read on a little-endian machine */
    bool code_mode;
    SEXP helpers;
    SEXP refs;          /* objects later items refer back to */
    R_xlen_t nrefs;
    PROTECT_INDEX refs_ix;
    SEXP reps;          /* shared language cells of the code being read */
    PROTECT_INDEX reps_ix;
    SEXP stk;           /* explicit stack: objects ... */
    int *stk_aux;       /* ... and an integer with each */
    R_xlen_t sp, cap;
    PROTECT_INDEX stk_ix;
    int value_code;     /* depth of code objects met as values */
    bool checked;       /* the whole stream has been read through once */
    bool bad_code;      /* a code vector with a bad opcode was read */
};

/* ------------------------------------------------------------------ */
/* Errors                                                             */

[[noreturn]] void signal_read_error(const char *msg)
{
    SEXP cond = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(cond, 0, Rf_mkString(msg));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("message"));
    SET_STRING_ELT(names, 1, Rf_mkChar("call"));
    Rf_setAttrib(cond, R_NamesSymbol, names);
    SEXP cls = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(cls, 0, Rf_mkChar("tavik_read_error"));
    SET_STRING_ELT(cls, 1, Rf_mkChar("error"));
    SET_STRING_ELT(cls, 2, Rf_mkChar("condition"));
    Rf_setAttrib(cond, R_ClassSymbol, cls);
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
    Rf_eval(call, R_BaseEnv);
    Rf_error("unreachable");
}

[[noreturn]] __attribute__((format(printf, 3, 4)))
void fail_at(R_xlen_t at, const reader *, const char *fmt, ...)
{
    char what[512], msg[640];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    snprintf(msg, sizeof msg, "cannot read serialized data at byte %lld: %s",
             (long long) at, what);
    signal_read_error(msg);
}

#define FAIL(rd, ...) fail_at((rd)->pos, (rd), __VA_ARGS__)

/* ------------------------------------------------------------------ */
/* Primitive reads                                                    */

inline void need(reader *rd, R_xlen_t k)
{
    if (k < 0 || k > rd->n - rd->pos)
        FAIL(rd, "the data end too early");
}

inline uint32_t swap_bytes(uint32_t x) { return __builtin_bswap32(x); }
inline uint64_t swap_bytes(uint64_t x) { return __builtin_bswap64(x); }

inline int word(reader *rd)
{
    need(rd, 4);
    uint32_t x;
    memcpy(&x, rd->buf + rd->pos, 4);
    rd->pos += 4;
    return (int) (rd->swap ? swap_bytes(x) : x);
}

/* k values of the size of U into dest, in this machine's byte order. */
template <typename U>
void values(reader *rd, void *dest, R_xlen_t k)
{
    if (k > (rd->n - rd->pos) / (R_xlen_t) sizeof(U))
        FAIL(rd, "the data end too early");
    memcpy(dest, rd->buf + rd->pos, (size_t) k * sizeof(U));
    rd->pos += k * (R_xlen_t) sizeof(U);
    if (rd->swap) {
        char *p = (char *) dest;
        for (R_xlen_t i = 0; i < k; i++, p += sizeof(U)) {
            U x;
            memcpy(&x, p, sizeof x);
            x = swap_bytes(x);
            memcpy(p, &x, sizeof x);
        }
    }
}

inline void words(reader *rd, int *dest, R_xlen_t k) { values<uint32_t>(rd, dest, k); }
inline void doubles(reader *rd, double *dest, R_xlen_t k) { values<uint64_t>(rd, dest, k); }

/* A vector length, long ones written as -1 and two words; each element
 * takes at least min_size bytes, which bounds the length by the stream. */
R_xlen_t vec_length(reader *rd, R_xlen_t min_size)
{
    R_xlen_t at = rd->pos;
    int w = word(rd);
    R_xlen_t len = w;
    if (w < 0) {
        if (w != -1)
            fail_at(at, rd, "bad vector length %d", w);
        uint32_t hi = (uint32_t) word(rd), lo = (uint32_t) word(rd);
        len = (R_xlen_t) (((uint64_t) hi << 32) | lo);
        if (len < 0 || len > R_XLEN_T_MAX)
            fail_at(at, rd, "bad vector length");
    }
    if (min_size > 0 && len > (rd->n - rd->pos) / min_size)
        FAIL(rd, "the data end too early");
    return len;
}

/* A count that precedes count items of at least four bytes each. */
int item_count(reader *rd, const char *what)
{
    R_xlen_t at = rd->pos;
    int k = word(rd);
    if (k < 0 || k > (rd->n - rd->pos) / 4)
        fail_at(at, rd, "bad %s %d", what, k);
    return k;
}

/* ------------------------------------------------------------------ */
/* The explicit stack and the tables                                  */

void push(reader *rd, SEXP x, int aux)
{
    if (rd->sp == rd->cap) {
        PROTECT(x);
        R_xlen_t cap = 2 * rd->cap;
        SEXP s = Rf_allocVector(VECSXP, cap);
        for (R_xlen_t i = 0; i < rd->sp; i++)
            SET_VECTOR_ELT(s, i, VECTOR_ELT(rd->stk, i));
        REPROTECT(rd->stk = s, rd->stk_ix);
        int *a = (int *) R_alloc((size_t) cap, sizeof(int));
        memcpy(a, rd->stk_aux, (size_t) rd->sp * sizeof(int));
        rd->stk_aux = a;
        rd->cap = cap;
        UNPROTECT(1);
    }
    SET_VECTOR_ELT(rd->stk, rd->sp, x);
    rd->stk_aux[rd->sp++] = aux;
}

inline SEXP top(reader *rd) { return VECTOR_ELT(rd->stk, rd->sp - 1); }

/* The popped object is no longer protected by the stack. */
inline SEXP pop(reader *rd)
{
    SEXP x = top(rd);
    SET_VECTOR_ELT(rd->stk, --rd->sp, R_NilValue);
    return x;
}

SEXP add_ref(reader *rd, SEXP x)
{
    if (rd->nrefs == XLENGTH(rd->refs)) {
        PROTECT(x);
        SEXP r = Rf_allocVector(VECSXP, 2 * rd->nrefs);
        for (R_xlen_t i = 0; i < rd->nrefs; i++)
            SET_VECTOR_ELT(r, i, VECTOR_ELT(rd->refs, i));
        REPROTECT(rd->refs = r, rd->refs_ix);
        UNPROTECT(1);
    }
    SET_VECTOR_ELT(rd->refs, rd->nrefs++, x);
    return x;
}

SEXP get_ref(reader *rd, int flags)
{
    R_xlen_t i = flags >> 8;
    if (i == 0)
        i = word(rd);
    if (i < 1 || i > rd->nrefs)
        FAIL(rd, "reference %lld is unknown", (long long) i);
    return VECTOR_ELT(rd->refs, i - 1);
}

SEXP get_rep(reader *rd, int i)
{
    if (i < 0 || i >= XLENGTH(rd->reps) || VECTOR_ELT(rd->reps, i) == R_NilValue)
        FAIL(rd, "shared language cell %d is not defined", i);
    return VECTOR_ELT(rd->reps, i);
}

void set_rep(reader *rd, int i, SEXP x)
{
    if (i < 0 || i >= XLENGTH(rd->reps))
        FAIL(rd, "shared language cell %d is out of range", i);
    SET_VECTOR_ELT(rd->reps, i, x);
}

SEXP call_helper(reader *rd, helper h, SEXP arg)
{
    SEXP call = PROTECT(Rf_lang2(VECTOR_ELT(rd->helpers, h), arg));
    SEXP v = Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);
    return v;
}

/* Objects the stream can name but R code cannot hold or build: a list of
 * fields with a kind. */
SEXP unreadable(const char *kind, SEXP fields)
{
    PROTECT(fields);
    Rf_setAttrib(fields, Rf_install("kind"), Rf_mkString(kind));
    Rf_setAttrib(fields, R_ClassSymbol, Rf_mkString("tavik_unreadable"));
    UNPROTECT(1);
    return fields;
}

/* A list of the values given, named. */
SEXP named_list(int k, const SEXP *values, const char *const *names)
{
    SEXP x = PROTECT(Rf_allocVector(VECSXP, k));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, k));
    for (int i = 0; i < k; i++) {
        SET_VECTOR_ELT(x, i, values[i]);
        SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    }
    Rf_setAttrib(x, R_NamesSymbol, nm);
    UNPROTECT(2);
    return x;
}

/* ------------------------------------------------------------------ */
/* Items                                                              */

SEXP item(reader *rd);
SEXP dispatch(reader *rd, int flags);
SEXP open_bytecode(reader *rd, int flags);

/* Attributes are a tagged pairlist item (or NULL). */
SEXP attribute_list(reader *rd);

/* Set the attributes read on x: one by one on language cells, whose tags
 * "names" would be; dim before the rest elsewhere, as attributes<- does,
 * so that dimnames find it. */
void set_attributes(SEXP x, SEXP attrs)
{
    if (attrs == R_NilValue)
        return;
    PROTECT(attrs);
    if (!Rf_isPairList(x) && !Rf_isLanguage(x)) {
        for (SEXP a = attrs; a != R_NilValue; a = CDR(a))
            if (TAG(a) == R_DimSymbol)
                Rf_setAttrib(x, R_DimSymbol, CAR(a));
        for (SEXP a = attrs; a != R_NilValue; a = CDR(a))
            if (TAG(a) != R_DimSymbol)
                Rf_setAttrib(x, TAG(a), CAR(a));
    } else {
        for (SEXP a = attrs; a != R_NilValue; a = CDR(a))
            Rf_setAttrib(x, TAG(a), CAR(a));
    }
    UNPROTECT(1);
}

/* x, just read, gets the attributes that follow it and its S4 bit. */
SEXP with_attributes(reader *rd, SEXP x, int flags)
{
    PROTECT(x);
    if (flags & HAS_ATTR_BIT)
        set_attributes(x, attribute_list(rd));
    if (levels_of(flags) & S4_LEVEL)
        x = Rf_asS4(x, TRUE, 0);
    UNPROTECT(1);
    return x;
}

SEXP read_char(reader *rd, int flags)
{
    R_xlen_t at = rd->pos;
    int len = word(rd);
    if (len == -1)
        return NA_STRING;
    if (len < 0)
        fail_at(at, rd, "bad string length %d", len);
    need(rd, len);
    const char *s = (const char *) rd->buf + rd->pos;
    int lev = levels_of(flags);
    cetype_t enc = CE_NATIVE;
    if (lev & UTF8_LEVEL)
        enc = CE_UTF8;
    else if (lev & LATIN1_LEVEL)
        enc = CE_LATIN1;
    else if (lev & BYTES_LEVEL)
        enc = CE_BYTES;
    if (memchr(s, 0, (size_t) len))
        FAIL(rd, "embedded nul in string");
    rd->pos += len;
    return Rf_mkCharLenCE(s, len, enc);
}

SEXP char_item(reader *rd)
{
    int flags = word(rd);
    if (type_of(flags) != CHARSXP)
        FAIL(rd, "expected a string");
    return read_char(rd, flags);
}

/* The cells of a pairlist whose first flags word has been read, along the
 * cdr: the chain of cells, the last in *last.  Only the first cell keeps
 * its attributes.  When levels is given, each cell's levels are appended
 * after it as integer cells (environment frames mark active and locked
 * bindings so). */
SEXP read_cells(reader *rd, int flags, SEXP *last, SEXP *levels)
{
    PROTECT_INDEX ix;
    SEXP head = R_NilValue, attrs = R_NilValue, tail = R_NilValue;
    PROTECT_WITH_INDEX(head, &ix);
    PROTECT_INDEX aix;
    PROTECT_WITH_INDEX(attrs, &aix);
    for (bool first = true;; first = false) {
        int type = type_of(flags);
        if (flags & HAS_ATTR_BIT) {
            SEXP a = attribute_list(rd);
            if (first)
                REPROTECT(attrs = a, aix);
        }
        SEXP tag = R_NilValue;
        if (flags & HAS_TAG_BIT)
            tag = item(rd);
        PROTECT(tag);
        SEXP car = PROTECT(item(rd));
        SEXP cell = type == LANGSXP ? Rf_lcons(car, R_NilValue)
                                    : Rf_cons(car, R_NilValue);
        SET_TAG(cell, tag);
        UNPROTECT(2);
        if (first)
            REPROTECT(head = cell, ix);
        else
            SETCDR(tail, cell);
        tail = cell;
        if (levels) {
            SEXP lev = PROTECT(Rf_ScalarInteger(levels_of(flags)));
            SETCDR(*levels, Rf_cons(lev, R_NilValue));
            *levels = CDR(*levels);
            UNPROTECT(1);
        }
        flags = word(rd);
        if (type_of(flags) != LISTSXP)
            break;
    }
    if (type_of(flags) != NILVALUE_SXP)
        FAIL(rd, "a pairlist does not end in NULL");
    set_attributes(head, attrs);
    if (last)
        *last = tail;
    UNPROTECT(2);
    return head;
}

SEXP attribute_list(reader *rd)
{
    int flags = word(rd);
    if (type_of(flags) == NILVALUE_SXP)
        return R_NilValue;
    if (type_of(flags) != LISTSXP)
        FAIL(rd, "attributes are not a pairlist");
    return read_cells(rd, flags, nullptr, nullptr);
}

enum list_names { DROP_TAGS, TAGS_AS_NAMES };

/* A pairlist's values as a list. */
SEXP cars_list(SEXP cells, list_names names)
{
    R_xlen_t k = Rf_xlength(cells);
    SEXP x = PROTECT(Rf_allocVector(VECSXP, k));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, k));
    R_xlen_t i = 0;
    for (SEXP c = cells; c != R_NilValue; c = CDR(c), i++) {
        SET_VECTOR_ELT(x, i, CAR(c));
        if (TYPEOF(TAG(c)) == SYMSXP)
            SET_STRING_ELT(nm, i, PRINTNAME(TAG(c)));
        else
            SET_STRING_ELT(nm, i, R_BlankString);
    }
    if (names == TAGS_AS_NAMES)
        Rf_setAttrib(x, R_NamesSymbol, nm);
    UNPROTECT(2);
    return x;
}

SEXP persistent_names(reader *rd)
{
    if (word(rd) != 0)
        FAIL(rd, "named persistent strings are not supported");
    int k = item_count(rd, "count of persistent names");
    SEXP x = PROTECT(Rf_allocVector(STRSXP, k));
    for (int i = 0; i < k; i++)
        SET_STRING_ELT(x, i, char_item(rd));
    UNPROTECT(1);
    return x;
}

SEXP read_vector(reader *rd, int flags)
{
    int type = type_of(flags);
    SEXP x = R_NilValue;
    switch (type) {
    case LGLSXP: {
        R_xlen_t len = vec_length(rd, 4);
        x = PROTECT(Rf_allocVector(LGLSXP, len));
        int *p = LOGICAL(x);
        words(rd, p, len);
        for (R_xlen_t i = 0; i < len; i++)
            if (p[i] != NA_LOGICAL && p[i] != 0)
                p[i] = 1;
        break;
    }
    case INTSXP: {
        R_xlen_t len = vec_length(rd, 4);
        x = PROTECT(Rf_allocVector(INTSXP, len));
        words(rd, INTEGER(x), len);
        break;
    }
    case REALSXP: {
        R_xlen_t len = vec_length(rd, 8);
        x = PROTECT(Rf_allocVector(REALSXP, len));
        doubles(rd, REAL(x), len);
        break;
    }
    case CPLXSXP: {
        R_xlen_t len = vec_length(rd, 16);
        x = PROTECT(Rf_allocVector(CPLXSXP, len));
        doubles(rd, (double *) (void *) COMPLEX(x), 2 * len);
        break;
    }
    case RAWSXP: {
        R_xlen_t len = vec_length(rd, 1);
        x = PROTECT(Rf_allocVector(RAWSXP, len));
        memcpy(RAW(x), rd->buf + rd->pos, (size_t) len);
        rd->pos += len;
        break;
    }
    case STRSXP: {
        R_xlen_t len = vec_length(rd, 8);
        x = PROTECT(Rf_allocVector(STRSXP, len));
        for (R_xlen_t i = 0; i < len; i++)
            SET_STRING_ELT(x, i, char_item(rd));
        break;
    }
    default: {  /* VECSXP, EXPRSXP */
        R_xlen_t len = vec_length(rd, 4);
        x = PROTECT(Rf_allocVector(type, len));
        for (R_xlen_t i = 0; i < len; i++)
            SET_VECTOR_ELT(x, i, item(rd));
        break;
    }
    }
    x = with_attributes(rd, x, flags);
    UNPROTECT(1);
    return x;
}

/* An environment is registered before its contents are read, since they
 * may refer back to it.  Its bindings (frame, then the buckets of its hash
 * table) are gathered with their levels and bound by R code. */
void read_frame(reader *rd, SEXP *frame_last, SEXP *levels_last)
{
    int flags = word(rd);
    if (type_of(flags) == NILVALUE_SXP)
        return;
    if (type_of(flags) != LISTSXP)
        FAIL(rd, "bad environment frame");
    SEXP last;
    SEXP cells = read_cells(rd, flags, &last, levels_last);
    SETCDR(*frame_last, cells);
    *frame_last = last;
}

SEXP read_env(reader *rd)
{
    int locked = word(rd);
    SEXP e = add_ref(rd, R_NewEnv(R_EmptyEnv, TRUE, 29));
    SEXP enclos = PROTECT(item(rd));
    SEXP frame = PROTECT(Rf_cons(R_NilValue, R_NilValue));
    SEXP levels = PROTECT(Rf_cons(R_NilValue, R_NilValue));
    SEXP frame_last = frame, levels_last = levels;
    read_frame(rd, &frame_last, &levels_last);
    int table = word(rd);
    if (type_of(table) == VECSXP) {
        R_xlen_t k = vec_length(rd, 4);
        for (R_xlen_t i = 0; i < k; i++)
            read_frame(rd, &frame_last, &levels_last);
        if (table & HAS_ATTR_BIT)
            attribute_list(rd);
    } else if (type_of(table) != NILVALUE_SXP) {
        FAIL(rd, "bad environment hash table");
    }
    SEXP attrs = PROTECT(attribute_list(rd));
    SEXP values = PROTECT(cars_list(CDR(frame), TAGS_AS_NAMES));
    SEXP levs = PROTECT(Rf_allocVector(INTSXP, XLENGTH(values)));
    R_xlen_t i = 0;
    for (SEXP c = CDR(levels); c != R_NilValue; c = CDR(c))
        INTEGER(levs)[i++] = INTEGER(CAR(c))[0];
    SEXP parts[] = { e, enclos, values, levs, attrs,
                     Rf_ScalarLogical(locked != 0) };
    PROTECT(parts[5]);
    SEXP arg = PROTECT(Rf_allocVector(VECSXP, 6));
    for (int k = 0; k < 6; k++)
        SET_VECTOR_ELT(arg, k, parts[k]);
    call_helper(rd, H_FILL_ENV, arg);
    UNPROTECT(8);
    return e;
}

SEXP read_closure(reader *rd, int flags)
{
    SEXP a = PROTECT(Rf_allocVector(VECSXP, 4));
    if (flags & HAS_ATTR_BIT)
        SET_VECTOR_ELT(a, 3, attribute_list(rd));
    if (flags & HAS_TAG_BIT)
        SET_VECTOR_ELT(a, 2, item(rd));
    SET_VECTOR_ELT(a, 0, item(rd));
    SET_VECTOR_ELT(a, 1, item(rd));
    SEXP f = call_helper(rd, H_CLOSURE, a);
    UNPROTECT(1);
    return f;
}

/* A promise cannot be held as a value; it comes back as a record, which an
 * environment being rebuilt turns into a binding again. */
SEXP read_promise(reader *rd, int flags)
{
    if (flags & HAS_ATTR_BIT)
        attribute_list(rd);
    SEXP v[3] = { R_NilValue, R_NilValue, R_NilValue };
    SEXP env = R_NilValue;
    if (flags & HAS_TAG_BIT)
        env = item(rd);
    PROTECT(env);
    v[0] = PROTECT(item(rd));
    v[1] = PROTECT(item(rd));
    v[2] = env;
    static const char *const names[] = { "value", "code", "env" };
    SEXP x = unreadable("promise", named_list(3, v, names));
    UNPROTECT(3);
    return x;
}

SEXP read_builtin(reader *rd)
{
    int len = word(rd);
    if (len < 0)
        FAIL(rd, "bad name length %d", len);
    need(rd, len);
    SEXP name = PROTECT(Rf_mkCharLenCE((const char *) rd->buf + rd->pos, len,
                                       CE_NATIVE));
    rd->pos += len;
    SEXP f = len ? read_binding(Rf_installChar(name), R_BaseEnv) : R_UnboundValue;
    if (TYPEOF(f) != BUILTINSXP && TYPEOF(f) != SPECIALSXP) {
        SEXP s = PROTECT(Rf_ScalarString(name));
        static const char *const names[] = { "name" };
        f = unreadable("primitive", named_list(1, &s, names));
        UNPROTECT(1);
    }
    UNPROTECT(1);
    return f;
}

SEXP fields1(const char *name, SEXP value)
{
    PROTECT(value);
    SEXP x = named_list(1, &value, &name);
    UNPROTECT(1);
    return x;
}

void start_reading(reader *rd);

/* R's reader, which rebuilds code met as a value, reads the whole stream
 * and takes code vectors as they are: the stream is read through once
 * first, rebuilding nothing, so that faults anywhere in it, bad opcodes
 * included, are found by this reader. */
void check_stream(reader *rd)
{
    if (rd->checked)
        return;
    reader ck;
    memset(&ck, 0, sizeof ck);
    ck.bytes = rd->bytes;
    ck.buf = rd->buf;
    ck.n = rd->n;
    ck.helpers = rd->helpers;
    ck.value_code = 1;
    ck.checked = true;
    start_reading(&ck);
    item(&ck);
    UNPROTECT(3);
    rd->bad_code = rd->bad_code || ck.bad_code;
    rd->checked = true;
}

/* Byte code met as a value (a closure body inside a pool constant, say)
 * stays a real code object: R's own reader builds it from its bytes, after
 * the whole stream so that references resolve.  Code inside such code is
 * only read through, for the references it defines. */
SEXP read_bytecode_value(reader *rd, int flags)
{
    R_xlen_t start = rd->pos - 4;
    rd->value_code++;
    open_bytecode(rd, flags);
    rd->value_code--;
    if (rd->value_code > 0)
        return R_NilValue;
    check_stream(rd);
    if (rd->bad_code)
        fail_at(start, rd, "a code object in the stream has bad instructions");
    SEXP a = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(a, 0, rd->bytes);
    SET_VECTOR_ELT(a, 1, Rf_ScalarReal((double) start));
    SET_VECTOR_ELT(a, 2, Rf_ScalarReal((double) rd->pos));
    SEXP x = call_helper(rd, H_REBUILD, a);
    UNPROTECT(1);
    return x;
}

SEXP item(reader *rd)
{
    check_stack();
    return dispatch(rd, word(rd));
}

SEXP dispatch(reader *rd, int flags)
{
    int type = type_of(flags);
    switch (type) {
    case REFSXP_:
        return get_ref(rd, flags);
    case NILVALUE_SXP:
        return R_NilValue;
    case EMPTYENV_SXP:
        return R_EmptyEnv;
    case BASEENV_SXP:
        return R_BaseEnv;
    case GLOBALENV_SXP:
        return R_GlobalEnv;
    case BASENAMESPACE_SXP:
        return R_BaseNamespace;
    case MISSINGARG_SXP:
        return R_MissingArg;
    case UNBOUNDVALUE_SXP:
        return VECTOR_ELT(rd->helpers, H_UNBOUND);
    case PERSISTSXP_:
        return add_ref(rd, unreadable("persistent",
                                      fields1("names", persistent_names(rd))));
    case NAMESPACESXP_:
        return add_ref(rd, call_helper(rd, H_NAMESPACE,
                                       fields1("info", persistent_names(rd))));
    case PACKAGESXP_:
        return add_ref(rd, call_helper(rd, H_PACKAGE,
                                       fields1("names", persistent_names(rd))));
    case SYMSXP: {
        SEXP name = PROTECT(char_item(rd));
        SEXP x = add_ref(rd, Rf_installTrChar(name));
        UNPROTECT(1);
        return x;
    }
    case ENVSXP:
        return read_env(rd);
    case LISTSXP:
    case LANGSXP:
        return read_cells(rd, flags, nullptr, nullptr);
    case DOTSXP: {
        SEXP cells = PROTECT(read_cells(rd, flags, nullptr, nullptr));
        SEXP x = unreadable("...", fields1("values", cars_list(cells, DROP_TAGS)));
        UNPROTECT(1);
        return x;
    }
    case CLOSXP:
        return read_closure(rd, flags);
    case PROMSXP:
        return read_promise(rd, flags);
    case SPECIALSXP:
    case BUILTINSXP:
        return read_builtin(rd);
    case CHARSXP:
        return read_char(rd, flags);
    case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case STRSXP:
    case VECSXP: case EXPRSXP: case RAWSXP:
        return read_vector(rd, flags);
    case EXTPTRSXP: {
        SEXP x = add_ref(rd, unreadable("external pointer",
                                        Rf_allocVector(VECSXP, 0)));
        item(rd);  /* protected value */
        item(rd);  /* tag */
        return with_attributes(rd, x, flags);
    }
    case WEAKREFSXP:
        return with_attributes(rd, add_ref(rd, unreadable("weak reference",
                                   Rf_allocVector(VECSXP, 0))), flags);
    case S4SXP:
        return with_attributes(rd, Rf_allocS4Object(), flags);
    case BCODESXP:
        return read_bytecode_value(rd, flags);
    default:
        fail_at(rd->pos - 4, rd, "item type %d is not supported", type);
    }
}

/* ------------------------------------------------------------------ */
/* Byte code                                                          */

inline bool lang_start(int type)
{
    return type == LANGSXP || type == LISTSXP || type == ATTRLANGSXP ||
           type == ATTRLISTSXP || type == BCREPDEF;
}

/* A cell of the pool encoding, its type word read: a shared one is defined
 * (BCREPDEF, with an index, then its own type), then come its attributes
 * (ATTRLANG, ATTRLIST, returned in *attrs) and its tag.  Car and cdr are
 * left to the caller. */
SEXP new_cell(reader *rd, int type, SEXP *attrs)
{
    int rep = -1;
    if (type == BCREPDEF) {
        rep = word(rd);
        type = word(rd);
        if (type != LANGSXP && type != LISTSXP && type != ATTRLANGSXP &&
            type != ATTRLISTSXP)
            FAIL(rd, "shared language cell %d is not a pairlist cell", rep);
    }
    bool lang = type == LANGSXP || type == ATTRLANGSXP;
    SEXP cell = PROTECT(lang ? Rf_lcons(R_NilValue, R_NilValue)
                             : Rf_cons(R_NilValue, R_NilValue));
    if (rep >= 0)
        set_rep(rd, rep, cell);
    *attrs = R_NilValue;
    if (type == ATTRLANGSXP || type == ATTRLISTSXP)
        *attrs = attribute_list(rd);
    PROTECT(*attrs);
    SET_TAG(cell, item(rd));
    UNPROTECT(2);
    return cell;
}

/* A language object in the pool encoding, whose type word has been read.
 * Each cell gives its tag, then its car and cdr in this encoding; any other
 * object is a pad word and an item.  The stack holds the cells whose car
 * (aux 0) or cdr (aux 1) is being read; a cdr that is a cell takes its
 * predecessor's place, so that the stack grows only with the depth of
 * calls in calls.  Attributes go on the cells once the whole object is
 * read, as they may depend on the cells' contents. */
SEXP bc_lang(reader *rd, int type)
{
    if (type == BCREPREF)
        return get_rep(rd, word(rd));
    if (!lang_start(type))
        return item(rd);
    R_xlen_t base = rd->sp;
    PROTECT_INDEX rix, pix;
    SEXP root = R_NilValue, pending = R_NilValue;
    PROTECT_WITH_INDEX(root, &rix);
    PROTECT_WITH_INDEX(pending, &pix);
    for (;;) {
        bool is_cell = lang_start(type);
        SEXP v;
        if (is_cell) {
            SEXP attrs;
            v = PROTECT(new_cell(rd, type, &attrs));
            if (attrs != R_NilValue) {
                PROTECT(attrs);
                SEXP p = PROTECT(Rf_cons(v, attrs));
                REPROTECT(pending = Rf_cons(p, pending), pix);
                UNPROTECT(2);
            }
            UNPROTECT(1);
        } else {
            v = type == BCREPREF ? get_rep(rd, word(rd)) : item(rd);
        }
        if (rd->sp == base) {
            REPROTECT(root = v, rix);
        } else if (rd->stk_aux[rd->sp - 1] == 0) {
            SETCAR(top(rd), v);
        } else {
            if (v != R_NilValue && TYPEOF(v) != LISTSXP && TYPEOF(v) != LANGSXP)
                FAIL(rd, "a language object does not end in NULL");
            SETCDR(top(rd), v);
        }
        if (is_cell) {
            if (rd->sp > base && rd->stk_aux[rd->sp - 1] == 1) {
                SET_VECTOR_ELT(rd->stk, rd->sp - 1, v);
                rd->stk_aux[rd->sp - 1] = 0;
            } else {
                push(rd, v, 0);
            }
        } else {
            /* Close the cells that end here. */
            while (rd->sp > base && rd->stk_aux[rd->sp - 1] == 1)
                pop(rd);
            if (rd->sp == base)
                break;
            rd->stk_aux[rd->sp - 1] = 1;
        }
        type = word(rd);
    }
    for (SEXP p = pending; p != R_NilValue; p = CDR(p))
        set_attributes(CAR(CAR(p)), CDR(CAR(p)));
    UNPROTECT(2);
    return root;
}

/* Whether a code vector walks cleanly: known opcodes, operands inside. */
bool code_walks(reader *rd, SEXP code)
{
    SEXP argc = VECTOR_ELT(rd->helpers, H_ARGC);
    if (TYPEOF(code) != INTSXP || TYPEOF(argc) != INTSXP)
        return false;
    const int *c = INTEGER(code);
    R_xlen_t n = XLENGTH(code), nops = XLENGTH(argc);
    for (R_xlen_t i = 1; i < n;) {
        if (c[i] < 0 || c[i] >= nops)
            return false;
        i += INTEGER(argc)[c[i]] + 1;
        if (i > n)
            return false;
    }
    return true;
}

/* A code object: its code vector and pool length, as
 * list(.Code, code, pool) with the pool still empty. */
SEXP new_code(reader *rd)
{
    SEXP code = PROTECT(item(rd));
    if (!code_walks(rd, code))
        rd->bad_code = true;
    int k = item_count(rd, "constant pool length");
    SEXP x = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(x, 0, Rf_install(".Code"));
    SET_VECTOR_ELT(x, 1, code);
    SET_VECTOR_ELT(x, 2, Rf_allocVector(VECSXP, k));
    UNPROTECT(2);
    return x;
}

/* Code objects nested in the pool (promise code) are read with the stack
 * of the suspended outer ones, each with the index of the constant being
 * read. */
SEXP read_bc1(reader *rd)
{
    R_xlen_t base = rd->sp;
    push(rd, new_code(rd), 0);
    for (;;) {
        int i = rd->stk_aux[rd->sp - 1];
        if (i < XLENGTH(VECTOR_ELT(top(rd), 2))) {
            int type = word(rd);
            if (type == BCODESXP) {
                push(rd, new_code(rd), 0);
            } else {
                SEXP c = bc_lang(rd, type);
                SET_VECTOR_ELT(VECTOR_ELT(top(rd), 2), i, c);
                rd->stk_aux[rd->sp - 1] = i + 1;
            }
            continue;
        }
        SEXP x = pop(rd);
        if (rd->sp == base)
            return x;
        i = rd->stk_aux[rd->sp - 1];
        SET_VECTOR_ELT(VECTOR_ELT(top(rd), 2), i, x);
        rd->stk_aux[rd->sp - 1] = i + 1;
    }
}

/* Code written as an item: after its flags, the number of shared language
 * cells, then the code itself, then its attributes. */
SEXP open_bytecode(reader *rd, int flags)
{
    int k = item_count(rd, "count of shared language cells");
    SEXP saved = PROTECT(rd->reps);
    REPROTECT(rd->reps = Rf_allocVector(VECSXP, k), rd->reps_ix);
    SEXP x = PROTECT(read_bc1(rd));
    REPROTECT(rd->reps = saved, rd->reps_ix);
    if (flags & HAS_ATTR_BIT)
        attribute_list(rd);
    UNPROTECT(2);
    return x;
}

/* ------------------------------------------------------------------ */
/* Entry                                                              */

void header(reader *rd)
{
    const unsigned char *b = rd->buf;
    if (rd->n < 14 || b[1] != '\n' || (b[0] != 'X' && b[0] != 'B'))
        fail_at(0, rd, "not R's XDR or binary serialization format");
    /* XDR streams are big-endian; binary ones in the writer's byte order,
     * which is this machine's (they are read where they were made). */
    const uint16_t one = 1;
    bool little = *(const unsigned char *) &one == 1;
    rd->swap = b[0] == 'X' && little;
    rd->pos = 2;
    int version = word(rd);
    if (version != 2)
        fail_at(2, rd, "format version %d; only version 2 is read", version);
    word(rd);  /* writer's and minimal reader's R versions */
    word(rd);
}

/* The code object itself, or the body of a closure, opened; NULL for
 * anything else. */
SEXP read_top_code(reader *rd)
{
    int flags = word(rd);
    if (type_of(flags) == CLOSXP) {
        if (flags & HAS_ATTR_BIT)
            attribute_list(rd);
        if (flags & HAS_TAG_BIT)
            item(rd);
        item(rd);
        flags = word(rd);
    }
    if (type_of(flags) == BCODESXP)
        return open_bytecode(rd, flags);
    return R_NilValue;
}

/* Tables and stack protected (three entries), header read. */
void start_reading(reader *rd)
{
    PROTECT_WITH_INDEX(rd->refs = Rf_allocVector(VECSXP, 64), &rd->refs_ix);
    PROTECT_WITH_INDEX(rd->reps = Rf_allocVector(VECSXP, 0), &rd->reps_ix);
    PROTECT_WITH_INDEX(rd->stk = Rf_allocVector(VECSXP, 64), &rd->stk_ix);
    rd->cap = 64;
    rd->stk_aux = (int *) R_alloc(64, sizeof(int));
    header(rd);
}

SEXP read_body(void *data)
{
    reader *rd = (reader *) data;
    start_reading(rd);
    SEXP x = rd->code_mode ? read_top_code(rd) : item(rd);
    UNPROTECT(3);
    return x;
}

/* An R error met while reading (the stream is corrupt, or too deep) is
 * reported as a fault of the stream, where the reader stopped. */
SEXP read_handler(SEXP cond, void *data)
{
    reader *rd = (reader *) data;
    if (Rf_inherits(cond, "tavik_read_error")) {
        SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
        Rf_eval(call, R_BaseEnv);
        UNPROTECT(1);
    }
    SEXP call = PROTECT(Rf_lang2(Rf_install("conditionMessage"), cond));
    SEXP msg = PROTECT(Rf_eval(call, R_BaseEnv));
    const char *m = TYPEOF(msg) == STRSXP && XLENGTH(msg) > 0
                    ? Rf_translateChar(STRING_ELT(msg, 0)) : "an R error";
    fail_at(rd->pos, rd, "%s", m);
}

/* ------------------------------------------------------------------ */
/* Scanning for closures                                              */

/* A stream walked through without building anything, counting the
 * closures of one package and those of them whose body is byte code.  A
 * closure is the package's when its environment is the package's
 * namespace, or an environment of its lazy-load database (a persistent
 * name "env::N") that the caller knows leads to it, or one written in the
 * stream whose enclosure is the package's.  Items that later ones refer
 * back to are remembered only as the package's environments or not. */
struct scanner {
    reader rd;
    const char *pkg;
    const int *own_env;  /* own_env[N - 1]: "env::N" is the package's */
    R_xlen_t n_own_env;
    char *refs;
    R_xlen_t nrefs, cap;
    int closures, compiled;
    int persistent;      /* persistent names met: the database's environments */
};

const int ALTREP_SXP_ = 238;

void scan_ref(scanner *sc, char own)
{
    if (sc->nrefs == sc->cap) {
        R_xlen_t cap = 2 * sc->cap;
        char *r = (char *) R_alloc((size_t) cap, 1);
        memcpy(r, sc->refs, (size_t) sc->nrefs);
        sc->refs = r;
        sc->cap = cap;
    }
    sc->refs[sc->nrefs++] = own;
}

bool scan_item(scanner *sc);
bool scan_flagged(scanner *sc, int flags);

void skip_bytes(reader *rd, R_xlen_t k)
{
    need(rd, k);
    rd->pos += k;
}

/* N of a lazy-load database's environment, named "env::N" (its digits
 * up to the first other character); 0 for any other name. */
long long env_entry_id(const char *p, int len)
{
    if (len <= 5 || len >= 20 || memcmp(p, "env::", 5) != 0)
        return 0;
    long long id = 0;
    for (int j = 5; j < len && p[j] >= '0' && p[j] <= '9'; j++)
        id = 10 * id + (p[j] - '0');
    return id;
}

/* A persistent name's strings: for a namespace, TRUE when it is the
 * package's (its name comes first); otherwise TRUE for an environment of
 * the package's database. */
bool scan_names(scanner *sc, bool ns)
{
    reader *rd = &sc->rd;
    if (word(rd) != 0)
        FAIL(rd, "bad persistent name");
    int k = item_count(rd, "name count");
    bool own = false;
    for (int i = 0; i < k; i++) {
        int flags = word(rd);
        if (type_of(flags) != CHARSXP)
            FAIL(rd, "a persistent name holds no string");
        int len = word(rd);
        if (len < 0)
            continue;
        need(rd, len);
        const char *p = (const char *) rd->buf + rd->pos;
        if (i == 0 && ns)
            own = (size_t) len == strlen(sc->pkg) && memcmp(p, sc->pkg, (size_t) len) == 0;
        else if (i == 0) {
            long long id = env_entry_id(p, len);
            own = id >= 1 && id <= sc->n_own_env && sc->own_env[id - 1];
        }
        rd->pos += len;
    }
    return own;
}

/* A cell of a code object's pool encoding, its type word given. */
void scan_bclang(scanner *sc, int type)
{
    reader *rd = &sc->rd;
    for (;;) {
        check_stack();
        if (type == BCREPREF) {
            word(rd);
            return;
        }
        if (!lang_start(type)) {  /* a pad word, then an item */
            scan_item(sc);
            return;
        }
        if (type == BCREPDEF) {
            word(rd);
            type = word(rd);
        }
        if (type == ATTRLANGSXP || type == ATTRLISTSXP)
            scan_item(sc);
        scan_item(sc);                 /* tag */
        scan_bclang(sc, word(rd));     /* car */
        type = word(rd);               /* cdr, in the loop */
    }
}

void scan_bc1(scanner *sc)
{
    reader *rd = &sc->rd;
    scan_item(sc);  /* the code vector */
    int n = item_count(rd, "constant count");
    for (int i = 0; i < n; i++) {
        int type = word(rd);
        if (type == BCODESXP)
            scan_bc1(sc);
        else
            scan_bclang(sc, type);
    }
}

bool scan_item(scanner *sc)
{
    check_stack();
    return scan_flagged(sc, word(&sc->rd));
}

/* TRUE for an environment of the package (for a closure's environment). */
bool scan_flagged(scanner *sc, int flags)
{
    reader *rd = &sc->rd;
    for (;;) {
        int type = type_of(flags);
        bool attr = flags & HAS_ATTR_BIT;
        switch (type) {
        case REFSXP_: {
            R_xlen_t i = flags >> 8;
            if (i == 0)
                i = word(rd);
            if (i < 1 || i > sc->nrefs)
                FAIL(rd, "reference %lld to no earlier item", (long long) i);
            return sc->refs[i - 1];
        }
        case NILVALUE_SXP: case EMPTYENV_SXP: case BASEENV_SXP:
        case GLOBALENV_SXP: case BASENAMESPACE_SXP: case MISSINGARG_SXP:
        case UNBOUNDVALUE_SXP:
            return false;
        case PERSISTSXP_:
        case NAMESPACESXP_: {
            if (type == PERSISTSXP_)
                sc->persistent++;
            bool own = scan_names(sc, type == NAMESPACESXP_);
            scan_ref(sc, own);
            return own;
        }
        case PACKAGESXP_:
            scan_names(sc, false);
            scan_ref(sc, 0);
            return false;
        case SYMSXP:
            scan_ref(sc, 0);
            scan_item(sc);
            return false;
        case ENVSXP: {
            word(rd);  /* locked */
            R_xlen_t at = sc->nrefs;
            scan_ref(sc, 0);
            bool own = scan_item(sc);  /* enclosure */
            sc->refs[at] = own;
            for (int i = 0; i < 3; i++)  /* frame, table, attributes */
                scan_item(sc);
            return own;
        }
        case CLOSXP: {
            if (attr)
                scan_item(sc);
            bool own = flags & HAS_TAG_BIT ? scan_item(sc) : false;
            scan_item(sc);  /* formals */
            int body = word(rd);
            if (own) {
                sc->closures++;
                if (type_of(body) == BCODESXP)
                    sc->compiled++;
            }
            flags = body;
            continue;
        }
        case LISTSXP: case LANGSXP: case PROMSXP: case DOTSXP:
            if (attr)
                scan_item(sc);
            if (flags & HAS_TAG_BIT)
                scan_item(sc);
            scan_item(sc);      /* car; the cdr in the loop */
            flags = word(rd);
            continue;
        case SPECIALSXP: case BUILTINSXP:
            skip_bytes(rd, word(rd));
            return false;
        case CHARSXP: {
            int len = word(rd);
            if (len > 0)
                skip_bytes(rd, len);
            return false;
        }
        case LGLSXP: case INTSXP:
            skip_bytes(rd, 4 * vec_length(rd, 4));
            break;
        case REALSXP:
            skip_bytes(rd, 8 * vec_length(rd, 8));
            break;
        case CPLXSXP:
            skip_bytes(rd, 16 * vec_length(rd, 16));
            break;
        case RAWSXP:
            skip_bytes(rd, vec_length(rd, 1));
            break;
        case STRSXP: case VECSXP: case EXPRSXP:
            for (R_xlen_t i = 0, n = vec_length(rd, 4); i < n; i++)
                scan_item(sc);
            break;
        case EXTPTRSXP:
            scan_ref(sc, 0);
            scan_item(sc);
            scan_item(sc);
            break;
        case WEAKREFSXP:
            scan_ref(sc, 0);
            break;
        case S4SXP:
            break;
        case BCODESXP:
            word(rd);  /* the number of shared cells */
            scan_bc1(sc);
            break;
        case ALTREP_SXP_:
            for (int i = 0; i < 3; i++)  /* class, state, attributes */
                scan_item(sc);
            return false;
        default:
            fail_at(rd->pos - 4, rd, "item type %d is not supported", type);
        }
        if (attr)
            scan_item(sc);
        return false;
    }
}

void scan_header(scanner *sc)
{
    reader *rd = &sc->rd;
    const unsigned char *b = rd->buf;
    if (rd->n < 14 || b[1] != '\n' || (b[0] != 'X' && b[0] != 'B'))
        fail_at(0, rd, "not R's XDR or binary serialization format");
    const uint16_t one = 1;
    rd->swap = b[0] == 'X' && *(const unsigned char *) &one == 1;
    rd->pos = 2;
    int version = word(rd);
    if (version != 2 && version != 3)
        fail_at(2, rd, "format version %d", version);
    word(rd);
    word(rd);
    if (version == 3)  /* the writer's native encoding */
        skip_bytes(rd, word(rd));
}

SEXP scan_body(void *data)
{
    scanner *sc = (scanner *) data;
    scan_header(sc);
    scan_item(sc);
    SEXP out = Rf_allocVector(INTSXP, 2);
    INTEGER(out)[0] = sc->closures;
    INTEGER(out)[1] = sc->compiled;
    return out;
}

/* Of an environment's entry in a lazy-load database, list(bindings,
 * enclos, ...): whether its enclosure is the package's namespace (-1), the
 * database's environment "env::N" (N), or neither (0). */
SEXP scan_enclosure_body(void *data)
{
    scanner *sc = (scanner *) data;
    reader *rd = &sc->rd;
    rd->pos = 0;
    scan_header(sc);
    int flags = word(rd);
    if (type_of(flags) != VECSXP || vec_length(rd, 4) < 2)
        FAIL(rd, "not an environment's entry");
    scan_item(sc);  /* bindings */
    flags = word(rd);
    int type = type_of(flags);
    long long parent = 0;
    if (type == NAMESPACESXP_) {
        parent = scan_names(sc, true) ? -1 : 0;
    } else if (type == PERSISTSXP_) {
        R_xlen_t mark = rd->pos;
        if (word(rd) == 0 && word(rd) >= 1 && type_of(word(rd)) == CHARSXP) {
            int len = word(rd);
            need(rd, len);
            parent = env_entry_id((const char *) rd->buf + rd->pos, len);
        }
        rd->pos = mark;
    }
    return Rf_ScalarInteger(parent <= INT_MAX ? (int) parent : 0);
}

/* Of a variable's entry in a lazy-load database: NA unless it holds a
 * promise not forced yet (R's installer keeps a top-level delayedAssign
 * so); else whether the promise names none of the database's
 * environments, so that its bytes stand on their own. */
SEXP scan_pending_body(void *data)
{
    scanner *sc = (scanner *) data;
    reader *rd = &sc->rd;
    scan_header(sc);
    int flags = word(rd);
    if (type_of(flags) != PROMSXP)
        return Rf_ScalarLogical(NA_LOGICAL);
    if (flags & HAS_ATTR_BIT)
        scan_item(sc);
    if (flags & HAS_TAG_BIT)
        scan_item(sc);       /* its environment */
    bool pending = type_of(word(rd)) == UNBOUNDVALUE_SXP;  /* its value */
    scan_item(sc);           /* its code */
    if (!pending)
        return Rf_ScalarLogical(NA_LOGICAL);
    return Rf_ScalarLogical(sc->persistent == 0);
}

} // namespace

/* .Call entry: the parts of a code object x (or of a closure's body) that
 * the listing reads without writing out the pool: list(shell, pool), shell
 * a code object with x's code and a pool of as many NULLs. The engine
 * writes the constants of code with a search through the language cells
 * shared so far, which takes time in the square of the pool's size; the
 * shell's stream, read back, gives the decoded code alone, in time linear
 * in it. NULL when x holds no code. */
extern "C" SEXP code_parts(SEXP x)
{
    if (TYPEOF(x) == CLOSXP)
        x = R_ClosureBody(x);
    if (TYPEOF(x) != BCODESXP)
        return R_NilValue;
    SEXP pool = bytecode_consts(x);
    if (TYPEOF(pool) != VECSXP)
        return R_NilValue;
    /* The engine's own code vector, which need not be in opcode numbers,
     * goes into a shell the engine made; its stream has the numbers. */
    SEXP shell = PROTECT(make_empty_code_object());
    SEXP nulls = PROTECT(Rf_allocVector(VECSXP, XLENGTH(pool)));
    set_bytecode_parts(shell, bytecode_code(x), nulls);
    SEXP parts = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(parts, 0, shell);
    SET_VECTOR_ELT(parts, 1, pool);
    UNPROTECT(3);
    return parts;
}

/* .Call entry: read bytes (a raw vector) as an object, or in "code" mode
 * as an opened code object; helpers are the R functions and values listed
 * in enum helper. */
extern "C" SEXP read_serialized(SEXP bytes, SEXP code_mode, SEXP helpers)
{
    if (TYPEOF(bytes) != RAWSXP)
        Rf_error("serialized data must be a raw vector");
    if (TYPEOF(helpers) != VECSXP || XLENGTH(helpers) != H_COUNT)
        Rf_error("the reader's helpers must be a list of %d", (int) H_COUNT);
    reader rd;
    memset(&rd, 0, sizeof rd);
    rd.bytes = bytes;
    rd.buf = RAW(bytes);
    rd.n = XLENGTH(bytes);
    rd.code_mode = Rf_asLogical(code_mode) == TRUE;
    rd.helpers = helpers;
    return R_tryCatchError(read_body, &rd, read_handler, &rd);
}

/* .Call entries for telling, from a package's lazy-load database, whether
 * it is byte-compiled, reading entries without building their values (so
 * that no namespace is loaded). scan_closures: the closures of package pkg
 * in the serialized value bytes, and how many are byte code, as
 * c(closures, compiled); own_env[N] is TRUE when the database's "env::N"
 * leads to the package's namespace. scan_enclosure: of an environment's
 * entry, -1 when its enclosure is the package's namespace, N for "env::N",
 * 0 otherwise. scan_pending_promise: of a variable's entry, NA unless it
 * is a promise not forced yet, else whether it names none of the
 * database's environments. A fault of the stream is an error. */
static void start_scan(scanner *sc, SEXP bytes, SEXP pkg, SEXP own_env)
{
    if (TYPEOF(bytes) != RAWSXP)
        Rf_error("serialized data must be a raw vector");
    if (!Rf_isString(pkg) || XLENGTH(pkg) != 1)
        Rf_error("'pkg' must be a package name");
    memset(sc, 0, sizeof *sc);
    sc->rd.bytes = bytes;
    sc->rd.buf = RAW(bytes);
    sc->rd.n = XLENGTH(bytes);
    sc->pkg = R_CHAR(STRING_ELT(pkg, 0));
    if (TYPEOF(own_env) == LGLSXP) {
        sc->own_env = LOGICAL(own_env);
        sc->n_own_env = XLENGTH(own_env);
    }
    sc->cap = 64;
    sc->refs = (char *) R_alloc((size_t) sc->cap, 1);
}

extern "C" SEXP scan_closures(SEXP bytes, SEXP pkg, SEXP own_env)
{
    scanner sc;
    start_scan(&sc, bytes, pkg, own_env);
    return scan_body(&sc);
}

extern "C" SEXP scan_pending_promise(SEXP bytes)
{
    scanner sc;
    SEXP none = PROTECT(Rf_mkString(""));
    start_scan(&sc, bytes, none, R_NilValue);
    SEXP out = scan_pending_body(&sc);
    UNPROTECT(1);
    return out;
}

extern "C" SEXP scan_enclosure(SEXP bytes, SEXP pkg)
{
    scanner sc;
    start_scan(&sc, bytes, pkg, R_NilValue);
    return scan_enclosure_body(&sc);
}
