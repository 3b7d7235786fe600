\name{bclist}
\alias{bclist}
\alias{print.tavik_listing}
\alias{format.tavik_listing}
\title{List and Check Byte Code}
\description{
  Decodes a byte-code object into a readable listing, checking its
  structure on the way.
}
\usage{
bclist(x, width = 40L)
\method{print}{tavik_listing}(x, width = attr(x, "width"), \dots)
\method{format}{tavik_listing}(x, width = attr(x, "width"), \dots)
}
\arguments{
  \item{x}{a byte-code object, or a closure whose body is one; for
    \code{print} and \code{format}, a listing. A builtin or a special
    function is an error that says so: it is the engine's own code and has
    no byte code.}
  \item{width}{the width, in characters, of the view of each constant in
    the printed listing: a whole number of 10 or more, anything else being
    an error naming \code{width}. \code{bclist} keeps it with the listing
    for printing; a nested listing, which has none, is shown 40 wide.}
  \item{\dots}{ignored.}
}
\details{
  Positions count the words of the engine's code vector from 0, where word
  0 is the byte-code version: the first instruction is at position 1.
  Label operands are written as \code{@position}, constant operands as
  their 0-based index into the constant pool, and counts as plain numbers.
  In the printed listing, the jump tables of a \code{SWITCH} (its third
  and fourth constants) are shown as labels too.

  Each opcode must be one of the engine's, each instruction must have all
  its operands, constant operands must lie inside the pool, and labels
  (including the jump tables of \code{SWITCH}) must point at the start of
  an instruction. A violation is an error that names the position. Code
  objects held in the pool (promises and the bodies of inline functions)
  are decoded and checked too. Nested code is walked with a stack, so code
  nested thousands of levels deep is listed as well; listing and printing
  take time linear in the code.

  The printed listing has one line per instruction: its position, the
  source line (\code{L12}) when the code carries source references, the
  instruction, and a short view of its constants. The code that a
  \code{MAKEPROM} or \code{MAKECLOSURE} instruction makes is shown by its
  source expression and listed right below the instruction, indented;
  indentation stops at a depth of 16, where the headers give the depth.
  Code in the pool that no instruction makes is listed at the end. Long
  vectors and deep calls are shown by their first elements and levels.
}
\value{
  An object of class \code{"tavik_listing"}: a list with \code{code} (one
  string per instruction, such as \code{"GETVAR 1"} or
  \code{"BRIFNOT 4 @12"}), \code{pos} (the position of each instruction),
  \code{consts} (the constant pool), \code{version} (the byte-code version)
  and \code{nested} (listings of nested code, named by pool index).
  \code{format} gives the lines that \code{print} writes, as a character
  vector; \code{print} returns its argument, invisibly.
}
\examples{
f <- cmpfun(function(x) {
  s <- 0
  for (v in x) s <- s + v
  s
})
f(1:4)
lst <- bclist(f)
lst$code
lst

# width: how many characters of each constant are shown. At 10 the
# inner function and the calls are cut short; at 60 the function shows
# whole.
g <- cmpfun(function(x) vapply(x, function(v) paste("value", v, "of", length(x)), ""))
print(bclist(g, width = 10))
print(bclist(g), width = 60)

# The lines as a character vector.
head(format(lst), 3)
}
\keyword{programming}
