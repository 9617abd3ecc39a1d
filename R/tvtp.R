# Time-varying transition probabilities: covariates, their checks, the
# setups and fits that carry them. The model is written in transitions.R.

# The covariates of the transition probabilities as a numeric nt x m matrix
# with column names: a numeric vector, matrix or data frame of numeric
# columns, one row per observation of y, every value finite. An unnamed
# column of ones is "(Intercept)", another unnamed column z<its number>. A
# constant column beside another (the intercept) is not identified: warn.
as_tvtp <- function(Z, nt, fun, arg = "tvtp", rows = "observation of y",
                    count = "nt") {
  if (is.data.frame(Z)) {
    bad <- names(Z)[!vapply(Z, function(z) is.numeric(z) || is.logical(z), logical(1))]
    if (length(bad)) {
      arg_error(fun, arg, sprintf(
        "must have numeric columns only; column%s %s %s not numeric (code factors and characters as dummy columns, e.g. with model.matrix())",
        if (length(bad) == 1L) "" else "s", paste0("`", bad, "`", collapse = ", "),
        if (length(bad) == 1L) "is" else "are"))
    }
    Z <- as.matrix(Z)
  }
  if (is.factor(Z) || !(is.numeric(Z) || is.logical(Z)) ||
      !is.null(dim(Z)) && length(dim(Z)) != 2L) {
    arg_error(fun, arg, sprintf(
      "must be a numeric vector or matrix (or a data frame of numeric columns) of covariates, one row per %s; got %s%s",
      rows, describe(Z),
      if (is.character(Z) || is.factor(Z)) " (code factors and characters as dummy columns, e.g. with model.matrix())" else ""))
  }
  if (is.null(dim(Z))) Z <- matrix(Z, ncol = 1L)
  if (nrow(Z) != nt) {
    arg_error(fun, arg, sprintf("must have one row per %s (%s = %d); got %d row%s",
                                rows, count, nt, nrow(Z), if (nrow(Z) == 1L) "" else "s"))
  }
  if (ncol(Z) == 0L) arg_error(fun, arg, "must have at least one column; got 0")
  storage.mode(Z) <- "double"
  bad <- which(!is.finite(Z), arr.ind = TRUE)
  if (nrow(bad)) {
    arg_error(fun, arg, sprintf(
      "must have finite values only; got %s at row %d, column %d%s",
      format(Z[bad[1L, 1L], bad[1L, 2L]]), bad[1L, 1L], bad[1L, 2L],
      if (nrow(bad) > 1L) sprintf(" (and %d more)", nrow(bad) - 1L) else ""))
  }
  cn <- colnames(Z)
  if (is.null(cn)) cn <- character(ncol(Z))
  ones <- nt > 0L & apply(Z == 1, 2L, all)
  unnamed <- is.na(cn) | !nzchar(cn)
  cn[unnamed] <- ifelse(ones[unnamed], "(Intercept)", paste0("z", which(unnamed)))
  colnames(Z) <- make.unique(cn)
  const <- apply(Z, 2L, function(z) all(z == z[1L]))
  if (sum(const) > 1L) {
    warning(sprintf(
      "%s(): `%s` has %d constant columns (%s): beside an intercept a constant column is not identified",
      fun, arg, sum(const), paste0("`", colnames(Z)[const], "`", collapse = ", ")),
      call. = FALSE)
  }
  rownames(Z) <- NULL
  Z
}

# The covariates of a forecast: n.ahead rows with the columns of the fit.
forecast_tvtp <- function(setup, newtvtp, h, fun, tsp = NULL) {
  Z <- setup$tvtp
  if (is.null(newtvtp)) {
    arg_error(fun, "newtvtp", sprintf(
      "is needed: the transition probabilities of this fit depend on covariates, so give their values for the time points ahead as a %d x %d matrix (n.ahead x the columns of `tvtp`: %s); got NULL",
      h, ncol(Z), paste(colnames(Z), collapse = ", ")))
  }
  newtvtp <- align_inputs(newtvtp, forecast_times(tsp, h), fun, "newtvtp")
  newtvtp <- match_columns(newtvtp, colnames(Z), fun, "newtvtp")
  tvtp_like(Z, newtvtp, h, fun, "newtvtp", "time point ahead", "n.ahead")
}

# New covariates in the columns of a fit's Z: n rows (NULL: any number);
# a vector of one value per column is one row.
tvtp_like <- function(Z, new, n, fun, arg, rows, count) {
  m <- ncol(Z)
  if (is.null(dim(new)) && !is.data.frame(new) && m > 1L && length(new) == m) {
    new <- matrix(new, 1L)
  }
  Zn <- suppressWarnings(as_tvtp(new, if (is.null(n)) NROW(new) else n, fun,
                                 arg, rows, count))
  if (ncol(Zn) != m) {
    arg_error(fun, arg, sprintf("must have the %d columns of the fit's `tvtp` (%s); got %d",
                                m, paste(colnames(Z), collapse = ", "), ncol(Zn)))
  }
  Zn
}

