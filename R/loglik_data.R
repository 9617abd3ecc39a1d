# The data and starting values of the lean compiled entries (log-likelihood
# and gradient), in the shapes they read: a column per time point.

# The observations and inputs one column per time point, the dimensions of
# the compiled entry and the time stamps.
loglik_data <- function(model, y, x, fun) {
  d <- model$dims
  plain <- plain_data(d, y, x, fun)
  if (!is.null(plain)) {
    if (length(dim(model$p)) == 3L) check_transition_time(model, plain$dims[1L], fun)
    return(plain)
  }
  obs <- as_observations(y, d[["ny"]], fun)
  nt <- nrow(obs$y)
  x <- align_inputs(x, obs$tsp, fun, nx = d[["nx"]])
  x <- as_inputs(x, nt, d[["nx"]], fun)
  check_transition_time(model, nt, fun)
  # a single series or input needs no transpose
  list(dims = as.integer(c(nt, d[["nm"]], d[["ne"]], d[["ny"]], d[["nx"]])),
       yt = if (ncol(obs$y) == 1L) obs$y else t(obs$y),
       xt = if (d[["nx"]] == 0L) double(0) else if (ncol(x) == 1L) x else t(x),
       tsp = obs$tsp)
}

loglik_start <- function(init) {
  list(pr = as.double(init$prob), auc = as.double(init$state),
       Puc = as.double(init$cov))
}

# The common data of an optimiser's objective in one pass each, without
# copies: one plain double series (or a ts) and inputs that are NULL, a
# plain double vector (one input) or a plain double nt x nx matrix, all
# finite but y's missing values. NULL for anything else (and for values to
# report), which loglik_data then checks and shapes in full.
plain_data <- function(d, y, x, fun) {
  tsp <- if (stats::is.ts(y)) stats::tsp(y) else NULL
  if (!(d[["ny"]] == 1L && is.double(y) && is.null(dim(y)) && length(y) > 0L &&
        (is.null(attributes(y)) || (!is.null(tsp) && length(attributes(y)) == 2L))))
    return(NULL)
  nt <- length(y)
  nx <- d[["nx"]]
  xt <- if (nx == 0L) {
    if (!is.null(x)) return(NULL)
    double(0)
  } else if (is.double(x) && !stats::is.ts(x) && !is.object(x) &&
             (if (nx == 1L) length(x) == nt && (is.null(dim(x)) || NCOL(x) == 1L)
              else is.matrix(x) && nrow(x) == nt && ncol(x) == nx) &&
             is.finite(sum(x))) {
    if (nx == 1L) x else t(x)
  } else return(NULL)
  # a sum that is not finite: an infinite value (or an overflow) to find
  if (!is.finite(sum(y, na.rm = TRUE))) check_no_infinite(y, fun, "y")
  if (anyNA(y)) y[is.nan(y)] <- NA_real_
  list(dims = as.integer(c(nt, d[["nm"]], d[["ne"]], 1L, nx)), yt = y, xt = xt,
       tsp = tsp)
}

# The compiled entry's start for the usual init: NULL, or ms_init() with
# the regime probabilities (or none: the chain's ergodic ones), the states
# as an ne x nm matrix (or none: zeros) and the covariance one variance of a
# one-dimensional state, a zero ne x ne matrix or none (the default). NULL
# otherwise, and for anything to report, for resolve_init to do in full.
default_start <- function(init, model) {
  d <- model$dims
  ne <- d[["ne"]]; nm <- d[["nm"]]
  if (is.null(init)) init <- list()
  else if (!inherits(init, "ms_init") || isTRUE(init$stationary)) return(NULL)
  v <- init$cov
  plain <- function(x, dims) is.double(x) && identical(dim(x), dims) && all(is.finite(x))
  Puc <- if (is.null(v)) as.double(identity_cov(1e6, ne, nm))
         else if (ne == 1L && is.double(v) && length(v) == 1L && is.null(dim(v)) &&
                  isTRUE(v >= 0)) rep_len(v, nm)
         else if (plain(v, c(ne, ne)) && all(v == 0)) double(ne * ne * nm)
         else return(NULL)
  auc <- if (is.null(init$state)) double(ne * nm)
         else if (plain(init$state, c(ne, nm))) as.double(init$state)
         else return(NULL)
  prob <- init$prob
  if (is.null(prob)) {
    prob <- ergodic_or_null(first_transition(model$p))
    if (is.null(prob)) return(NULL)
  } else if (is.double(prob) && is.null(dim(prob))) {
    prob <- check_probabilities(prob, nm, "ms_loglik", "init$prob")
  } else return(NULL)
  list(pr = as.double(prob), auc = auc, Puc = Puc)
}

# An evaluator's model must have the dimensions of the one it was made for.
check_same_dims <- function(model, dims, fun) {
  if (!identical(model$dims, dims)) {
    arg_error(fun, "model", sprintf(
      "must have the dimensions of the evaluator's model (%s); got %s",
      paste(names(dims), dims, sep = " = ", collapse = ", "),
      paste(names(model$dims), model$dims, sep = " = ", collapse = ", ")))
  }
}
