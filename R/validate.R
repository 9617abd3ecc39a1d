# Checks of a model's values: per-regime matrices, covariances, transition
# matrices and probabilities, with messages naming the regime.

# Label of regime m for messages: its number and, if it has one, its name.
regime_label <- function(m, regimes) {
  if (is.null(regimes) || regimes[m] %in% c(as.character(m), paste0("regime", m))) {
    return(as.character(m))
  }
  sprintf("%d, \"%s\"", m, regimes[m])
}

# Numeric, finite, at most two dimensions: one regime's value of a model
# matrix. A number becomes a 1 x 1 matrix and a vector a column.
as_model_matrix <- function(x, fun, arg, regime = NULL) {
  if (is.logical(x) && length(x) > 0L && all(is.na(x))) {
    arg_error(fun, arg, "must hold finite numbers; it is NA", regime)
  }
  if (!is.numeric(x) || is.factor(x) || is.data.frame(x)) {
    arg_error(fun, arg, sprintf("must be a number, numeric vector or numeric matrix; got %s",
                                describe(x)), regime)
  }
  if (length(dim(x)) > 2L) {
    arg_error(fun, arg, sprintf("must be a matrix; got %s", describe(x)),
              regime)
  }
  if (length(x) == 0L) {
    arg_error(fun, arg, sprintf("must not be empty; got %s", describe(x)),
              regime)
  }
  check_finite(x, fun, arg, regime)
  if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
  storage.mode(x) <- "double"
  dimnames(x) <- NULL
  x
}

# Split a model argument into one matrix per regime.
#
# x may be one value shared by all regimes, a list with one value per regime,
# or an array whose last dimension is the regime (three dimensions for a
# matrix; for a vector argument such as c, a matrix whose columns are the
# regimes). Returns list(slices = <nm matrices>, shared = TRUE/FALSE).
regime_slices <- function(x, nm, fun, arg, regimes, vector = FALSE) {
  per_regime <- "one value per regime: a list of length %d or an array whose last dimension is %d"
  if (is.list(x) && !is.data.frame(x)) {
    if (length(x) == 1L) {
      m <- as_model_matrix(x[[1L]], fun, arg)
      return(list(slices = rep(list(m), nm), shared = TRUE))
    }
    if (length(x) != nm) {
      arg_error(fun, arg, sprintf(
        "must be shared by all regimes or given as %s; got a list of length %d (the model has nm = %d regimes, from `p`)",
        sprintf(per_regime, nm, nm), length(x), nm))
    }
    slices <- lapply(seq_len(nm), function(m) {
      as_model_matrix(x[[m]], fun, arg, regime_label(m, regimes))
    })
    return(list(slices = slices, shared = FALSE))
  }
  d <- dim(x)
  split_last <- !is.null(d) && (length(d) == 3L || (vector && length(d) == 2L))
  if (!is.null(d) && length(d) > 3L) {
    arg_error(fun, arg, sprintf("must be a matrix or %s; got %s",
                                sprintf(per_regime, nm, nm), describe(x)))
  }
  if (split_last) {
    k <- d[length(d)]
    if (vector && length(d) == 2L && k == 1L) {
      m <- as_model_matrix(x, fun, arg)
      return(list(slices = rep(list(m), nm), shared = TRUE))
    }
    if (k != nm && k != 1L) {
      arg_error(fun, arg, sprintf(
        "has %d as its last dimension, which is read as the regime, but the model has nm = %d regimes (from `p`); got %s",
        k, nm, describe(x)))
    }
    if (!is.numeric(x)) as_model_matrix(x, fun, arg)
    slices <- lapply(seq_len(k), function(m) {
      s <- if (length(d) == 3L) x[, , m, drop = FALSE] else x[, m]
      if (length(d) == 3L) dim(s) <- d[1:2]
      as_model_matrix(s, fun, arg, if (k > 1L) regime_label(m, regimes))
    })
    if (k == 1L) return(list(slices = rep(slices, nm), shared = TRUE))
    return(list(slices = slices, shared = nm == 1L))
  }
  m <- as_model_matrix(x, fun, arg)
  list(slices = rep(list(m), nm), shared = TRUE)
}