# Composite transition matrices of ms_ar and ms_var from base ones (k x k x n): move
# from composite i to j is the base move from now[i] to now[j] where
# allowed, else 0.
composite_transitions <- function(P, comp) {
  k <- dim(P)[1L]
  nc <- ncol(comp$S)
  n <- dim(P)[3L]
  rows <- which(as.vector(comp$allowed))
  base <- comp$from_to[rows, 1L] + k * (comp$from_to[rows, 2L] - 1L)
  out <- matrix(0, nc * nc, n)
  out[rows, ] <- matrix(P, k * k)[base, , drop = FALSE]
  dim(out) <- c(nc, nc, n)
  out
}

# The zero model Jacobian of a model with composite regimes (template), its
# p filled from the base moves of `move` (base_moves()): the rows of the
# allowed moves. With covariates Z slice s of P is the move into time
# q + s, row q + s of Z; only the allowed moves, nc k of the nc^2 of a
# slice, are not 0, and only they are kept (a sparse Jacobian).
composite_model_jacobian <- function(template, theta, move, comp, k, q, Z) {
  nc <- ncol(comp$S)
  base <- (comp$from_to[, 2L] - 1L) * k + comp$from_to[, 1L]
  if (is.null(Z)) {
    J <- zero_model_jacobian(template, theta)
    J$p[] <- move(1L)$dp[base, ] * as.vector(comp$allowed)
    return(J)
  }
  template$p <- 0
  J <- zero_model_jacobian(template, theta)
  nf <- nrow(Z) - q
  ok <- which(as.vector(comp$allowed))
  slice <- rep(q + seq_len(nf) - 1L, each = length(ok))
  J$p <- sparse_jacobian(rep(ok, nf) + nc * nc * (slice - q),
                         move(NULL)$dp[rep(base[ok], nf) + k * k * slice, , drop = FALSE])
  J
}

# Transition parameters of a fit -------------------------------------------

# The base transition matrices of a builder's setup at theta: k x k, or
# k x k x n with time-varying probabilities (n time points of the filter,
# or the rows of Z when given).
setup_transitions <- function(setup, theta, Z = setup$filter_tvtp) {
  reg <- setup$params
  if (is.null(reg)) return(NULL)
  if (!is.null(setup$tvtp)) {
    return(tvtp_transitions(theta[reg$index$gamma], Z, reg$k))
  }
  transition_from_eta(theta[reg$index$eta], reg$k)
}

ms_transition <- function(object, tvtp = NULL) {
  fun <- "ms_transition"
  if (!inherits(object, "ms_fit")) {
    arg_error(fun, "object", sprintf("must be a fit from ms_fit(); got %s",
                                     describe(object)))
  }
  setup <- object$setup
  reg <- setup$params
  if (is.null(reg) || is.null(reg$k)) {
    arg_error(fun, "object", sprintf(
      "must be a fit of %s: the transition probabilities of a setup from %s() are not parameters of a known form",
      builder_list(generic = FALSE), builder_name(setup)))
  }
  k <- reg$k
  theta <- object$coefficients
  if (is.null(setup$tvtp)) {
    if (!is.null(tvtp)) arg_error(fun, "tvtp", "must be NULL: the transition probabilities of this fit are constant")
    ie <- reg$index$eta
    P <- array(transition_from_eta(theta[ie], k), c(k, k, 1L))
    J <- matrix(0, k * k, length(theta))
    J[, ie] <- transition_jacobian(theta[ie], k)
  } else {
    if (is.null(tvtp)) {
      arg_error(fun, "tvtp", sprintf(
        "is needed: give the covariate values (columns %s) at which to report the transition probabilities, a row per point",
        paste(colnames(setup$tvtp), collapse = ", ")))
    }
    Z <- tvtp_like(setup$tvtp, tvtp, NULL, fun, "tvtp", "point", "n")
    ig <- reg$index$gamma
    P <- tvtp_transitions(theta[ig], Z, k)
    J <- matrix(0, length(P), length(theta))
    J[, ig] <- tvtp_jacobian(theta[ig], Z, k)
  }
  # delta method: var(p) = J V J'
  V <- object$vcov
  se <- sqrt(pmax(rowSums((J %*% V) * J), 0))
  n <- dim(P)[3L]
  rg <- setup$regimes
  data.frame(point = rep(seq_len(n), each = k * k),
             from = factor(rep(rep(rg, each = k), n), levels = rg),
             to = factor(rep(rg, k * n), levels = rg),
             estimate = as.vector(P), se = se)
}

