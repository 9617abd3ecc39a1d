# Argument checks of the R interface.
#
# Every user-facing function checks its arguments here before anything is
# handed to compiled code. A rejected argument raises a condition of class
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

check_count <- function(n, fun, arg, min = 1) {
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n != round(n) ||
      n < min || n > .Machine$integer.max) {
    arg_error(fun, arg, sprintf("must be a whole number of at least %d; got %s",
                                min, describe(n)))
  }
  as.integer(n)
}

check_model <- function(model, fun) {
  if (!inherits(model, "ms_model")) {
    arg_error(fun, "model", sprintf(
      "must be a model built by ms_model(); got %s", describe(model)))
  }
  check_model_values(model, fun)
}

# Arguments caught by ... that the function does not take are errors,
# named.
refuse_dots <- function(fun, dot_names, n, args) {
  if (n == 0L) return(invisible())
  extra <- if (is.null(dot_names) || !nzchar(dot_names[1L])) "..." else dot_names[1L]
  arg_error(fun, extra, sprintf("is not an argument of %s() (arguments: %s)",
                                fun, args))
}

# Observations: vector (one series), nt x ny matrix, data frame or ts/mts.
# Returns list(y = nt x ny double matrix with NaN turned into NA, tsp).
# Observations must be finite or missing; names the first infinite one's time
# point (rows are time points when y is a matrix).
check_no_infinite <- function(y, fun, arg) {
  inf <- which(is.infinite(y))
  if (length(inf)) {
    t <- if (is.matrix(y)) row(y)[inf[1L]] else inf[1L]
    arg_error(fun, arg, sprintf(
      "contains an infinite value (time point %d); use NA for a missing observation", t))
  }
}

# A data frame of numeric columns as a matrix; an empty one is refused as
# such (as.matrix would make it a logical matrix).
frame_matrix <- function(df, fun, arg) {
  if (nrow(df) == 0L || ncol(df) == 0L) {
    arg_error(fun, arg, sprintf(
      "must hold at least one time point and one column; got %s",
      describe(df)))
  }
  ok <- vapply(df, function(col) is.numeric(col) && !is.factor(col),
               logical(1))
  if (!all(ok)) {
    arg_error(fun, arg, sprintf(
      "must have numeric columns only; column \"%s\" is %s",
      names(df)[which(!ok)[1L]], describe(df[[which(!ok)[1L]]])))
  }
  as.matrix(df)
}

as_observations <- function(y, ny, fun, arg = "y", name = "y") {
  tsp <- if (stats::is.ts(y)) stats::tsp(y) else NULL
  # one plain series, the common case: checked and shaped in one pass
  if (ny == 1L && is.double(y) && is.null(dim(y)) && length(y) > 0L &&
      (is.null(attributes(y)) || (!is.null(tsp) && length(attributes(y)) == 2L))) {
    check_no_infinite(y, fun, arg)
    if (anyNA(y)) y[is.nan(y)] <- NA_real_
    return(list(y = matrix(y, ncol = 1L, dimnames = list(NULL, name)), tsp = tsp))
  }
  if (is.data.frame(y)) y <- frame_matrix(y, fun, arg)
  if (!is.numeric(y) || is.factor(y) || is.list(y) || length(dim(y)) > 2L) {
    arg_error(fun, arg, sprintf(
      "must be a numeric vector, an nt x ny matrix (time in rows) or a ts; got %s",
      describe(y)))
  }
  if (is.null(dim(y))) {
    y <- matrix(as.double(y), ncol = 1L)
  } else {
    y <- unclass(y)
    attr(y, "tsp") <- NULL
    nms <- colnames(y)
    y <- matrix(as.double(y), nrow(y), ncol(y), dimnames = list(NULL, nms))
  }
  if (nrow(y) == 0L) {
    arg_error(fun, arg, "must hold at least one time point; got none")
  }
  if (ncol(y) != ny) {
    msg <- sprintf(
      "must have ny = %d column%s (one per observed variable: the rows of R, W and B); got %s",
      ny, if (ny == 1L) "" else "s", describe(y))
    if (ncol(y) == 1L) msg <- paste0(msg, " (a vector is one series)")
    if (nrow(y) == ny && ncol(y) != ny) {
      msg <- paste0(msg, ". It looks transposed: time must run down the rows")
    }
    arg_error(fun, arg, msg)
  }
  check_no_infinite(y, fun, arg)
  y[is.nan(y)] <- NA_real_
  if (is.null(colnames(y))) {
    colnames(y) <- if (ny == 1L) name else paste0("y", seq_len(ny))
  }
  list(y = y, tsp = tsp)
}

