# Small builders for byte-code fixtures and listing expectations.

bc_version <- function() .Internal(bcVersion())

# A code object from instruction words (the version word is added) and a pool.
mk_code <- function(words, consts) {
  .Internal(mkCode(c(bc_version(), as.integer(words)), consts))
}

# The instruction strings of a listing (or of the listing of a function).
listing_code <- function(x) {
  if (!inherits(x, "tavik_listing"))
    x <- bclist(x)
  x$code
}

# Decode a raw code vector (version added) without going through mkCode,
# which refuses some faults itself.
decode_words <- function(words, consts) {
  tavik:::decode_code(c(bc_version(), as.integer(words)), consts)
}
