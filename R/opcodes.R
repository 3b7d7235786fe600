# The R engine's instruction set: opcode number, mnemonic and operand kinds,
# as the library's own table has them (src/opcodes.h; a test holds the two
# together). Operand kinds, one letter per operand word:
#   k  index into the constant pool (0-based); SWITCH's jump tables too
#   L  label: a position in the code vector (0-based, element 0 = version)
#   n  plain number (a flag, count or table index)
#   -  no operands
opcode_table <- utils::read.table(header = TRUE, stringsAsFactors = FALSE,
                                  colClasses = c("integer", "character",
                                                 "character"),
                                  text = "
opcode name              operands
0      BCMISMATCH        -
1      RETURN            -
2      GOTO              L
3      BRIFNOT           kL
4      POP               -
5      DUP               -
6      PRINTVALUE        -
7      STARTLOOPCNTXT    nL
8      ENDLOOPCNTXT      n
9      DOLOOPNEXT        -
10     DOLOOPBREAK       -
11     STARTFOR          kkL
12     STEPFOR           L
13     ENDFOR            -
14     SETLOOPVAL        -
15     INVISIBLE         -
16     LDCONST           k
17     LDNULL            -
18     LDTRUE            -
19     LDFALSE           -
20     GETVAR            k
21     DDVAL             k
22     SETVAR            k
23     GETFUN            k
24     GETGLOBFUN        k
25     GETSYMFUN         k
26     GETBUILTIN        k
27     GETINTLBUILTIN    k
28     CHECKFUN          -
29     MAKEPROM          k
30     DOMISSING         -
31     SETTAG            k
32     DODOTS            -
33     PUSHARG           -
34     PUSHCONSTARG      k
35     PUSHNULLARG       -
36     PUSHTRUEARG       -
37     PUSHFALSEARG      -
38     CALL              k
39     CALLBUILTIN       k
40     CALLSPECIAL       k
41     MAKECLOSURE       k
42     UMINUS            k
43     UPLUS             k
44     ADD               k
45     SUB               k
46     MUL               k
47     DIV               k
48     EXPT              k
49     SQRT              k
50     EXP               k
51     EQ                k
52     NE                k
53     LT                k
54     LE                k
55     GE                k
56     GT                k
57     AND               k
58     OR                k
59     NOT               k
60     DOTSERR           -
61     STARTASSIGN       k
62     ENDASSIGN         k
63     STARTSUBSET       kL
64     DFLTSUBSET        -
65     STARTSUBASSIGN    kL
66     DFLTSUBASSIGN     -
67     STARTC            kL
68     DFLTC             -
69     STARTSUBSET2      kL
70     DFLTSUBSET2       -
71     STARTSUBASSIGN2   kL
72     DFLTSUBASSIGN2    -
73     DOLLAR            kk
74     DOLLARGETS        kk
75     ISNULL            -
76     ISLOGICAL         -
77     ISINTEGER         -
78     ISDOUBLE          -
79     ISCOMPLEX         -
80     ISCHARACTER       -
81     ISSYMBOL          -
82     ISOBJECT          -
83     ISNUMERIC         -
84     VECSUBSET         k
85     MATSUBSET         k
86     VECSUBASSIGN      k
87     MATSUBASSIGN      k
88     AND1ST            kL
89     AND2ND            k
90     OR1ST             kL
91     OR2ND             k
92     GETVAR_MISSOK     k
93     DDVAL_MISSOK      k
94     VISIBLE           -
95     SETVAR2           k
96     STARTASSIGN2      k
97     ENDASSIGN2        k
98     SETTER_CALL       kk
99     GETTER_CALL       k
100    SWAP              -
101    DUP2ND            -
102    SWITCH            kkkk
103    RETURNJMP         -
104    STARTSUBSET_N     kL
105    STARTSUBASSIGN_N  kL
106    VECSUBSET2        k
107    MATSUBSET2        k
108    VECSUBASSIGN2     k
109    MATSUBASSIGN2     k
110    STARTSUBSET2_N    kL
111    STARTSUBASSIGN2_N kL
112    SUBSET_N          kn
113    SUBSET2_N         kn
114    SUBASSIGN_N       kn
115    SUBASSIGN2_N      kn
116    LOG               k
117    LOGBASE           k
118    MATH1             kn
119    DOTCALL           kn
120    COLON             k
121    SEQALONG          k
122    SEQLEN            k
123    BASEGUARD         kL
124    INCLNK            -
125    DECLNK            -
126    DECLNK_N          n
127    INCLNKSTK         -
128    DECLNKSTK         -
")

# Operand kinds of every opcode as character vectors, indexed by opcode + 1.
opcode_operands <- lapply(opcode_table$operands, function(s)
  if (identical(s, "-")) character() else strsplit(s, "")[[1L]])
