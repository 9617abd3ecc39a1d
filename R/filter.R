# Filtering: starting values, the call of kfilter_timeloop and the
# ms_filter object built from its output arrays.

ms_init <- function(prob = NULL, state = NULL, cov = NULL) {
  fun <- "ms_init"
  if (!is.null(prob)) {
    if (!is.numeric(prob) || is.factor(prob) || length(prob) == 0L) {
      arg_error(fun, "prob", sprintf(
        "must be a numeric vector of regime probabilities; got %s",
        describe(prob)))
    }
    check_finite(prob, fun, "prob")
  }
  for (arg in c("state", "cov")) {
    val <- list(state = state, cov = cov)[[arg]]
    if (is.null(val)) next
    vals <- if (is.list(val) && !is.data.frame(val)) val else list(val)
    for (v in vals) {
      if (!is.numeric(v) || is.factor(v) || is.data.frame(v)) {
        arg_error(fun, arg, sprintf(
          "must be numeric (one value shared by all regimes, a list, or an array whose last dimension is the regime); got %s",
          describe(v)))
      }
      check_finite(v, fun, arg)
    }
  }
  structure(list(prob = prob, state = state, cov = cov), class = "ms_init")
}

# Resolve starting values against a model: prob (nm), state (ne x nm),
# cov (ne x ne x nm). `cov_default` is the variance of the default
# covariance (a multiple of the identity); NULL means a zero covariance.
# v times the ne x ne identity for each of nm regimes (zeros for v = NULL).
identity_cov <- function(v, ne, nm) {
  base <- if (is.null(v)) 0 else if (ne == 1L) v else v * diag(ne)
  array(base, c(ne, ne, nm))
}

resolve_init <- function(init, model, fun, cov_default = 1e6) {
  if (is.null(init)) init <- ms_init()
  if (!inherits(init, "ms_init")) {
    ok <- is.list(init) && !is.data.frame(init) && !is.null(names(init)) &&
      all(names(init) %in% c("prob", "state", "cov"))
    if (!ok) {
      arg_error(fun, "init", sprintf(
        "must be NULL, ms_init(prob, state, cov) or a list with elements prob, state and cov; got %s",
        describe(init)))
    }
    init <- do.call(ms_init, init)
  }
  d <- model$dims
  nm <- d[["nm"]]
  ne <- d[["ne"]]
  regimes <- model$regimes
  # The common start (ergodic probabilities, zero states, a covariance that
  # is the default or one variance of a one-dimensional state) is built
  # directly; optimisers ask for it at every evaluation.
  scalar_cov <- is.null(init$cov) ||
    (ne == 1L && length(init$cov) == 1L && is.null(dim(init$cov)) &&
       !is.list(init$cov) && init$cov >= 0)
  if (is.null(init$prob) && is.null(init$state) && scalar_cov) {
    prob <- ergodic_or_null(model$p)
    if (!is.null(prob)) {
      names(prob) <- regimes
      v <- if (is.null(init$cov)) cov_default else as.double(init$cov)
      return(list(prob = prob, state = matrix(0, ne, nm),
                  cov = identity_cov(v, ne, nm)))
    }
  }

  prob <- init$prob
  if (is.null(prob)) {
    prob <- ergodic_or_null(model$p)
    if (is.null(prob)) {
      arg_error(fun, "init", "needs starting regime probabilities: the transition matrix has no unique ergodic distribution, so give them as ms_init(prob = )")
    }
  } else {
    prob <- check_probabilities(prob, nm, fun, "init$prob")
  }
  names(prob) <- regimes

  state <- if (is.null(init$state)) matrix(0, ne, nm) else {
    s <- regime_slices(init$state, nm, fun, "init$state", regimes,
                       vector = TRUE)
    for (m in seq_len(nm)) {
      if (!identical(dim(s$slices[[m]]), c(ne, 1L))) {
        arg_error(fun, "init$state", sprintf(
          "must be a vector of length ne = %d (the state dimension of the model) for each regime; got %s",
          ne, describe(s$slices[[m]])), if (!s$shared) regime_label(m, regimes))
      }
    }
    matrix(unlist(s$slices, use.names = FALSE), ne, nm)
  }

  cov <- if (is.null(init$cov)) {
    identity_cov(cov_default, ne, nm)
  } else {
    s <- regime_slices(init$cov, nm, fun, "init$cov", regimes)
    for (m in seq_len(nm)) {
      regime <- if (!s$shared) regime_label(m, regimes)
      if (!identical(dim(s$slices[[m]]), c(ne, ne))) {
        arg_error(fun, "init$cov", sprintf(
          "must be a %d x %d covariance matrix (ne x ne) for each regime; got %s",
          ne, ne, describe(s$slices[[m]])), regime)
      }
      check_covariance(s$slices[[m]], fun, "init$cov", regime)
    }
    array(unlist(s$slices, use.names = FALSE), c(ne, ne, nm))
  }
  list(prob = prob, state = state, cov = cov)
}

