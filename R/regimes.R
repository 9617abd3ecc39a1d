# The user's regimes behind a model's own. A model whose regimes are
# composites of base regimes (ms_ar: the composite (S[t], ..., S[t-q+1]) of
# the base regime S[t] and its lags) says so in two fields:
#
#   model$base            a factor of length nm: the base regime of each of
#                         the model's regimes; its levels name the base
#                         regimes. NULL: the model's regimes are the user's.
#   model$pair_dependent  TRUE when the density of y[t] depends on the pair
#                         of regimes (t-1, t) beyond the state and the
#                         filter is exact (ms_ar), so that the smoother's
#                         pair step is exact; FALSE or NULL: Kim's step.
#
# Results report base-regime probabilities, P(S = b) = sum of the
# probabilities of the composites of b, and keep the composite ones for a
# request (composite = TRUE).

smoothing_methods <- c("kim", "pair")

# The backward step of the smoother: the one asked for, or the model's.
smoothing_method <- function(method, model) {
  if (is.null(method)) {
    return(if (isTRUE(model$pair_dependent)) "pair" else "kim")
  }
  if (!is.character(method) || length(method) != 1L ||
      !method %in% smoothing_methods) {
    arg_error("ms_smooth", "method", sprintf(
      "must be NULL (the model's choice), %s; got %s",
      paste0("\"", smoothing_methods, "\"", collapse = " or "),
      describe(method)))
  }
  method
}

no_more_arguments <- function(fun, dots, args) {
  if (length(dots) == 0L) return(invisible(TRUE))
  extra <- names(dots)
  extra <- if (is.null(extra) || !nzchar(extra[1L])) "..." else extra[1L]
  arg_error(fun, extra, sprintf("is not an argument of %s() (arguments: %s)",
                                fun, args))
}

# The base-regime map of a model: list(names = base regime names, of =
# base regime number of each model regime), or NULL without one.
base_map <- function(model, fun = "ms_filter") {
  b <- model$base
  if (is.null(b)) return(NULL)
  nm <- model$dims[["nm"]]
  if (!is.factor(b) || length(b) != nm || anyNA(b) ||
      !all(seq_along(levels(b)) %in% as.integer(b))) {
    arg_error(fun, "model", sprintf(
      "has a field `base` that is not a factor of %d base regimes, one per regime of the model, every level used; got %s",
      nm, describe(b)))
  }
  list(names = levels(b), of = as.integer(b))
}

# The time x nm matrix m summed into its base regimes (time x k), keeping
# ts attributes.
to_base <- function(m, map) {
  if (is.null(map) || is.null(m)) return(m)
  tsp <- stats::tsp(m)
  x <- unclass(m)
  attr(x, "tsp") <- NULL
  x <- matrix(x, ncol = length(map$of))
  out <- matrix(0, nrow(x), length(map$names),
                dimnames = list(NULL, map$names))
  for (j in seq_along(map$of)) {
    b <- map$of[j]
    out[, b] <- out[, b] + x[, j]
  }
  if (is.null(tsp)) out else stats::ts(out, start = tsp[1L], frequency = tsp[3L])
}

# A vector of nm regime probabilities summed into the base regimes.
vector_to_base <- function(v, map) {
  if (is.null(map)) return(v)
  stats::setNames(drop(to_base(matrix(v, 1L), map)), map$names)
}

# Joint probabilities [from, to, time] of nm x nm x nt summed into k x k x nt.
joint_to_base <- function(joint, map) {
  if (is.null(map)) return(joint)
  k <- length(map$names)
  nt <- dim(joint)[3L]
  out <- array(0, c(k, k, nt),
               list(from = map$names, to = map$names, time = NULL))
  for (j in seq_along(map$of)) for (i in seq_along(map$of)) {
    a <- map$of[i]; b <- map$of[j]
    out[a, b, ] <- out[a, b, ] + joint[i, j, ]
  }
  out
}

# Per-regime values [time, ., regime] mixed within each base regime with
# the weights prob (time x nm): E(value | base regime b).
mix_to_base <- function(values, prob, map) {
  if (is.null(map)) return(values)
  d <- dim(values)
  w <- matrix(unclass(prob), d[1L])
  pb <- bare(to_base(w, map))
  out <- array(0, c(d[1L], d[2L], length(map$names)),
               list(NULL, dimnames(values)[[2L]], map$names))
  for (j in seq_along(map$of)) {
    b <- map$of[j]
    share <- ifelse(pb[, b] > 0, w[, j] / pb[, b], 0)
    out[, , b] <- out[, , b] + share * values[, , j]
  }
  out
}

# Transition probabilities between base regimes, p[to, from]: the move out
# of base regime a weighed over its composites with the chain's ergodic
# distribution (for ms_ar every composite of a moves alike, so this is the
# base chain's own p). NULL when the chain has no ergodic distribution.
base_transitions <- function(p, map) {
  k <- length(map$names)
  pi <- ergodic_or_null(p)
  if (is.null(pi)) return(NULL)
  out <- matrix(0, k, k, dimnames = list(to = map$names, from = map$names))
  for (i in seq_along(map$of)) for (j in seq_along(map$of)) {
    out[map$of[j], map$of[i]] <- out[map$of[j], map$of[i]] + pi[i] * p[j, i]
  }
  mass <- vapply(seq_len(k), function(a) sum(pi[map$of == a]), double(1))
  sweep(out, 2L, mass, "/")
}
