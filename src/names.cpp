/* Names: the symbols the compiler recognises, what each name is to the
 * compiler (its inline handlers and the tables it belongs to), and sets of
 * names.  Everything is keyed by the interned symbol and compared by
 * address; the strings of the tables are read once, at load. */
#include <cstdlib>
#include <cstring>
#include "names.h"
#include "session.h"

known_symbols syms;

/* ------------------------------------------------------------------ */
/* The name table: open addressing, never shrinking.  Entries for the
 * names of the fixed tables are made at load; other names are added
 * when a fact about them (their setter name, whether they are internal
 * builtins) is first learnt, until the table is three-quarters full. */

enum { NAME_TABLE_SIZE = 8192 };
/* The keys apart from the records, so that a probe reads a few adjacent
 * words instead of a record per step. */
static SEXP name_keys[NAME_TABLE_SIZE];
static name_info name_table[NAME_TABLE_SIZE];
static int name_table_count;

static unsigned name_slot(SEXP sym)
{
    unsigned i = address_hash(sym) & (NAME_TABLE_SIZE - 1);
    while (name_keys[i] != nullptr && name_keys[i] != sym)
        i = (i + 1) & (NAME_TABLE_SIZE - 1);
    return i;
}

const name_info *get_name_info(SEXP sym)
{
    unsigned i = name_slot(sym);
    return name_keys[i] == sym ? &name_table[i] : nullptr;
}

name_info *ensure_name_info(SEXP sym)
{
    unsigned i = name_slot(sym);
    name_info *e = &name_table[i];
    if (name_keys[i] == sym)
        return e;
    if (4 * (name_table_count + 1) > 3 * NAME_TABLE_SIZE)
        return nullptr;
    name_keys[i] = sym;
    e->flags = 0;
    e->base_handler = nullptr;
    e->getter_handler = nullptr;
    e->setter_handler = nullptr;
    e->math1_index = -1;
    e->setter_name = nullptr;
    e->builtin_internal = -1;
    name_table_count++;
    return e;
}

SEXP suffixed_symbol(SEXP sym, const char *suffix)
{
    const char *name = R_CHAR(PRINTNAME(sym));
    size_t len = strlen(name), more = strlen(suffix);
    char *buf = R_alloc(len + more + 1, 1);
    memcpy(buf, name, len);
    memcpy(buf + len, suffix, more + 1);
    return Rf_install(buf);
}

bool name_has_flag(SEXP sym, unsigned flag)
{
    const name_info *e = get_name_info(sym);
    return e != nullptr && (e->flags & flag) != 0;
}

static name_info *table_entry(const char *name)
{
    name_info *e = ensure_name_info(Rf_install(name));
    if (e == nullptr)
        Rf_error("tavik: the table of names is full");
    return e;
}

void set_name_flag(const char *const *names, int n, unsigned flag)
{
    for (int i = 0; i < n; i++)
        table_entry(names[i])->flags |= flag;
}

/* The first handler registered for a name is the one used. */
void set_base_handler(const char *name, inline_handler handler)
{
    name_info *e = table_entry(name);
    if (e->base_handler == nullptr)
        e->base_handler = handler;
}

void set_getter_handler(const char *name, inline_handler handler)
{
    table_entry(name)->getter_handler = handler;
}

void set_setter_handler(const char *name, setter_inline_handler handler)
{
    table_entry(name)->setter_handler = handler;
}