# A generic, so that fitted models (ms_fit) can be filtered at their
# estimates; the default method filters an ms_model.
ms_filter <- function(model, ...) UseMethod("ms_filter")

ms_filter.default <- function(model, y, x = NULL, init = NULL, trace = 0,
                              ...) {
  fun <- "ms_filter"
  call <- match.call()
  call[[1L]] <- as.name(fun)
  if (...length() > 0L) {
    extra <- names(list(...))
    extra <- if (is.null(extra) || !nzchar(extra[1L])) "..." else extra[1L]
    arg_error(fun, extra, "is not an argument of ms_filter() for a model (arguments: model, y, x, init, trace)")
  }
  if (missing(model)) model <- NULL
  check_model(model, fun)
  yname <- if (is.name(substitute(y))) deparse(substitute(y)) else "y"
  if (missing(y)) y <- NULL
  d <- model$dims
  obs <- as_observations(y, d[["ny"]], fun, name = yname)
  nt <- nrow(obs$y)
  x <- align_inputs(x, obs$tsp, fun)
  x <- as_inputs(x, nt, d[["nx"]], fun)
  init <- resolve_init(init, model, fun)
  trace <- check_trace(trace, fun)

  out <- kfilter_call(model, init, obs$y, x, trace, fun)
  res <- build_filter(out, model, init, obs, x, call)
  warn_numerics(res, fun)
  res
}

# Say where the filter's arithmetic broke down instead of leaving a -Inf or
# NaN to be found, naming the first time point of the first of: an innovation
# covariance F of a regime pair that is not positive definite (its determinant
# is 0 and the pair's density infinite or NaN); every pair's density
# underflowing to 0 (log-likelihood -Inf, later probabilities NaN); a regime
# whose filtered probability is exactly 0 (its collapsed estimate is 0/0).
warn_numerics <- function(res, fun) {
  if (is.finite(res$loglik)) return(invisible(TRUE))
  jd <- res$raw$jd
  nm <- dim(jd)[1L]
  rg <- res$model$regimes
  for (t in seq_along(res$missing)) {
    if (!res$missing[t]) {
      v <- jd[, , t]
      for (k in which(!is.finite(v))) {
        j <- (k - 1L) %% nm + 1L
        i <- (k - 1L) %/% nm + 1L
        F <- res$raw$F[, , i, j, t]
        if (all(is.finite(F)) && inherits(try(chol(F), silent = TRUE), "try-error")) {
          return(numerics_warning(fun, sprintf(
            "the innovation covariance F of the regime pair from %s to %s at time point %d is not positive definite, so its density is not finite",
            rg[i], rg[j], t)))
        }
      }
      if (all(is.finite(v)) && all(v == 0)) {
        return(numerics_warning(fun, sprintf(
          "the likelihood underflowed to 0 at time point %d (every regime pair's density is 0): the log-likelihood is -Inf and the probabilities after it are NaN",
          t)))
      }
    }
    zero <- which(res$raw$pr[, t + 1L] == 0)
    if (length(zero)) {
      return(numerics_warning(fun, sprintf(
        "the filtered probability of regime %s underflowed to exactly 0 at time point %d, so its collapsed state is 0/0 and the log-likelihood after it is NaN",
        rg[zero[1L]], t)))
    }
  }
  invisible(TRUE)
}

numerics_warning <- function(fun, what) {
  warning(sprintf("%s(): %s; ms_loglik(scaled = TRUE) stays finite where only underflow is the cause",
                  fun, what), call. = FALSE)
  invisible(FALSE)
}

# Sizes of the arrays of one filter call.
filter_sizes <- function(d, nt) {
  nm <- d[["nm"]]; ne <- d[["ne"]]; ny <- d[["ny"]]
  c(v = ny * nm * nm * nt, F = ny * ny * nm * nm * nt, pr = nm * (nt + 1),
    pair = nm * nm * nt, auc = ne * nm * (nt + 1), au = ne * nm * nm * nt,
    Puc = ne * ne * nm * (nt + 1), Pu = ne * ne * nm * nm * nt)
}

