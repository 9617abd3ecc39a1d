# Filtering: starting values, the call of the compiled filter and the
# ms_filter object built from its output arrays.

ms_init <- function(prob = NULL, state = NULL, cov = NULL, stationary = FALSE,
                    diffuse = NULL, kappa = 1e6) {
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
  check_flag(stationary, fun, "stationary")
  if (!stationary) {
    return(structure(list(prob = prob, state = state, cov = cov), class = "ms_init"))
  }
  if (!is.null(state) || !is.null(cov)) {
    arg_error(fun, if (is.null(state)) "cov" else "state",
              "cannot be given with stationary = TRUE, which takes the states and covariances from the model")
  }
  structure(list(prob = prob, state = NULL, cov = NULL, stationary = TRUE,
                 diffuse = diffuse, kappa = check_kappa(kappa, fun)),
            class = "ms_init")
}

# The stationary start of the model, as ms_init(prob, state, cov): `diffuse`
# the state elements that start diffuse (NULL: found from H, the elements
# with H[k, k] = 1 and those they drive), kappa their variance. Regime
# probabilities: prob, or the chain's ergodic ones. A model whose arrays
# change over time starts from those of its first time point.
ms_stationary <- function(model, diffuse = NULL, kappa = 1e6, prob = NULL) {
  fun <- "ms_stationary"
  check_model(model, fun)
  check_model_arrays(model, fun)
  s <- stationary_start(model, diffuse, kappa, fun)
  ms_init(prob = prob, state = s$state, cov = s$cov)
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
  if (isTRUE(init$stationary)) {
    s <- stationary_start(model, init$diffuse, init$kappa, fun)
    init <- ms_init(init$prob, s$state, s$cov)
  }
  d <- model$dims
  nm <- d[["nm"]]
  ne <- d[["ne"]]
  regimes <- model$regimes
  p1 <- first_transition(model$p)
  # The common start (ergodic probabilities, zero states, a covariance that
  # is the default or one variance of a one-dimensional state) is built
  # directly; optimisers ask for it at every evaluation.
  scalar_cov <- is.null(init$cov) ||
    (ne == 1L && length(init$cov) == 1L && is.null(dim(init$cov)) &&
       !is.list(init$cov) && init$cov >= 0)
  if (is.null(init$prob) && is.null(init$state) && scalar_cov) {
    prob <- ergodic_or_null(p1)
    if (!is.null(prob)) {
      names(prob) <- regimes
      v <- if (is.null(init$cov)) cov_default else as.double(init$cov)
      return(list(prob = prob, state = matrix(0, ne, nm),
                  cov = identity_cov(v, ne, nm)))
    }
  }

  prob <- init$prob
  if (is.null(prob)) {
    prob <- ergodic_or_null(p1)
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

ms_filter.default <- function(model, y, x = NULL, init = NULL, scaled = TRUE,
                              trace = 0, burn = 0, keep = NULL, ...) {
  fun <- "ms_filter"
  call <- match.call()
  call[[1L]] <- as.name(fun)
  refuse_dots(fun, list(...), c("model", "y", "x", "init", "scaled", "trace", "burn", "keep"),
              of = "ms_filter() for a model")
  if (missing(model)) model <- NULL
  check_model(model, fun)
  check_model_arrays(model, fun)
  yname <- if (is.name(substitute(y))) deparse(substitute(y)) else "y"
  if (missing(y)) y <- NULL
  d <- model$dims
  obs <- as_observations(y, d[["ny"]], fun, name = yname)
  nt <- nrow(obs$y)
  x <- align_inputs(x, obs$tsp, fun, nx = d[["nx"]])
  x <- as_inputs(x, nt, d[["nx"]], fun)
  check_transition_time(model, nt, fun)
  init <- resolve_init(init, model, fun)
  check_flag(scaled, fun, "scaled")
  trace <- check_trace(trace, fun)
  burn <- check_burn(burn, nt, fun)
  keep <- check_keep(keep, trace, fun)

  out <- filter_call(model, init, obs$y, x, scaled, trace, fun, burn, keep)
  if (scaled && trace == 0 && !is.finite(out$loglik))
    out <- rescaled_filter(model, init, obs$y, x, out, fun, burn, keep)
  res <- build_filter(out, model, init, obs, x, scaled, call, burn)
  warn_numerics(res, fun)
  res
}

# Units of the observations in which the filter's arithmetic stays in the
# range of doubles: series i (a row of yt) times s_i = 2^k_i, which makes
# its largest variance R[i, i] about 1 (or, with none above 0, its largest
# |y_i|). With y_i, the rows of W and B times s_i and R[i, j] times s_i s_j
# (model_in_units) the state is unchanged and the density of y is that of
# s y times prod s_i at each complete time point. Powers of 2 round
# nothing, so where the inverse of a variance near the smallest double
# overflows the likelihood in these units is its exact value. k, or NULL
# where the units are the user's.
observation_units <- function(model, yt) {
  ny <- nrow(yt)
  R <- matrix(model$R, ny * ny)[seq(1L, ny * ny, by = ny + 1L), , drop = FALSE]
  top <- apply(matrix(R, ny), 1L, max)
  ymax <- apply(abs(yt), 1L, function(v) suppressWarnings(max(v, na.rm = TRUE)))
  size <- ifelse(is.finite(top) & top > 0, sqrt(top), ymax)
  if (!all(is.finite(size) & size > 0)) return(NULL)
  k <- -round(log2(size))
  if (all(k == 0)) NULL else k
}

model_in_units <- function(model, sc) {
  model$W <- model$W * sc
  model$B <- model$B * sc
  # in two products: s_i s_j alone may overflow
  model$R <- (model$R * sc) * rep(sc, each = length(sc))
  model
}

# The scaled filter in those units, its innovations and their covariances
# brought back to the user's (v / s, F / (s s')); `out` where they do not
# help. The probabilities, states and relative densities are those of the
# user's units; each complete time point's term gains sum(k) log 2, and the
# log-likelihood that of each it sums (after the burn-in).
rescaled_filter <- function(model, init, y, x, out, fun, burn = 0L, keep = NULL) {
  k <- observation_units(model, t(y))
  if (is.null(k)) return(out)
  sc <- 2^k
  res <- filter_call(model_in_units(model, sc), init, y * rep(sc, each = nrow(y)),
                     x, TRUE, 0L, fun, burn, keep)
  if (!is.finite(res$loglik)) return(out)
  if (!is.null(res$v)) res$v <- res$v / sc
  if (!is.null(res$F)) res$F <- (res$F / sc) / rep(sc, each = length(sc))
  complete <- rowSums(is.na(y)) == 0
  terms <- attr(res, "terms")
  terms[complete] <- terms[complete] + sum(k) * log(2)
  attr(res, "terms") <- terms
  res$loglik <- res$loglik +
    sum(complete[seq_along(complete) > burn]) * (sum(k) * log(2))
  res
}

# Say where the filter's arithmetic broke down instead of leaving a -Inf or
# NaN to be found: the first time point at which the likelihood, a regime
# probability or a collapsed estimate is not finite, with its cause. An
# all-missing series is no breakdown, but its log-likelihood of 0 says
# nothing, so it is named too.
warn_numerics <- function(res, fun) {
  raw <- res$raw
  if (length(res$missing) > 0L && all(res$missing)) {
    warning(sprintf("%s(): every time point of y is missing, so the log-likelihood is 0 and the regime probabilities are the chain's predictions",
                    fun), call. = FALSE)
  }
  if (is.finite(res$loglik) && all(is.finite(raw$pr)) &&
      all(is.finite(raw$auc)) && all(is.finite(raw$Puc))) {
    return(invisible(TRUE))
  }
  rg <- regime_labels(res$model)
  nm <- length(rg)
  ne <- dim(raw$auc)[1L]
  for (t in seq_along(res$missing)) {
    cause <- if (!res$missing[t] && !is.null(raw$jd)) likelihood_breakdown(res, t, rg, nm)
    if (is.null(cause)) cause <- probability_breakdown(res, t, rg, ne)
    if (!is.null(cause)) return(numerics_warning(fun, cause, res$scaled))
  }
  numerics_warning(fun, sprintf("the log-likelihood is %s", format(res$loglik)),
                   res$scaled)
}

# The cause at a complete time point t whose likelihood is not finite and
# positive: a pair density that is not finite (F not positive definite, or
# the estimates it starts from), every density 0, or a likelihood so small
# that its reciprocal, the scale of the probabilities, overflows.
likelihood_breakdown <- function(res, t, rg, nm) {
  raw <- res$raw
  jd <- raw$jd[, , t]
  for (k in which(!is.finite(jd))) {
    j <- (k - 1L) %% nm + 1L
    i <- (k - 1L) %/% nm + 1L
    F <- if (!is.null(raw$F)) raw$F[, , i, j, t]
    if (!is.null(F) && all(is.finite(F)) &&
        inherits(try(chol(F), silent = TRUE), "try-error")) {
      return(sprintf(
        "the innovation covariance F of the regime pair from %s to %s at time point %d is not positive definite, so its density is not finite",
        rg[i], rg[j], t))
    }
    return(sprintf(
      "the density of the regime pair from %s to %s at time point %d is not finite (its prediction from the estimates of time point %d is not)",
      rg[i], rg[j], t, t - 1L))
  }
  jm <- sum(jd)
  if (jm == 0) {
    # its term is -Inf; with the probabilities after it NaN the sum is NaN
    after <- if (is.nan(res$loglik)) " and the probabilities after it are NaN" else ""
    return(sprintf(
      "the likelihood %s 0 at time point %d (every regime pair's density is 0), a term of -Inf: the log-likelihood is %s%s",
      if (isTRUE(res$scaled)) "is exactly" else "underflowed to", t,
      format(res$loglik), after))
  }
  if (!isTRUE(res$scaled) && jm < .Machine$double.xmin) {
    return(sprintf(
      "the likelihood at time point %d is %s, below the smallest normal double, so its reciprocal overflows and the regime probabilities after it are not finite",
      t, format(jm, digits = 3L)))
  }
  NULL
}

# The cause when slice t+1 of the probabilities or collapsed estimates is
# the first that is not finite: a regime whose probability is exactly 0,
# either because no move leads to it (its prediction is 0 to begin with) or
# because its density underflowed; else the probabilities themselves.
probability_breakdown <- function(res, t, rg, ne) {
  raw <- res$raw
  pr <- raw$pr[, t + 1L]
  bad <- !is.finite(pr) |
    !is.finite(colSums(matrix(raw$auc[, , t + 1L], ne)))
  if (!is.null(raw$Puc))
    bad <- bad | !is.finite(colSums(matrix(raw$Puc[, , , t + 1L], ne * ne)))
  if (!any(bad)) return(NULL)
  zero <- which(bad & pr == 0)
  if (length(zero)) {
    j <- zero[1L]
    if (sum(raw$tpr[j, , t]) == 0) {
      return(sprintf(
        "the predicted probability of regime %s is exactly 0 at time point %d (no move of the chain leads to it), so its collapsed state is 0/0 and the log-likelihood after it is NaN",
        rg[j], t))
    }
    return(sprintf(
      "the filtered probability of regime %s underflowed to exactly 0 at time point %d, so its collapsed state is 0/0 and the log-likelihood after it is NaN",
      rg[j], t))
  }
  j <- which(bad)[1L]
  sprintf("the filtered probability or state of regime %s is not finite at time point %d",
          rg[j], t)
}

numerics_warning <- function(fun, what, scaled) {
  hint <- if (isTRUE(scaled)) "" else
    "; scaled = TRUE (the default) stays finite when the cause is a density below the range of doubles or a regime of probability exactly 0"
  warning(sprintf("%s(): %s%s", fun, what, hint), call. = FALSE)
  invisible(FALSE)
}

# The compiled filter's table of outputs: list(name, element, index,
# na_at_missing, smoother), one element per output; element gives the
# extents of one element ("ny", "ne"), index what follows them: a pair
# ("from_to", "to_from") and the time point, or a regime and the slice
# ("regime", nt + 1 slices).
output_table <- function() .Call(C_dravon_outputs)

# Those the per-time-point results are built from, kept whatever `keep` says.
filter_always <- c("pr", "tpr", "auc")

# `keep`: NULL (every output over time) or the names of the raw arrays to
# keep over time; NULL, or the names kept (those asked for and pr, tpr,
# auc) in the table's order.
check_keep <- function(keep, trace, fun) {
  if (is.null(keep)) return(NULL)
  names <- output_table()$name
  if (!is.character(keep) || anyNA(keep) || !all(keep %in% names)) {
    bad <- if (is.character(keep)) setdiff(keep, names) else character(0)
    arg_error(fun, "keep", sprintf(
      "must be NULL or names of the filter's outputs (%s); got %s",
      paste(names, collapse = ", "),
      if (length(bad)) paste(dQuote(bad, FALSE), collapse = ", ") else describe(keep)))
  }
  if (trace != 0L)
    arg_error(fun, "keep", "cannot be given together with a trace, which shows every output of the traced time points; use keep = NULL")
  names[names %in% c(keep, filter_always)]
}

# The raw arrays `need` of a filter, or an error naming what keep left out.
need_raw <- function(object, need, fun) {
  gone <- setdiff(need, names(object$raw))
  if (length(gone)) {
    arg_error(fun, "object", sprintf(
      "was filtered without the output%s %s over time (ms_filter's keep), which %s() needs: filter again with keep = NULL or a keep that includes %s",
      if (length(gone) > 1L) "s" else "", paste(gone, collapse = ", "), fun,
      paste(dQuote(gone, FALSE), collapse = ", ")))
  }
  invisible(TRUE)
}

# Elements of each output array of one filter call, in double so that no
# product overflows.
filter_sizes <- function(d, nt) {
  tab <- output_table()
  extent <- c(ny = as.double(d[["ny"]]), ne = as.double(d[["ne"]]))
  nm <- as.double(d[["nm"]]); nt <- as.double(nt)
  follow <- ifelse(tab$index == "regime", nm * (nt + 1), nm * nm * nt)
  element <- vapply(tab$element, function(e) prod(extent[e]), 0)
  stats::setNames(element * follow, tab$name)
}

# The dimnames of output k of the table: the element's series or states,
# then the regimes (from, to or to, from) and the time points, or the
# regime and the slices.
output_dimnames <- function(tab, k, series, regimes) {
  element <- lapply(tab$element[[k]], function(e)
    if (e == "ny") list(series = series) else list(state = NULL))
  follow <- switch(tab$index[k],
    from_to = list(from = regimes, to = regimes, time = NULL),
    to_from = list(to = regimes, from = regimes, time = NULL),
    regime = list(regime = regimes, slice = NULL))
  c(unlist(element, recursive = FALSE), follow)
}

# The full filter keeps every intermediate of every time point; above
# options(dravon.filter_max_bytes) (default 8 GB) it refuses before
# allocating, as it does when R cannot allocate the outputs.
filter_call <- function(model, init, y, x, scaled, trace, fun, burn = 0L,
                        keep = NULL) {
  d <- model$dims
  nt <- nrow(y)
  sizes <- filter_sizes(d, nt)
  bytes <- 8 * sum(if (is.null(keep)) sizes else sizes[keep])
  limit <- getOption("dravon.filter_max_bytes", 8e9)
  too_big <- function(why) {
    arg_error(fun, "y", sprintf(
      "is too long for the full filter of this model: its outputs for nt = %d time points would need %s (%s per time point), %s; ms_loglik() gives the log-likelihood and the filtered regime probabilities in memory that does not grow with the series",
      nt, fmt_bytes(bytes), fmt_bytes(bytes / max(nt, 1)), why))
  }
  if (!(bytes <= limit)) {
    too_big(sprintf("more than options(dravon.filter_max_bytes) = %s allows",
                    fmt_bytes(limit)))
  }
  dims <- as.integer(c(nt, d[["nm"]], d[["ne"]], d[["ny"]], d[["nx"]]))
  start <- list(pr = as.double(init$prob), auc = as.double(init$state),
                Puc = as.double(init$cov), burn = burn)
  # one column per time point; a single series or input needs no transpose
  yt <- as.double(if (ncol(y) == 1L) y else t(y))
  xt <- if (d[["nx"]] == 0L) double(0) else as.double(if (ncol(x) == 1L) x else t(x))
  options <- list(scaled = scaled, trace = as.integer(trace))
  # the outputs kept over time, a bit each in the table's order
  if (!is.null(keep))
    options$keep <- as.integer(sum(2^(which(output_table()$name %in% keep) - 1L)))
  out <- .Call(C_dravon_filter, dims, model_arrays(model), start, yt, xt, options)
  if (is.null(out)) too_big("more than R could allocate")
  out
}

# Name the output arrays' dimensions and derive the per-time-point results.
build_filter <- function(out, model, init, obs, x, scaled, call, burn = 0L) {
  d <- model$dims
  nm <- d[["nm"]]; ne <- d[["ne"]]
  y <- obs$y
  nt <- nrow(y)
  rg <- model$regimes
  ser <- colnames(y)
  tab <- output_table()
  # the outputs kept over time (every one unless ms_filter's keep said less)
  kept <- which(!vapply(out[tab$name], is.null, NA))
  raw <- out[tab$name[kept]]
  for (k in seq_along(kept))
    dimnames(raw[[k]]) <- output_dimnames(tab, kept[k], ser, rg)

  filtered <- t(raw$pr[, -1L, drop = FALSE])
  # predicted[t, j] = sum over i of tpr[j, i, t]
  predicted <- t(rowSums(aperm(raw$tpr, c(1L, 3L, 2L)), dims = 2L))
  dimnames(filtered) <- dimnames(predicted) <- list(NULL, rg)

  state_regime <- aperm(raw$auc[, , -1L, drop = FALSE], c(3L, 1L, 2L))
  dimnames(state_regime) <- list(NULL, paste0("a", seq_len(ne)), rg)
  state <- matrix(0, nt, ne, dimnames = list(NULL, paste0("a", seq_len(ne))))
  for (m in seq_len(nm)) {
    state <- state + filtered[, m] * matrix(state_regime[, , m], nt, ne)
  }

  missing <- rowSums(is.na(y)) > 0
  timed <- function(m) if (is.null(obs$tsp)) m
                       else stats::ts(m, start = obs$tsp[1L],
                                      frequency = obs$tsp[3L])
  base_filter(structure(list(
    loglik = out$loglik,
    scaled = scaled,
    # the complete time points summed into the log-likelihood
    nobs = sum(!missing[seq_len(nt) > burn]),
    burn = burn,
    contributions = timed(attr(out, "terms")),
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
