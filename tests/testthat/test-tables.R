# The R code keeps its own copies of tables the library holds: the opcode
# layouts (for listings), the note kinds and the option keys and defaults
# (for the user-level functions). Each copy must match the library's.

library_tables <- function() .Call(tavik:::C_library_tables)

test_that("the listing's opcode table is the library's: numbers, names, operand kinds", {
  c_tab <- library_tables()$opcodes
  r_tab <- tavik:::opcode_table
  expect_identical(r_tab$opcode, seq_along(c_tab$name) - 1L)
  expect_identical(r_tab$name, c_tab$name)
  # A jump table operand is a pool index to the listing; "" is no operands.
  c_kinds <- chartr("t", "k", c_tab$operands)
  c_kinds[!nzchar(c_kinds)] <- "-"
  expect_identical(r_tab$operands, c_kinds)
  expect_identical(c_tab$operands[c_tab$name == "SWITCH"], "kktt")
  expect_true(all(grepl("^[kLnt]*$", c_tab$operands)))
})

test_that("note kinds and option defaults are the library's", {
  tabs <- library_tables()
  # compile_error and missing_package are the R functions' own kinds
  expect_identical(setdiff(tavik:::note_kinds, tavik:::r_note_kinds), tabs$note_kinds)
  expect_identical(tavik:::option_keys, names(tabs$options))
  expect_identical(tavik:::option_defaults, tabs$options)
})
