# The README's code blocks, for the tests that run them as a user would.
# The README is in the source tree only (not in the built package), so
# these tests run from the source tree and are skipped elsewhere.

readme_path <- function() test_path("..", "..", "README.md")

# The fenced blocks of the README as character vectors of their lines,
# each with the section it is in ("## Use") and its fence's language.
readme_blocks <- function() {
  lines <- readLines(readme_path(), encoding = "UTF-8")
  fences <- grep("^```", lines)
  blocks <- list()
  for (k in seq(1L, length(fences) - 1L, by = 2L)) {
    from <- fences[[k]]
    to <- fences[[k + 1L]]
    heads <- grep("^## ", lines[seq_len(from)], value = TRUE)
    blocks[[length(blocks) + 1L]] <- structure(
      lines[seq_len(to - from - 1L) + from],
      section = if (length(heads)) heads[[length(heads)]] else "",
      language = sub("^```", "", lines[[from]]))
  }
  blocks
}

skip_without_readme <- function() {
  skip_if_not(file.exists(readme_path()), "the README is not beside the tests")
}