# Inputs that are a time series, for observations that are one, are read by
# time: x is cut to the time points of y (window), and must cover them at
# the same frequency. tsp is that of y (NULL when y is not a time series),
# or of other time points named by its attribute "of". A model without
# inputs (nx = 0) leaves x to as_inputs, which says it must be NULL.
align_inputs <- function(x, tsp, fun, arg = "x", nx = 1L) {
  if (is.null(tsp) || !stats::is.ts(x) || nx == 0L) return(x)
  xtsp <- stats::tsp(x)
  of <- attr(tsp, "of")
  if (is.null(of)) of <- "of `y`"
  eps <- getOption("ts.eps")
  span <- function(t) sprintf("from %s to %s (frequency %s)",
                              fmt_num(t[1L]), fmt_num(t[2L]), fmt_num(t[3L]))
  if (abs(xtsp[3L] - tsp[3L]) > eps ||
      xtsp[1L] > tsp[1L] + eps / tsp[3L] || xtsp[2L] < tsp[2L] - eps / tsp[3L]) {
    arg_error(fun, arg, sprintf(
      "is a time series %s, which does not cover the time points %s, %s: inputs are matched to observations by time",
      span(xtsp), of, span(tsp)))
  }
  stats::window(x, start = tsp[1L], end = tsp[2L])
}

# Exogenous inputs: NULL (nx = 0), a vector (nx = 1) or an nt x nx matrix.
as_inputs <- function(x, nt, nx, fun, arg = "x", nt_from = "`y`") {
  if (is.null(x)) {
    if (nx > 0L) {
      arg_error(fun, arg, sprintf(
        "is needed: the model has nx = %d input%s (the columns of B), so give x as a %d x %d matrix%s; got NULL",
        nx, if (nx == 1L) "" else "s", nt, nx,
        if (nx == 1L) " or a vector of that length" else ""))
    }
    return(NULL)
  }
  if (nx == 0L) {
    arg_error(fun, arg, sprintf(
      "must be NULL: the model has no inputs (nx = 0, B not given); got %s",
      describe(x)))
  }
  if (is.data.frame(x)) x <- frame_matrix(x, fun, arg)
  if (!is.numeric(x) || is.factor(x) || is.list(x) || length(dim(x)) > 2L) {
    arg_error(fun, arg, sprintf(
      "must be a numeric vector or an nt x nx matrix (time in rows); got %s",
      describe(x)))
  }
  nms <- colnames(x)
  if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
  x <- matrix(as.double(x), nrow(x), ncol(x))
  if (nrow(x) != nt || ncol(x) != nx) {
    msg <- sprintf(
      "must be a %d x %d matrix (nt = %d time points, from %s; nx = %d input%s, the columns of B)%s; got %s",
      nt, nx, nt, nt_from, nx, if (nx == 1L) "" else "s", if (nx == 1L) " or a vector of that length" else "",
      describe(x))
    arg_error(fun, arg, msg)
  }
  check_finite(x, fun, arg)
  colnames(x) <- if (!is.null(nms) && length(nms) == nx) nms
                 else if (nx == 1L) "x" else paste0("x", seq_len(nx))
  x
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