# Expected durations 1 / (1 - p_t[i, i]) of the base regimes at every time
# point of the filter (nt x k), and the transition probabilities p_t[j, i].
transition_table <- function(fit) {
  setup <- fit$setup
  P <- setup_transitions(setup, fit$coefficients)
  if (is.null(P)) return(NULL)
  nt <- NROW(fit$y)
  k <- dim(P)[1L]
  if (length(dim(P)) == 2L) P <- array(P, c(k, k, nt))
  rg <- setup$regimes
  probs <- t(matrix(P, k * k))
  colnames(probs) <- sprintf("p_%s_to_%s", rep(rg, each = k), rep(rg, k))
  stay <- t(matrix(P[cbind(rep(seq_len(k), nt), rep(seq_len(k), nt),
                           rep(seq_len(nt), each = k))], k))
  durations <- 1 / (1 - stay)
  colnames(durations) <- paste0("duration_", rg)
  list(probs = probs, durations = durations)
}

# The columns that as.data.frame() of a fit adds when its transition
# probabilities vary over time: those of every time point and the expected
# durations. NULL for constant probabilities.
tvtp_columns <- function(fit) {
  if (is.null(fit$setup$tvtp)) return(NULL)
  tab <- transition_table(fit)
  data.frame(tab$probs, tab$durations, check.names = FALSE)
}

# Summary of the time-varying expected durations of a fit: their range
# over the time points.
duration_summary <- function(fit) {
  if (is.null(fit$setup$tvtp)) return(NULL)
  d <- transition_table(fit)$durations
  colnames(d) <- fit$setup$regimes
  t(apply(d, 2L, function(v) c(min = min(v), median = stats::median(v),
                                 mean = mean(v), max = max(v))))
}

# Transition matrices for simulation: gamma as an m x k x k array
# (covariate, to, from) with gamma[, i, i] = 0, or for two regimes an
# m x 2 matrix whose column i moves out of regime i.
ms_tvtp <- function(tvtp, gamma) {
  fun <- "ms_tvtp"
  if (missing(tvtp)) tvtp <- NULL
  if (is.null(tvtp)) arg_error(fun, "tvtp", "is required: the covariates, a row per time point; got NULL")
  Z <- as_tvtp(tvtp, NROW(tvtp), fun, "tvtp", "time point", "n")
  m <- ncol(Z)
  if (missing(gamma)) gamma <- NULL
  if (!is.numeric(gamma) || is.factor(gamma)) {
    arg_error(fun, "gamma", sprintf(
      "must be a numeric m x k x k array of coefficients (covariate, to, from), or for two regimes an m x 2 matrix; got %s",
      describe(gamma)))
  }
  check_finite(gamma, fun, "gamma")
  d <- dim(gamma)
  if (length(d) == 2L && d[2L] == 2L && d[1L] == m) {
    g <- array(0, c(m, 2L, 2L))
    g[, 2L, 1L] <- gamma[, 1L]
    g[, 1L, 2L] <- gamma[, 2L]
    gamma <- g
    d <- dim(gamma)
  }
  if (is.null(d) && m == 1L && length(gamma) == 2L) {
    gamma <- array(c(0, gamma[1L], gamma[2L], 0), c(1L, 2L, 2L))
    d <- dim(gamma)
  }
  if (length(d) != 3L || d[1L] != m || d[2L] != d[3L] || d[2L] < 2L) {
    arg_error(fun, "gamma", sprintf(
      "must be an m x k x k array (m = %d columns of `tvtp`; covariate, to, from), or for two regimes an m x 2 matrix; got %s",
      m, describe(gamma)))
  }
  k <- d[2L]
  for (i in seq_len(k)) {
    if (any(gamma[, i, i] != 0)) {
      arg_error(fun, "gamma", sprintf(
        "must have gamma[, %d, %d] = 0: staying in a regime is the reference of its moves", i, i))
    }
  }
  moves <- matrix(0, m, k * (k - 1L))
  pos <- 0L
  for (i in seq_len(k)) for (j in seq_len(k)[-i]) {
    pos <- pos + 1L
    moves[, pos] <- gamma[, j, i]
  }
  tvtp_transitions(as.vector(moves), Z, k)
}

# Builders ------------------------------------------------------------------

