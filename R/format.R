# Values as the messages and the printed results write them.

# A short description of what the user passed, for error messages.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.data.frame(x)) {
    return(sprintf("a data frame with %d rows and %d columns",
                   nrow(x), ncol(x)))
  }
  # a classed vector (Date, difftime, POSIXct, ...) is named by its class,
  # not by the type it is stored in
  classed <- is.object(x) && !inherits(x, c("ts", "matrix", "array", "AsIs"))
  type <- if (is.factor(x)) "factor"
          else if (classed) class(x)[1L]
          else if (is.list(x)) "list"
          else if (is.numeric(x)) "numeric"
          else typeof(x)
  d <- dim(x)
  if (length(d) == 2L) {
    return(sprintf("a %d x %d %s matrix", d[1L], d[2L], type))
  }
  if (length(d) > 2L) {
    return(sprintf("a %s %s array", paste(d, collapse = " x "), type))
  }
  if (is.list(x)) {
    if (classed) return(sprintf("an object of class \"%s\"", type))
    return(sprintf("a list of length %d", length(x)))
  }
  if (length(x) == 1L) {
    if (is.numeric(x)) return(sprintf("the number %s", format(x)))
    return(sprintf("%s %s value", article(type), type))
  }
  sprintf("%s %s vector of length %d", article(type), type, length(x))
}

article <- function(word) if (grepl("^[aeiouAEIOU]", word)) "an" else "a"

# Seven significant digits, each number on its own (signif() misrounds
# numbers near the smallest doubles).
fmt_num <- function(x) {
  paste(vapply(x, format, character(1), digits = 7L), collapse = ", ")
}

fmt_bytes <- function(b) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")
  k <- min(max(0, floor(log(b, 1000))), length(units) - 1L)
  sprintf("%s %s", format(signif(b / 1000^k, 3L)), units[k + 1L])
}
