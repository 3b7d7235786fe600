summarise <- function(df, by) {
  groups <- split(df, df[[by]])
  for (g in names(groups)) total <<- total + nrow(groups[[g]])
  vapply(groups, function(x) mean(x$value, na.rm = TRUE), numeric(1))
}

check <- function(x) {
  if (anyNA(x)) break
  n <- length(x)
  stopifnot(is.numeric(x), finite = TRUE)
  rnorm(n = lenght(x), meen = 0)
}
