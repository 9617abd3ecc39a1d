# System arrays that change over time. ms_model() takes any of c, H, G, K,
# W, B and R with a time dimension: an r x s x nm x nt array (nm = 1 for
# one shared by the regimes) or a list of r x s x nt arrays, one per regime
# (c as ne x 1 x ...). The model stores such an array with time last, in
# the layout the compiled entries read slice by slice: c ne x nm x nt, the
# others r x s x nm x nt.

system_arrays <- c("c", "H", "G", "K", "W", "B", "R")

# x given with a time dimension: list(first, all, nt), `first` time point
# 1's value in the form ms_model() checks (r x s, or r x s x nm per
# regime), `all` r x s x nm x nt; NULL when x has no time dimension.
time_array <- function(x, nm, fun, arg, regimes) {
  per_regime <- is.list(x) && !is.data.frame(x) && length(x) > 0L &&
    all(vapply(x, function(e) is.numeric(e) && length(dim(e)) == 3L, NA))
  if (!per_regime && !(is.numeric(x) && length(dim(x)) == 4L)) return(NULL)
  if (per_regime) {
    d <- dim(x[[1L]])
    if (length(x) != nm) {
      arg_error(fun, arg, sprintf(
        "with a time dimension must be a list of %d arrays (one per regime, r x s x nt each); got a list of length %d",
        nm, length(x)))
    }
    for (m in seq_len(nm)) {
      if (!identical(dim(x[[m]]), d)) {
        arg_error(fun, arg, sprintf(
          "with a time dimension must have arrays of one shape for every regime (%s, from regime 1); got %s",
          paste(d, collapse = " x "), describe(x[[m]])), regime_label(m, regimes))
      }
    }
    all <- array(0, c(d[1:2], nm, d[3L]))
    for (m in seq_len(nm)) all[, , m, ] <- x[[m]]
    k <- nm
  } else {
    d <- dim(x)
    k <- d[3L]
    if (k != 1L && k != nm) {
      arg_error(fun, arg, sprintf(
        "with a time dimension must be r x s x nm x nt with nm = 1 (shared by the regimes) or nm = %d (from `p`); got an array of dimensions %s",
        nm, paste(d, collapse = " x ")))
    }
    all <- if (k == nm) x else x[, , rep(1L, nm), , drop = FALSE]
    d <- d[-3L]
  }
  if (d[3L] < 1L) arg_error(fun, arg, "has a time dimension of 0 time points")
  check_finite(all, fun, arg)
  storage.mode(all) <- "double"
  dim(all) <- c(d[1:2], nm, d[3L])
  first <- if (k == 1L) matrix(all[, , 1L, 1L], d[1L], d[2L])
           else array(all[, , , 1L], c(d[1:2], nm))
  if (arg == "c") {
    if (d[2L] != 1L) {
      arg_error(fun, arg, sprintf(
        "with a time dimension must be ne x 1 x nm x nt; got %s x %s columns",
        d[1L], d[2L]))
    }
    first <- if (k == 1L) as.vector(first) else matrix(first, d[1L], nm)
  }
  list(first = first, all = all, nt = d[3L])
}

# The model's arrays with a time dimension replaced by all their time
# points, each checked against the dimensions of the first; the number of
# time points, which they share.
add_time_points <- function(model, timed, fun) {
  if (!length(timed)) return(model)
  nts <- vapply(timed, function(a) a$nt, integer(1))
  if (any(nts != nts[1L])) {
    arg_error(fun, names(timed)[which(nts != nts[1L])[1L]], sprintf(
      "must have as many time points as `%s` (%d); got %d",
      names(timed)[1L], nts[1L], nts[nts != nts[1L]][1L]))
  }
  nt <- nts[[1L]]
  p <- model$p
  if (length(dim(p)) == 3L && dim(p)[3L] != nt) {
    arg_error(fun, "p", sprintf(
      "has %d transition matrices but the system arrays %d time points; give one matrix or one per time point",
      dim(p)[3L], nt))
  }
  d <- model$dims
  nm <- d[["nm"]]
  for (nme in names(timed)) {
    a <- timed[[nme]]$all
    if (nme %in% c("K", "R")) {
      n <- dim(a)[1L]
      for (t in seq_len(nt)[-1L]) for (m in seq_len(nm)) {
        check_covariance(matrix(a[, , m, t], n, n), fun, sprintf("%s[, , , %d]", nme, t),
                         if (!model$shared[[nme]]) regime_label(m, model$regimes))
      }
    }
    model[[nme]] <- if (nme == "c") array(a, c(d[["ne"]], nm, nt)) else a
  }
  model$varying <- names(timed)
  model
}

# Time points of the model's system arrays: 1 when none changes over time.
array_time_points <- function(model) {
  for (nme in model$varying) {
    a <- model[[nme]]
    return(dim(a)[length(dim(a))])
  }
  1L
}

# The system arrays of time point t (all, when they do not change).
model_at <- function(model, t) {
  for (nme in model$varying) {
    a <- model[[nme]]
    d <- dim(a)
    r <- length(d)
    model[[nme]] <- if (r == 3L) matrix(a[, , t], d[1L], d[2L])
                    else array(a[, , , t], d[1:3])
  }
  model$varying <- NULL
  model
}

# Time points h of a forecast or a simulation: the system arrays that
# change over time given for them as `newarrays`, a list with an element
# for each such array in the model's time-varying form (r x s x nm x h, or
# c ne x nm x h). A model whose arrays are constant needs none.
future_model <- function(model, newarrays, h, fun) {
  if (!length(model$varying)) {
    if (!is.null(newarrays)) {
      arg_error(fun, "newarrays", "is for models whose system arrays change over time; this model's do not")
    }
    return(model)
  }
  if (is.null(newarrays) || !is.list(newarrays) ||
      !all(model$varying %in% names(newarrays))) {
    arg_error(fun, "newarrays", sprintf(
      "must give the future values of the model's time-varying system arrays (%s) for the %d time points ahead, as list(%s); got %s",
      paste(model$varying, collapse = ", "), h,
      paste0(model$varying, " = ...", collapse = ", "), describe(newarrays)))
  }
  for (nme in model$varying) {
    a <- newarrays[[nme]]
    want <- dim(model[[nme]])
    want[length(want)] <- h
    if (!is.numeric(a) || length(a) != prod(want) || !all(is.finite(a))) {
      arg_error(fun, "newarrays", sprintf(
        "element %s must be %d finite numbers (%s); got %s", nme, prod(want),
        paste(want, collapse = " x "), describe(a)))
    }
    model[[nme]] <- array(as.double(a), want)
  }
  model
}