# Covariance check: symmetric (up to rounding) and positive semi-definite.
# Tolerances are relative to the largest element: the check runs on
# m / max|m|, whose elements lie in [-1, 1] whatever the scale (no overflow
# near the largest double, no blindness below 1); a zero matrix passes.
check_covariance <- function(m, fun, arg, regime = NULL) {
  scale <- max(abs(m))
  if (scale == 0) return(invisible(m))
  s <- m / scale
  asym <- abs(s - t(s))
  if (any(asym > 1e-10)) {
    k <- which(asym == max(asym), arr.ind = TRUE)[1L, ]
    arg_error(fun, arg, sprintf(
      "must be a symmetric covariance matrix; element [%d, %d] is %s but [%d, %d] is %s",
      k[1L], k[2L], fmt_num(m[k[1L], k[2L]]),
      k[2L], k[1L], fmt_num(m[k[2L], k[1L]])), regime)
  }
  ev <- if (length(s) == 1L) s else
    eigen(s / 2 + t(s) / 2, symmetric = TRUE, only.values = TRUE)$values
  if (min(ev) < -1e-8) {
    low <- min(ev) * scale
    shown <- if (is.finite(low)) fmt_num(low)
             else sprintf("%s times its largest element", fmt_num(min(ev)))
    arg_error(fun, arg, sprintf(
      "must be a positive semi-definite covariance matrix; its smallest eigenvalue is %s",
      shown), regime)
  }
  invisible(m)
}

# Transition matrix p[to, from]: square, probabilities, columns summing to 1.
check_transition <- function(p, fun, arg = "p") {
  if (is.null(p)) {
    arg_error(fun, arg, "is required: the nm x nm transition matrix p[to, from]; got NULL")
  }
  if (!is.numeric(p) || is.data.frame(p) || length(dim(p)) > 2L ||
      (is.null(dim(p)) && length(p) != 1L)) {
    arg_error(fun, arg, sprintf(
      "must be a square numeric matrix of transition probabilities p[to, from]; got %s",
      describe(p)))
  }
  check_finite(p, fun, arg)
  if (is.null(dim(p))) p <- matrix(p, 1L, 1L)
  if (nrow(p) == 0L) {
    arg_error(fun, arg, sprintf(
      "must have at least one regime (an nm x nm matrix with nm >= 1); got %s",
      describe(p)))
  }
  if (nrow(p) != ncol(p)) {
    arg_error(fun, arg, sprintf(
      "must be a square nm x nm matrix of transition probabilities p[to, from]; got %s",
      describe(p)))
  }
  storage.mode(p) <- "double"
  if (any(p < 0 | p > 1)) {
    k <- which(p < 0 | p > 1, arr.ind = TRUE)[1L, ]
    arg_error(fun, arg, sprintf(
      "must hold probabilities in [0, 1]; p[%d, %d] is %s",
      k[1L], k[2L], fmt_num(p[k[1L], k[2L]])))
  }
  tol <- 1e-8
  cs <- colSums(p)
  if (any(abs(cs - 1) > tol)) {
    # digits enough to show how far each sum is from 1
    digits <- pmin(17L, pmax(7L, ceiling(-log10(abs(cs - 1))) + 2L))
    msg <- sprintf(
      "must have columns that sum to 1 (p[to, from] is the probability of moving from regime `from` to regime `to`); its column sums are %s",
      paste(mapply(format, cs, digits = digits), collapse = ", "))
    if (all(abs(rowSums(p) - 1) <= tol)) {
      msg <- paste0(msg, ". Its rows sum to 1, so it looks transposed: pass t(p)")
    } else if (all(cs > 0)) {
      msg <- paste0(msg, ". To rescale its columns: sweep(p, 2, colSums(p), \"/\")")
    }
    arg_error(fun, arg, msg)
  }
  p
}

check_probabilities <- function(prob, nm, fun, arg) {
  if (!is.numeric(prob) || is.factor(prob) || length(prob) != nm ||
      length(dim(prob)) > 2L ||
      (length(dim(prob)) == 2L && min(dim(prob)) != 1L)) {
    arg_error(fun, arg, sprintf(
      "must be a numeric vector of %d regime probabilities; got %s",
      nm, describe(prob)))
  }
  check_finite(prob, fun, arg)
  prob <- as.double(prob)
  if (any(prob < 0 | prob > 1)) {
    arg_error(fun, arg, sprintf("must hold probabilities in [0, 1]; got %s",
                                fmt_num(prob)))
  }
  if (abs(sum(prob) - 1) > 1e-8) {
    arg_error(fun, arg, sprintf("must sum to 1; its sum is %s",
                                fmt_num(sum(prob))))
  }
  prob
}

check_trace <- function(trace, fun) {
  if (!is.numeric(trace) || length(trace) != 1L || !is.finite(trace) ||
      trace != round(trace) || abs(trace) > .Machine$integer.max) {
    arg_error(fun, "trace", sprintf(
      "must be a single whole number (0: silent; n > 0: trace the first n time points; n < 0: input and end reports only); got %s",
      describe(trace)))
  }
  as.integer(trace)
}
