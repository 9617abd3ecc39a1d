# The observations and inputs as the engine takes them: one double matrix
# each, a row per time point, with the time stamps kept apart.

# A matrix of the object without its ts attributes.
bare <- function(m) {
  m <- unclass(m)
  attr(m, "tsp") <- NULL
  m
}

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

# Observations: vector (one series), nt x ny matrix, data frame or ts/mts.
# Returns list(y = nt x ny double matrix with NaN turned into NA, tsp).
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

# Future values given with column names are matched to the fit's columns
# `names` by name (columns beyond them are not used); without names, by
# position (also when some are unnamed).
match_columns <- function(new, names, fun, arg) {
  given <- colnames(new)
  if (is.null(given) || !all(nzchar(given)) || is.null(names)) return(new)
  lacking <- setdiff(names, given)
  if (length(lacking)) {
    arg_error(fun, arg, sprintf(
      "has named columns (%s) but lacks %s of the fit (%s): name them as in the fit, or drop the names to match by position",
      paste(given, collapse = ", "), paste0("`", lacking, "`", collapse = ", "),
      paste(names, collapse = ", ")))
  }
  new[, match(names, given), drop = FALSE]
}

# The time points of n.ahead forecasts after a filtered time series (NULL
# for a plain series), for matching future inputs by time.
forecast_times <- function(tsp, h) {
  if (is.null(tsp)) return(NULL)
  structure(c(tsp[2L] + 1 / tsp[3L], tsp[2L] + h / tsp[3L], tsp[3L]),
            of = sprintf("of the n.ahead = %d forecasts", h))
}