# The .C call: counts as integers, every array double and of its full
# declared size. y and x go in transposed (one column per time point). The
# innovations v and the joint densities jd start as NA, which is what they
# keep at a time point with a missing observation.
kfilter_call <- function(model, init, y, x, trace, fun) {
  d <- model$dims
  nt <- nrow(y)
  nm <- d[["nm"]]; ne <- d[["ne"]]; ny <- d[["ny"]]; nx <- d[["nx"]]
  n <- filter_sizes(d, nt)
  if (any(n > .Machine$integer.max)) {
    arg_error(fun, "y", sprintf(
      "is too long for this model: the filter's largest output array would need %.0f elements",
      max(n)))
  }
  pr <- double(n[["pr"]]); pr[seq_len(nm)] <- init$prob
  auc <- double(n[["auc"]]); auc[seq_len(ne * nm)] <- init$state
  Puc <- double(n[["Puc"]]); Puc[seq_len(ne * ne * nm)] <- init$cov
  xt <- if (nx == 0L) double(0) else as.double(t(x))
  .C(C_kfilter_timeloop,
     nt = as.integer(nt), nm = as.integer(nm), ne = as.integer(ne),
     ny = as.integer(ny), nx = as.integer(nx),
     c = as.double(model$c), H = as.double(model$H), B = as.double(model$B),
     K = as.double(model$K), G = as.double(model$G), R = as.double(model$R),
     W = as.double(model$W),
     v = rep(NA_real_, n[["v"]]), F = double(n[["F"]]), pr = pr,
     tpr = double(n[["pair"]]), utpr = double(n[["pair"]]),
     jd = rep(NA_real_, n[["pair"]]), spare = double(1),
     auc = auc, au = double(n[["au"]]), ap = double(n[["au"]]),
     p = as.double(model$p), Puc = Puc, Pu = double(n[["Pu"]]),
     Pp = double(n[["Pu"]]), y = as.double(t(y)), x = xt,
     loglik = double(1), trace = as.integer(trace),
     NAOK = TRUE)
}

# Put the output arrays in shape and derive the per-time-point results.
build_filter <- function(out, model, init, obs, x, call) {
  d <- model$dims
  nm <- d[["nm"]]; ne <- d[["ne"]]; ny <- d[["ny"]]
  y <- obs$y
  nt <- nrow(y)
  rg <- model$regimes
  ser <- colnames(y)
  time <- list(time = NULL)
  slice <- list(slice = NULL)
  st <- list(state = NULL)
  raw <- list(
    v = array(out$v, c(ny, nm, nm, nt)),
    F = array(out$F, c(ny, ny, nm, nm, nt)),
    pr = array(out$pr, c(nm, nt + 1L)),
    tpr = array(out$tpr, c(nm, nm, nt)),
    utpr = array(out$utpr, c(nm, nm, nt)),
    jd = array(out$jd, c(nm, nm, nt)),
    auc = array(out$auc, c(ne, nm, nt + 1L)),
    au = array(out$au, c(ne, nm, nm, nt)),
    ap = array(out$ap, c(ne, nm, nm, nt)),
    Puc = array(out$Puc, c(ne, ne, nm, nt + 1L)),
    Pu = array(out$Pu, c(ne, ne, nm, nm, nt)),
    Pp = array(out$Pp, c(ne, ne, nm, nm, nt))
  )
  pair <- list(from = rg, to = rg)
  dimnames(raw$v) <- c(list(series = ser), pair, time)
  dimnames(raw$F) <- c(list(series = ser, series = ser), pair, time)
  dimnames(raw$pr) <- c(list(regime = rg), slice)
  dimnames(raw$tpr) <- c(list(to = rg, from = rg), time)
  dimnames(raw$jd) <- dimnames(raw$tpr)
  dimnames(raw$utpr) <- c(pair, time)
  dimnames(raw$auc) <- c(st, list(regime = rg), slice)
  dimnames(raw$au) <- c(st, pair, time)
  dimnames(raw$ap) <- dimnames(raw$au)
  dimnames(raw$Puc) <- c(st, st, list(regime = rg), slice)
  dimnames(raw$Pu) <- c(st, st, pair, time)
  dimnames(raw$Pp) <- dimnames(raw$Pu)

  filtered <- t(raw$pr[, -1L, drop = FALSE])
  predicted <- t(apply(raw$tpr, c(1L, 3L), sum))
  if (nm == 1L) predicted <- matrix(predicted, ncol = 1L)
  dimnames(filtered) <- dimnames(predicted) <- list(NULL, rg)

  state_regime <- aperm(raw$auc[, , -1L, drop = FALSE], c(3L, 1L, 2L))
  dimnames(state_regime) <- list(NULL, paste0("a", seq_len(ne)), rg)
  state <- matrix(0, nt, ne, dimnames = list(NULL, paste0("a", seq_len(ne))))
  for (m in seq_len(nm)) {
    state <- state + filtered[, m] * matrix(state_regime[, , m], nt, ne)
  }

  missing <- apply(is.na(y), 1L, any)
  timed <- function(m) if (is.null(obs$tsp)) m
                       else stats::ts(m, start = obs$tsp[1L],
                                      frequency = obs$tsp[3L])
  base_filter(structure(list(
    loglik = out$loglik,
    nobs = sum(!missing),
    filtered = timed(filtered),
    predicted = timed(predicted),
    state = timed(state),
    state_regime = state_regime,
    missing = missing,
    raw = raw,
    y = timed(y),
    x = if (is.null(x)) NULL else timed(x),
    tsp = obs$tsp,
    init = init,
    model = model,
    call = call
  ), class = "ms_filter"))
}
