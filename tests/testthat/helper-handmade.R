# Hand-made code objects: instruction words and a pool, for the tests of
# the listing helper and the stream reader.

bc_version <- function() .Internal(bcVersion())

# A code object from instruction words (the version word is added) and a pool.
mk_code <- function(words, consts) {
  .Internal(mkCode(c(bc_version(), as.integer(words)), consts))
}

# Decode a raw code vector (version added) without going through mkCode,
# which refuses some faults itself.
decode_words <- function(words, consts) {
  tavik:::decode_code(c(bc_version(), as.integer(words)), consts)
}
