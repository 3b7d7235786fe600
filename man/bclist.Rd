\name{bclist}
\alias{bclist}
\alias{print.tavik_listing}
\title{List and Check Byte Code}
\description{
  Decodes a byte-code object into a readable listing, checking its
  structure on the way.
}
\usage{
bclist(x)
\method{print}{tavik_listing}(x, \dots)
}
\arguments{
  \item{x}{a byte-code object, or a closure whose body is one; for
    \code{print}, a listing.}
  \item{\dots}{ignored.}
}
\details{
  Positions count the words of the engine's code vector from 0, where word
  0 is the byte-code version: the first instruction is at position 1.
  Label operands are written as \code{@position}, constant operands as
  their 0-based index into the constant pool, and counts as plain numbers.

  Each opcode must be one of the engine's, each instruction must have all
  its operands, constant operands must lie inside the pool, and labels
  (including the jump tables of \code{SWITCH}) must point at the start of
  an instruction. A violation is an error that names the position. Code
  objects held in the pool (promises and the bodies of inline functions)
  are decoded and checked too.
}
\value{
  An object of class \code{"tavik_listing"}: a list with \code{code} (one
  string per instruction, such as \code{"GETVAR 1"} or
  \code{"BRIFNOT 4 @12"}), \code{pos} (the position of each instruction),
  \code{consts} (the constant pool), \code{version} (the byte-code version)
  and \code{nested} (listings of nested code, named by pool index).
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
}
\keyword{programming}