void init_names(void)
{
    struct { SEXP *sym; const char *name; } known[] = {
        {&syms.assign, "<-"}, {&syms.assign_eq, "="}, {&syms.super_assign, "<<-"},
        {&syms.brace, "{"}, {&syms.paren, "("}, {&syms.function, "function"},
        {&syms.quote, "quote"}, {&syms.expression, "expression"},
        {&syms.for_, "for"}, {&syms.while_, "while"}, {&syms.repeat_, "repeat"},
        {&syms.if_, "if"}, {&syms.break_, "break"}, {&syms.next_, "next"},
        {&syms.browser, "browser"}, {&syms.eval, "eval"}, {&syms.evalq, "evalq"},
        {&syms.source, "source"}, {&syms.local, "local"},
        {&syms.standard_generic, "standardGeneric"}, {&syms.bquote, "bquote"},
        {&syms.dot_internal, ".Internal"}, {&syms.double_colon, "::"},
        {&syms.triple_colon, ":::"}, {&syms.tmp, "*tmp*"}, {&syms.vtmp, "*vtmp*"},
        {&syms.value, "value"}, {&syms.srcref, "srcref"}, {&syms.mkcode, "mkCode"},
        {&syms.options, "options"}, {&syms.warn, "warn"},
        {&syms.is_builtin_internal, "is.builtin.internal"}, {&syms.args, "args"},
        {&syms.match_call, "match.call"}, {&syms.deparse, "deparse"},
        {&syms.simple_error, "simpleError"}, {&syms.stop, "stop"},
        {&syms.dot_generic, ".Generic"}, {&syms.dot_method, ".Method"},
        {&syms.dot_random_seed, ".Random.seed"}, {&syms.dot_self, ".self"},
        {&syms.get_src_filename, "getSrcFilename"},
        {&syms.get_src_location, "getSrcLocation"},
        {&syms.tavik_resolved, "tavik_resolved"}, {&syms.substitute, "substitute"},
        {&syms.lazy_load_db_fetch, "lazyLoadDBfetch"},
    };
    for (auto &k : known)
        *k.sym = Rf_install(k.name);
}

/* ------------------------------------------------------------------ */
/* Name sets                                                          */

/* Small sets are searched in order; from this size on they are hashed. */
enum { NAME_SET_LINEAR = 8 };

static void *set_alloc(cmp_session *owner, size_t n, size_t size)
{
    return owner ? cmp_alloc(n * size) : R_alloc(n, size);
}

name_set *make_name_set(cmp_session *owner)
{
    name_set *s = (name_set *) set_alloc(owner, 1, sizeof(name_set));
    s->names = nullptr;
    s->count = 0;
    s->capacity = 0;
    s->slots = nullptr;
    s->slot_mask = -1;
    s->session = owner;
    return s;
}

static void place_name(name_set *s, int index)
{
    unsigned i = address_hash(s->names[index]) & (unsigned) s->slot_mask;
    while (s->slots[i] != 0)
        i = (i + 1) & (unsigned) s->slot_mask;
    s->slots[i] = index + 1;
}

static void rehash_names(name_set *s, int slot_count)
{
    s->slots = (int *) set_alloc(s->session, (size_t) slot_count, sizeof(int));
    memset(s->slots, 0, (size_t) slot_count * sizeof(int));
    s->slot_mask = slot_count - 1;
    for (int i = 0; i < s->count; i++)
        place_name(s, i);
}

bool name_set_has(const name_set *s, SEXP sym)
{
    if (s == nullptr)
        return false;
    if (s->slot_mask < 0) {
        for (int i = 0; i < s->count; i++)
            if (s->names[i] == sym)
                return true;
        return false;
    }
    unsigned i = address_hash(sym) & (unsigned) s->slot_mask;
    for (int k; (k = s->slots[i]) != 0; i = (i + 1) & (unsigned) s->slot_mask)
        if (s->names[k - 1] == sym)
            return true;
    return false;
}

bool name_set_add(name_set *s, SEXP sym)
{
    if (name_set_has(s, sym))
        return false;
    if (s->count == s->capacity) {
        int capacity = s->capacity == 0 ? 4 : 2 * s->capacity;
        SEXP *names = (SEXP *) set_alloc(s->session, (size_t) capacity, sizeof(SEXP));
        if (s->count > 0)
            memcpy(names, s->names, (size_t) s->count * sizeof(SEXP));
        s->names = names;
        s->capacity = capacity;
    }
    s->names[s->count++] = sym;
    if (s->slot_mask >= 0 && 2 * s->count <= s->slot_mask + 1)
        place_name(s, s->count - 1);
    else if (s->count > NAME_SET_LINEAR)
        rehash_names(s, s->slot_mask < 0 ? 32 : 2 * (s->slot_mask + 1));
    return true;
}

void name_set_add_all(name_set *s, const name_set *from)
{
    if (from == nullptr)
        return;
    for (int i = 0; i < from->count; i++)
        name_set_add(s, from->names[i]);
}
