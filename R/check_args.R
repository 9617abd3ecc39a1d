# Argument checks of the R interface.
#
# Every user-facing function checks its arguments before anything is handed
# to compiled code. A rejected argument raises a condition of class
# "dravon_argument_error" whose message names the function, the argument,
# what was expected and what was given.

arg_error <- function(fun, arg, msg, regime = NULL) {
  what <- sprintf("`%s`", arg)
  if (!is.null(regime)) what <- sprintf("%s (regime %s)", what, regime)
  cond <- structure(
    class = c("dravon_argument_error", "error", "condition"),
    list(message = sprintf("%s(): %s %s", fun, what, msg), call = NULL)
  )
  stop(cond)
}

check_flag <- function(val, fun, arg) {
  if (!is.logical(val) || length(val) != 1L || is.na(val)) {
    arg_error(fun, arg, sprintf("must be TRUE or FALSE; got %s", describe(val)))
  }
  val
}

check_count <- function(n, fun, arg, min = 1) {
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n != round(n) ||
      n < min || n > .Machine$integer.max) {
    arg_error(fun, arg, sprintf("must be a whole number of at least %d; got %s",
                                min, describe(n)))
  }
  as.integer(n)
}

check_finite <- function(x, fun, arg, regime = NULL) {
  bad <- !is.finite(x)
  if (any(bad)) {
    k <- which(bad)[1L]
    kind <- if (is.nan(x[k])) "NaN" else if (is.na(x[k])) "NA" else "an infinite value"
    where <- if (length(x) > 1L) {
      if (length(dim(x)) == 2L) {
        sprintf(" at [%d, %d]", row(x)[k], col(x)[k])
      } else sprintf(" at element %d", k)
    } else ""
    arg_error(fun, arg, sprintf("must hold finite numbers; it contains %s%s",
                                kind, where), regime)
  }
  invisible(x)
}

did_you_mean <- function(x, choices) {
  if (!length(choices)) return("")
  d <- utils::adist(x, choices)[1L, ]
  if (min(d) > max(2L, nchar(x) %/% 3L)) return("")
  sprintf("; did you mean `%s`?", choices[which.min(d)])
}

# Arguments in `...` that the function does not take are an error naming
# the first of them (and the closest of `args`, when one is close); `of`
# names the function when a method needs more words.
refuse_dots <- function(fun, dots, args, of = sprintf("%s()", fun)) {
  if (!length(dots)) return(invisible())
  nms <- names(dots)
  bad <- if (is.null(nms) || !nzchar(nms[1L])) "..." else nms[1L]
  hint <- if (bad == "...") {
    sprintf("; got %d unnamed value%s", length(dots),
            if (length(dots) == 1L) "" else "s")
  } else did_you_mean(bad, args)
  arg_error(fun, bad, sprintf("is not an argument of %s (arguments: %s)%s",
                              of, paste(args, collapse = ", "), hint))
}

# burn: the number of first time points that are filtered but not summed
# into the log-likelihood, a whole number from 0 to nt.
check_burn <- function(burn, nt, fun) {
  if (!is.numeric(burn) || length(burn) != 1L || !is.finite(burn) ||
      burn != round(burn) || burn < 0 || burn > nt) {
    arg_error(fun, "burn", sprintf(
      "must be a whole number from 0 to the number of time points (%d): the first time points, filtered but not summed into the log-likelihood; got %s",
      as.integer(nt), describe(burn)))
  }
  as.integer(burn)
}