# The parameter block of the transition probabilities: eta of a constant
# matrix, or gamma with covariates Z.
transition_block <- function(k, Z) {
  if (is.null(Z)) {
    return(param_block("eta", k * (k - 1L), transform = transform_transition(k)))
  }
  names_of <- function(lab) tvtp_names(lab, colnames(Z))
  param_block("gamma", ncol(Z) * k * (k - 1L),
              transform = c(transform_identity(),
                            list(labels = names_of, natural_labels = names_of)))
}

transition_start_values <- function(p0, Z) {
  if (is.null(Z)) list(eta = eta_from_transition(p0))
  else list(gamma = tvtp_start(eta_from_transition(p0), Z))
}

# theta -> the base transition matrix (k x k), or one per row of Z.
transition_of <- function(reg, Z) {
  k <- reg$k
  if (is.null(Z)) {
    ie <- reg$index$eta
    return(function(theta) transition_from_eta(theta[ie], k))
  }
  ig <- reg$index$gamma
  function(theta) tvtp_transitions(theta[ig], Z, k)
}

# The model of a simulation with its transition matrices per time point:
# those of ms_tvtp(tvtp, gamma) when given, which must then have one per
# time point.
simulation_transitions <- function(model, n, tvtp, gamma, fun) {
  if (!is.null(tvtp) || !is.null(gamma)) {
    if (is.null(tvtp) || is.null(gamma)) {
      arg_error(fun, if (is.null(tvtp)) "tvtp" else "gamma",
                "is needed too: time-varying transition probabilities take both the covariates `tvtp` and their coefficients `gamma`")
    }
    Z <- as_tvtp(tvtp, n, fun, "tvtp", "time point", "n")
    P <- tryCatch(ms_tvtp(Z, gamma), dravon_argument_error = function(e) {
      arg_error(fun, "gamma", sub("^ms_tvtp\\(\\): `gamma` ", "", conditionMessage(e)))
    })
    if (dim(P)[1L] != model$dims[["nm"]]) {
      arg_error(fun, "gamma", sprintf(
        "gives %d regimes, but the model has %d", dim(P)[1L], model$dims[["nm"]]))
    }
    model$p <- P
  }
  if (length(dim(model$p)) == 3L && dim(model$p)[3L] != n) {
    arg_error(fun, "n", sprintf(
      "must be the number of the model's transition matrices (%d, one per time point); got %d",
      dim(model$p)[3L], n))
  }
  model
}

# Forecasts ----------------------------------------------------------------

# The filter's transition matrices for the n.ahead time points of a
# forecast from a fit: NULL for constant probabilities, else those of the
# covariates newtvtp (composite ones for ms_ar).
fit_transitions_ahead <- function(fit, newtvtp, n.ahead, tsp = NULL) {
  fun <- "predict.ms_fit"
  setup <- fit$setup
  if (is.null(setup$tvtp)) {
    if (!is.null(newtvtp)) {
      arg_error(fun, "newtvtp", "must be NULL: the transition probabilities of this fit do not depend on covariates")
    }
    return(NULL)
  }
  h <- check_count(n.ahead, fun, "n.ahead")
  Zn <- forecast_tvtp(setup, newtvtp, h, fun, tsp)
  P <- tvtp_transitions(fit$coefficients[setup$params$index$gamma], Zn,
                        setup$params$k)
  if (is.null(setup$comp)) P else composite_transitions(P, setup$comp)
}

# newp of predict.ms_filter: one nm x nm transition matrix, or one per time
# point ahead.
forecast_transition_matrices <- function(newp, model, h, fun) {
  nm <- model$dims[["nm"]]
  p <- tryCatch(check_transitions(newp, fun), dravon_argument_error = function(e) {
    arg_error(fun, "newp", sub(sprintf("^%s\\(\\): `p[^`]*` ", fun), "", conditionMessage(e)))
  })
  slices <- if (length(dim(p)) == 3L) dim(p)[3L] else 1L
  if (nrow(p) != nm || !slices %in% c(1L, h)) {
    arg_error(fun, "newp", sprintf(
      "must be an %d x %d transition matrix or %d x %d x %d (one per time point ahead); got %s",
      nm, nm, nm, nm, h, describe(newp)))
  }
  p
}

# A setup with covariates screens its starting points as the same model
# with a constant transition matrix (`constant`, made by the builder) does,
# each point's eta put on Z as the builder's start is.
tvtp_search_starts <- function(setup, stream) {
  pts <- search_starts(setup$constant, stream)
  if (is.null(pts)) return(NULL)
  ie <- setup$constant$params$index$eta
  stopifnot(identical(ie, seq_along(ie)), identical(setup$params$index$gamma[1L], 1L))
  out <- t(apply(pts, 1L, function(th) c(tvtp_start(th[ie], setup$tvtp), th[-ie])))
  colnames(out) <- names(setup$start)
  out
}
