/* The engine's instruction set as data: each opcode's number (its place in
 * the list below), its name and its operands, one kind letter per operand
 * word:
 *   k  index into the constant pool
 *   L  label: a code position (a label reference until the buffer is
 *      finished)
 *   n  plain number: a flag, a count or a table index
 *   t  a SWITCH jump table: the pool index of the label positions, put when
 *      the buffer is finished (a selector without a character table keeps
 *      the names' NULL there)
 * The enum and the layout table are both made from the one list, so they
 * cannot drift apart. */
#ifndef TAVIK_OPCODES_H
#define TAVIK_OPCODES_H

#define TAVIK_OPCODES(X) \
    X(BCMISMATCH,       "") \
    X(RETURN,           "") \
    X(GOTO,             "L") \
    X(BRIFNOT,          "kL") \
    X(POP,              "") \
    X(DUP,              "") \
    X(PRINTVALUE,       "") \
    X(STARTLOOPCNTXT,   "nL") \
    X(ENDLOOPCNTXT,     "n") \
    X(DOLOOPNEXT,       "") \
    X(DOLOOPBREAK,      "") \
    X(STARTFOR,         "kkL") \
    X(STEPFOR,          "L") \
    X(ENDFOR,           "") \
    X(SETLOOPVAL,       "") \
    X(INVISIBLE,        "") \
    X(LDCONST,          "k") \
    X(LDNULL,           "") \
    X(LDTRUE,           "") \
    X(LDFALSE,          "") \
    X(GETVAR,           "k") \
    X(DDVAL,            "k") \
    X(SETVAR,           "k") \
    X(GETFUN,           "k") \
    X(GETGLOBFUN,       "k") \
    X(GETSYMFUN,        "k") \
    X(GETBUILTIN,       "k") \
    X(GETINTLBUILTIN,   "k") \
    X(CHECKFUN,         "") \
    X(MAKEPROM,         "k") \
    X(DOMISSING,        "") \
    X(SETTAG,           "k") \
    X(DODOTS,           "") \
    X(PUSHARG,          "") \
    X(PUSHCONSTARG,     "k") \
    X(PUSHNULLARG,      "") \
    X(PUSHTRUEARG,      "") \
    X(PUSHFALSEARG,     "") \
    X(CALL,             "k") \
    X(CALLBUILTIN,      "k") \
    X(CALLSPECIAL,      "k") \
    X(MAKECLOSURE,      "k") \
    X(UMINUS,           "k") \
    X(UPLUS,            "k") \
    X(ADD,              "k") \
    X(SUB,              "k") \
    X(MUL,              "k") \
    X(DIV,              "k") \
    X(EXPT,             "k") \
    X(SQRT,             "k") \
    X(EXP,              "k") \
    X(EQ,               "k") \
    X(NE,               "k") \
    X(LT,               "k") \
    X(LE,               "k") \
    X(GE,               "k") \
    X(GT,               "k") \
    X(AND,              "k") \
    X(OR,               "k") \
    X(NOT,              "k") \
    X(DOTSERR,          "") \
    X(STARTASSIGN,      "k") \
    X(ENDASSIGN,        "k") \
    X(STARTSUBSET,      "kL") \
    X(DFLTSUBSET,       "") \
    X(STARTSUBASSIGN,   "kL") \
    X(DFLTSUBASSIGN,    "") \
    X(STARTC,           "kL") \
    X(DFLTC,            "") \
    X(STARTSUBSET2,     "kL") \
    X(DFLTSUBSET2,      "") \
    X(STARTSUBASSIGN2,  "kL") \
    X(DFLTSUBASSIGN2,   "") \
    X(DOLLAR,           "kk") \
    X(DOLLARGETS,       "kk") \
    X(ISNULL,           "") \
    X(ISLOGICAL,        "") \
    X(ISINTEGER,        "") \
    X(ISDOUBLE,         "") \
    X(ISCOMPLEX,        "") \
    X(ISCHARACTER,      "") \
    X(ISSYMBOL,         "") \
    X(ISOBJECT,         "") \
    X(ISNUMERIC,        "") \
    X(VECSUBSET,        "k") \
    X(MATSUBSET,        "k") \
    X(VECSUBASSIGN,     "k") \
    X(MATSUBASSIGN,     "k") \
    X(AND1ST,           "kL") \
    X(AND2ND,           "k") \
    X(OR1ST,            "kL") \
    X(OR2ND,            "k") \
    X(GETVAR_MISSOK,    "k") \
    X(DDVAL_MISSOK,     "k") \
    X(VISIBLE,          "") \
    X(SETVAR2,          "k") \
    X(STARTASSIGN2,     "k") \
    X(ENDASSIGN2,       "k") \
    X(SETTER_CALL,      "kk") \
    X(GETTER_CALL,      "k") \
    X(SWAP,             "") \
    X(DUP2ND,           "") \
    X(SWITCH,           "kktt") \
    X(RETURNJMP,        "") \
    X(STARTSUBSET_N,    "kL") \
    X(STARTSUBASSIGN_N, "kL") \
    X(VECSUBSET2,       "k") \
    X(MATSUBSET2,       "k") \
    X(VECSUBASSIGN2,    "k") \
    X(MATSUBASSIGN2,    "k") \
    X(STARTSUBSET2_N,   "kL") \
    X(STARTSUBASSIGN2_N, "kL") \
    X(SUBSET_N,         "kn") \
    X(SUBSET2_N,        "kn") \
    X(SUBASSIGN_N,      "kn") \
    X(SUBASSIGN2_N,     "kn") \
    X(LOG,              "k") \
    X(LOGBASE,          "k") \
    X(MATH1,            "kn") \
    X(DOTCALL,          "kn") \
    X(COLON,            "k") \
    X(SEQALONG,         "k") \
    X(SEQLEN,           "k") \
    X(BASEGUARD,        "kL") \
    X(INCLNK,           "") \
    X(DECLNK,           "") \
    X(DECLNK_N,         "n") \
    X(INCLNKSTK,        "") \
    X(DECLNKSTK,        "")

enum opcode : int {
#define TAVIK_OPCODE_NAME(name, operands) name##_OP,
    TAVIK_OPCODES(TAVIK_OPCODE_NAME)
#undef TAVIK_OPCODE_NAME
    OPCODE_COUNT
};
static_assert(DECLNKSTK_OP == 128, "opcode numbering follows the engine");

enum operand_kind : char {
    OPERAND_CONST = 'k', OPERAND_LABEL = 'L', OPERAND_NUMBER = 'n',
    OPERAND_SWITCH_TABLE = 't'
};

struct opcode_layout {
    const char *name;
    const char *operands;     /* kind letters, one per operand word */
    int operand_count;
};

/* What a walk over the code reads at every instruction, two bytes each so
 * that the whole table stays in a few cache lines. */
struct opcode_shape {
    unsigned char length;         /* words, the opcode's own included */
    unsigned char label_word;     /* the word that is a label; 0: none (no
                                     opcode has two) */
};

extern const opcode_layout opcode_layouts[OPCODE_COUNT];
extern const opcode_shape opcode_shapes[OPCODE_COUNT];

/* The layout table as an R list, for the package's own checks. */
SEXP opcode_layout_table(void);

/* Instruction words that op takes, itself included. */
static inline int instruction_length(int op)
{
    return opcode_shapes[op].length;
}

#endif
