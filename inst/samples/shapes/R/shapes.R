# Shapes are lists with a class: "circle" or "rect", then "shape".

circle <- function(r) structure(list(r = r), class = c("circle", "shape"))

rect <- function(w, h) structure(list(w = w, h = h), class = c("rect", "shape"))

area <- function(s) UseMethod("area")

area.circle <- function(s) pi * s$r^2

area.rect <- function(s) s$w * s$h

# The sum of the areas, in a loop: the kind of code byte code speeds up.
total_area <- function(shapes) {
  total <- 0
  for (s in shapes) total <- total + area(s)
  total
}

print.shape <- function(x, ...) {
  cat(class(x)[[1L]], "of area", format(area(x)), "\n")
  invisible(x)
}

# One line per shape. The misspelt `prnt` is left for cmpnotes() to find.
describe_all <- function(shapes) {
  n <- length(shapes)
  for (s in shapes) prnt(s)
  invisible(shapes)
}
