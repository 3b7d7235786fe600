/* The opcode layout table, made at compile time from the opcode list, and
 * its R form for the package's own checks. */
#include "tavik.h"

static constexpr int kind_count(const char *kinds)
{
    int n = 0;
    while (kinds[n] != '\0')
        n++;
    return n;
}

/* The word of the label among the operands, the opcode being word 0; 0
 * for none. An opcode with two would need another shape: it stops the
 * build. */
static constexpr unsigned char label_word(const char *kinds)
{
    int word = 0;
    for (int i = 0; kinds[i] != '\0'; i++)
        if (kinds[i] == OPERAND_LABEL)
            word = word == 0 ? i + 1 : throw "two labels in one instruction";
    return (unsigned char) word;
}

constexpr opcode_layout opcode_layouts[OPCODE_COUNT] = {
#define TAVIK_OPCODE_LAYOUT(name, operands) \
    { #name, operands, kind_count(operands) },
    TAVIK_OPCODES(TAVIK_OPCODE_LAYOUT)
#undef TAVIK_OPCODE_LAYOUT
};

constexpr opcode_shape opcode_shapes[OPCODE_COUNT] = {
#define TAVIK_OPCODE_SHAPE(name, operands) \
    { (unsigned char) (1 + kind_count(operands)), label_word(operands) },
    TAVIK_OPCODES(TAVIK_OPCODE_SHAPE)
#undef TAVIK_OPCODE_SHAPE
};

/* list(name = <chr>, operands = <chr>), in opcode order. */
SEXP opcode_layout_table(void)
{
    SEXP names = PROTECT(Rf_allocVector(STRSXP, OPCODE_COUNT));
    SEXP operands = PROTECT(Rf_allocVector(STRSXP, OPCODE_COUNT));
    for (int op = 0; op < OPCODE_COUNT; op++) {
        SET_STRING_ELT(names, op, Rf_mkChar(opcode_layouts[op].name));
        SET_STRING_ELT(operands, op, Rf_mkChar(opcode_layouts[op].operands));
    }
    SEXP table = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(table, 0, names);
    SET_VECTOR_ELT(table, 1, operands);
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(labels, 0, Rf_mkChar("name"));
    SET_STRING_ELT(labels, 1, Rf_mkChar("operands"));
    Rf_setAttrib(table, R_NamesSymbol, labels);
    UNPROTECT(4);
    return table;
}
