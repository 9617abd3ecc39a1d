# Markov-switching regression: y[t] = x[t]' beta[S[t]] + e[t],
# e[t] ~ N(0, sigma2[S[t]]), the intercept, the other coefficients and the
# variance each switching or not. As an ms_model: no state, B the row of
# coefficients of each regime, R the variance. Parameters: the transition
# (softmax of eta, or of gamma' z[t] with covariates `tvtp`), the
# coefficients untransformed, log variances.

ms_regression <- function(y, x = NULL, k = 2,
                          switching = c("mean", "variance", "coefficients"),
                          intercept = TRUE, names = NULL, tvtp = NULL,
                          burn = 0) {
  fun <- "ms_regression"
  call <- match.call()
  switching <- if (missing(switching)) "mean"
               else check_switching(switching, c("mean", "variance", "coefficients"), fun)
  k <- check_count(k, fun, "k", min = 2)
  intercept <- check_flag(intercept, fun, "intercept")
  if (missing(y)) y <- NULL
  obs <- as_observations(y, 1L, fun)
  x <- align_inputs(x, obs$tsp, fun)
  nt <- nrow(obs$y)
  if (!is.null(x) && (NCOL(x) == 0L || NROW(x) == 0L)) {
    arg_error(fun, "x", sprintf(
      "must hold at least one regressor column for each of the nt = %d time points, or be NULL for a regression on the intercept alone; got %s",
      nt, describe(x)))
  }
  X <- if (is.null(x)) matrix(0, nt, 0L) else as_inputs(x, nt, NCOL(x), fun)
  if (intercept) X <- cbind(`(Intercept)` = rep(1, nt), X)
  Z <- if (!is.null(tvtp)) as_tvtp(tvtp, nt, fun)
  nx <- ncol(X)
  if (nx == 0L) {
    arg_error(fun, "x", "must give regressors when intercept = FALSE; got NULL")
  }
  if ("mean" %in% switching && !intercept) {
    arg_error(fun, "switching", "cannot be \"mean\" without an intercept (intercept = FALSE): use \"coefficients\"")
  }
  sw_col <- if ("coefficients" %in% switching) rep(TRUE, nx)
            else c(intercept && "mean" %in% switching, rep(FALSE, nx - intercept))
  sw_var <- "variance" %in% switching
  ok <- !is.na(obs$y[, 1L])
  if (sum(ok) < nx + 2L * k) {
    arg_error(fun, "y", sprintf(
      "must have at least %d observed values for %d regressors and %d regimes; got %d",
      nx + 2L * k, nx, k, sum(ok)))
  }
  regimes <- if (is.null(names)) as.character(seq_len(k))
             else regime_names(names, diag(k), k, fun)

  # Starting values: least squares, then k groups of the residuals (by
  # value when the mean or coefficients switch, by size when only the
  # variance does), so that regime 1 has the lowest mean (or variance).
  yy <- obs$y[ok, 1L]
  XX <- X[ok, , drop = FALSE]
  ls <- stats::lm.fit(XX, yy)
  if (ls$rank < nx) {
    arg_error(fun, "x", "has collinear columns (with the intercept): the regression is not identified")
  }
  beta <- ls$coefficients
  e <- ls$residuals
  g <- rank_groups(if (any(sw_col)) e else abs(e), k)
  B0 <- matrix(beta, k, nx, byrow = TRUE)
  if (any(sw_col)) {
    if (intercept && sw_col[1L]) {
      for (j in seq_len(k)) B0[j, 1L] <- beta[1L] + mean(e[g == j])
    } else {
      for (j in seq_len(k)) {
        fj <- stats::lm.fit(XX[g == j, , drop = FALSE], yy[g == j])
        if (fj$rank == nx) B0[j, sw_col] <- fj$coefficients[sw_col]
      }
    }
  }
  r <- yy - rowSums(XX * B0[g, , drop = FALSE])
  floor <- variance_floor(yy)
  s2 <- if (sw_var) vapply(seq_len(k), function(j) mean(r[g == j]^2), double(1))
        else mean(r^2)
  s2 <- pmax(s2, floor)
  gfull <- rep(NA_integer_, nt)
  gfull[ok] <- g
  p0 <- transition_start(gfull, k)

  cn <- colnames(X)
  coef_ids <- paste0("coef", seq_len(nx))
  reg <- param_registry(c(
    list(transition_block(k, Z)),
    lapply(seq_len(nx), function(cc) param_block(coef_ids[cc], 1L, sw_col[cc], label = cn[cc])),
    list(param_block("log_sigma2", 1L, sw_var, transform_log_variance(),
                     natural = "sigma"))), k, if (is.null(names)) NULL else regimes)
  values <- c(transition_start_values(p0, Z),
              stats::setNames(lapply(seq_len(nx), function(cc)
                if (sw_col[cc]) B0[, cc] else B0[1L, cc]), coef_ids),
              list(log_sigma2 = log(s2)))
  start <- param_pack(reg, values)
  data_args <- if (is.null(x)) "y" else c("y", "x")
  check_start_scale(start, fun, data_args)

  # Position in theta of B[j, c], regime by row.
  coef_map <- matrix(0L, k, nx)
  for (cc in seq_len(nx)) coef_map[, cc] <- param_positions(reg, coef_ids[cc])
  template <- builder_model(fun, data_args,
    p = if (is.null(Z)) p0 else array(p0, c(k, k, nt)), B = lapply(seq_len(k), function(j) matrix(B0[j, ], 1L)),
    R = if (sw_var) as.list(s2) else s2, names = regimes)
  y_out <- if (is.null(obs$tsp)) obs$y[, 1L] else y
  new_setup(kind = "regression", y = y_out, x = X, init = NULL,
            burn = check_burn(burn, nt, fun),
            build = regression_build(template, reg, coef_map, Z), dots = list(),
            start = start, natural = natural_of(reg),
            params = reg, template = template, coef_map = coef_map,
            intercept = intercept, k = k, switching = switching,
            regimes = regimes, call = call,
            ordered_by = if (intercept && sw_col[1L]) "mean" else if (sw_var) "variance",
            series = if (is.name(call$y)) as.character(call$y), tvtp = Z,
            filter_tvtp = Z, constant = if (!is.null(Z))
              ms_regression(y, x, k, switching, intercept, names))
}

regression_build <- function(template, reg, coef_map, Z) {
  force(template)
  k <- reg$k
  transition <- transition_of(reg, Z)
  iv <- reg$index$log_sigma2
  cm <- t(coef_map)
  function(theta) {
    theta <- as.double(theta)
    p <- transition(theta)
    B <- theta[cm]                     # B[1, c, j]: c fastest, then j
    s2 <- rep_len(exp(theta[iv]), k)
    if (any(!(s2 > 0))) stop("a variance is 0 (log_sigma2 below the range of exp)", call. = FALSE)
    refill(template, p = p, B = B, R = s2)
  }
}

# The fits' value evaluations: regression_build on the compiled likelihood's
# list of arrays, and the ergodic start; with two regimes and a constant p,
# the same arithmetic in compiled code.
value_fill.ms_setup_regression <- function(setup) {
  if (!is.null(setup$init)) return(NULL)
  reg <- setup$params
  arrays <- model_arrays(setup$template)
  if (is.null(setup$tvtp) && reg$k == 2L) {
    maps <- lapply(list(nb = length(setup$coef_map), nv = length(reg$index$log_sigma2),
                        eta = reg$index$eta, coef = t(setup$coef_map),
                        var = reg$index$log_sigma2), as.integer)
    start <- default_start_parts(setup$template$dims)
    return(safe_fill(function(theta)
      .Call(C_dravon_regression_fill, theta, maps, arrays, start)))
  }
  build <- regression_build(arrays, reg, setup$coef_map, setup$tvtp)
  start_of <- ergodic_start(setup$template$dims)
  function(theta) {
    arrays <- build(theta)
    if (!transition_sums_ok(arrays$p)) return(NULL)
    start <- start_of(arrays$p)
    if (is.null(start)) NULL else list(arrays = arrays, start = start)
  }
}

gradient_fill.ms_setup_regression <- function(setup) {
  fill <- value_fill(setup)
  if (is.null(fill)) NULL
  else structure(fill, ergodic = TRUE, jacobian = regression_jacobian(setup))
}

print.ms_setup_regression <- function(x, digits = max(3L, getOption("digits") - 3L),
                                      ...) {
  print_builder(x, "Markov-switching regression", digits)
}

# p from eta by the softmax, B[1, c, j] = theta[coef_map[j, c]],
# R[1, 1, j] = exp(log_sigma2[j]).
model_jacobian.ms_setup_regression <- function(setup, theta) {
  regression_jacobian(setup)(theta)
}

# That Jacobian as a function of theta, its constant parts made once.
regression_jacobian <- function(setup) {
  reg <- setup$params
  k <- reg$k
  J <- zero_model_jacobian(setup$template, stats::setNames(double(length(reg$names)), reg$names))
  cm <- t(setup$coef_map)
  J$B[cbind(seq_along(cm), as.vector(cm))] <- 1
  iv <- rep_len(reg$index$log_sigma2, k)
  at_R <- cbind(seq_len(k), iv)
  Z <- setup$tvtp
  function(theta) {
    theta <- stats::setNames(as.double(theta), reg$names)
    if (is.null(Z)) {
      ie <- reg$index$eta
      J$p[, ie] <- transition_jacobian(theta[ie], k)
    } else {
      ig <- reg$index$gamma
      J$p[, ig] <- tvtp_jacobian(theta[ig], Z, k)
    }
    J$R[at_R] <- exp(theta[iv])
    J
  }
}

forecast_inputs.ms_setup_regression <- function(setup, x, newx, n.ahead) {
  intercept_inputs(x, newx, n.ahead, setup$intercept)
}

# Starting points ------------------------------------------------------------
#
# The starting points of a switching regression: data-driven groupings of the
# time points, each turned into parameters by one M-step with hard
# weights, then EM iterations (Hamilton 1990). The E-step is the filter
# and smoother at theta; the M-step is closed-form: weighted least squares
# of each regime with the smoothed probabilities as weights, the weighted
# residual variances, and the transition matrix from the smoothed pair
# probabilities. The screen keeps the best few points for the optimiser.

# The regression's parameters as pieces: p (k x k), B (k x nx, regime by
# row), s2 (k), and back.
regression_pieces <- function(setup, theta) {
  theta <- as.double(theta)
  c(list(p = transition_from_eta(theta[setup$params$index$eta], setup$params$k)),
    coefficient_pieces(setup, theta))
}

# B and s2 alone, what the M-step reads of the current pieces.
coefficient_pieces <- function(setup, theta) {
  reg <- setup$params
  list(B = matrix(theta[setup$coef_map], reg$k, ncol(setup$coef_map)),
       s2 = rep_len(exp(theta[reg$index$log_sigma2]), reg$k))
}

regression_theta <- function(setup, pc, map = theta_map(setup)) {
  p <- clamp(pc$p, 1e-8, 1)
  p <- p / rep(colSums(p), each = nrow(p))
  theta <- double(length(map$names))
  theta[map$eta] <- eta_from_transition(p)
  theta[map$to] <- pc$B[map$from]
  theta[map$var] <- log(if (map$sw_var) pc$s2 else pc$s2[1L])
  stats::setNames(theta, map$names)
}

# Where regression_theta puts the pieces: B[from] at theta[to], each
# coefficient of every regime where it switches, else of the first.
theta_map <- function(setup) {
  reg <- setup$params
  k <- reg$k
  to <- from <- integer(0)
  for (cc in seq_len(ncol(setup$coef_map))) {
    id <- paste0("coef", cc)
    rows <- if (reg$blocks[[id]]$switching) seq_len(k) else 1L
    to <- c(to, reg$index[[id]])
    from <- c(from, (cc - 1L) * k + rows)
  }
  list(names = reg$names, eta = reg$index$eta, to = to, from = from,
       var = reg$index$log_sigma2, sw_var = reg$blocks$log_sigma2$switching)
}

# The observed rows of the regression: y, X and their positions, and the
# stacked design of the M-step's least squares.
regression_data <- function(setup) {
  y <- as.double(bare(setup$y))
  ok <- !is.na(y)
  X <- setup$x[ok, , drop = FALSE]
  stack <- stacked_design(setup, X)
  series <- loglik_data(setup$template, setup$y, setup$x, "ms_fit")
  dat <- list(y = y[ok], X = X, ok = ok, complete = all(ok), stack = stack,
              y_stacked = rep(y[ok], setup$params$k),
              coef_at = match(setup$coef_map, stack$positions),
              theta_map = theta_map(setup), floor = variance_floor(y[ok]),
              series = series, smoother = regime_smoother(setup$template$dims, series),
              dims = as.integer(c(series$dims[[1L]], setup$template$dims[["nm"]])),
              fill = value_fill(setup))
  # the compiled EM step's fixed inputs
  map <- dat$theta_map
  dat$em_step <- c(list(Z = stack$Z, ys = dat$y_stacked, X = X, y = dat$y,
                        coef_at = dat$coef_at, sw_var = map$sw_var, floor = dat$floor,
                        names = map$names),
                   lapply(list(coef_map = setup$coef_map, eta = map$eta, to = map$to,
                               from = map$from, var = map$var), as.integer))
  dat
}

# Stacked least squares over the regimes: regime j's rows carry X in the
# columns of regime j's coefficients (the distinct positions of coef_map).
stacked_design <- function(setup, X) {
  k <- setup$params$k
  cm <- setup$coef_map
  n <- nrow(X)
  pos <- sort(unique(as.vector(cm)))
  Z <- matrix(0, n * k, length(pos))
  for (j in seq_len(k)) {
    rows <- (j - 1L) * n + seq_len(n)
    for (cc in seq_len(ncol(X))) {
      col <- match(cm[j, cc], pos)
      Z[rows, col] <- Z[rows, col] + X[, cc]
    }
  }
  list(Z = Z, positions = pos)
}

# M-step: w (n x k) the regime weights of the observed time points, N
# (k x k, N[i, j] the expected moves from i to j), pc the current pieces
# (their variances weight the stacked least squares; coefficients that
# cannot be estimated keep their values).
regression_mstep <- function(setup, dat, w, N, pc) {
  n <- length(dat$y)
  # regime j's rows of the stacked design weigh w[, j] / s2[j]
  wt <- as.vector(w) / rep(pc$s2, each = n)
  b <- wls_coefficients(dat$stack$Z, dat$y_stacked, wt)
  B <- pc$B
  est <- b[dat$coef_at]
  fit <- is.finite(est)
  B[fit] <- est[fit]
  R2 <- (dat$y - dat$X %*% t(B))^2
  s2 <- if (dat$theta_map$sw_var) colSums(w * R2) / colSums(w)
        else rep(sum(w * R2) / n, nrow(B))
  s2[!is.finite(s2)] <- pc$s2[!is.finite(s2)]
  list(p = t(N / rowSums(N)), B = B, s2 = clamp(s2, dat$floor, Inf))
}

# lm.wfit(x, y, w)$coefficients without its names and fitted values: the
# same least squares (.lm.fit's) of the rows scaled by sqrt(w), then
# lm.wfit's NA for the columns beyond the rank, in x's order. Weights of
# 0 (rows lm.wfit drops), negative or NA go to lm.wfit itself.
wls_coefficients <- function(x, y, w) {
  if (!isTRUE(all(w > 0))) return(unname(stats::lm.wfit(x, y, w)$coefficients))
  wts <- sqrt(w)
  z <- stats::.lm.fit(x * wts, y * wts)
  coef <- z$coefficients
  if (z$rank < ncol(x)) coef[(z$rank + 1L):ncol(x)] <- NA
  if (z$pivoted) coef[z$pivot] <- coef
  coef
}

# E-step at theta: the log-likelihood, the smoothed regime probabilities of
# the observed time points and the expected moves; NULL where the filter
# fails there.
regression_estep <- function(setup, dat, theta) {
  out <- tryCatch(estep_regimes(setup, dat, theta),
                  error = function(e) if (ends_fit(e)) stop(e) else NULL)
  if (is.null(out) || !is.finite(out$loglik) || is.null(out$w)) return(NULL)
  out
}

# The same from the fill's arrays where it has them (the smoother's
# probabilities taken in compiled code).
estep_regimes <- function(setup, dat, theta) {
  a <- if (!is.null(dat$fill)) dat$fill(theta)
  if (is.null(a)) {
    return(estep_weights(smoothed_regimes(built_model(setup, theta)$model, dat$series), dat))
  }
  if (!is.double(a$arrays$p) || !is.double(a$start$pr)) {
    return(estep_weights(dat$smoother(a$arrays, a$start), dat))
  }
  f <- .Call(C_dravon_loglik, dat$series$dims, a$arrays, a$start, dat$series$yt,
             dat$series$xt, list(scaled = TRUE, filtered = TRUE))
  c(list(loglik = f$loglik), .Call(C_dravon_em_regimes, dat$dims, a$arrays$p,
                                   a$start$pr, f$filtered, dat$ok))
}

# The weights w of the observed time points (NULL where one is not
# finite) and the expected moves N from the smoothed regimes `out`.
estep_weights <- function(out, dat) {
  w <- t(out$prob[, -1L, drop = FALSE])
  if (!dat$complete) w <- w[dat$ok, , drop = FALSE]
  if (!all(is.finite(w))) w <- NULL
  k <- nrow(out$joint)
  # the pair probabilities summed over time, each pair's sum as sum() does it
  N <- matrix(.rowSums(out$joint, k * k, length(out$joint) %/% (k * k)), k, k)
  list(loglik = out$loglik, w = w, N = N + 1e-8)
}

# EM from theta: at most `iters` iterations, stopping when the
# log-likelihood gains less than `tol`, or, given `reached` (a point in
# the builder's order of the regimes and its log-likelihood, where an
# earlier EM ended), once it is there (near_point()); the best point met
# and its log-likelihood.
em_regression <- function(setup, dat, theta, iters, tol = 1e-6, reached = NULL) {
  best <- list(theta = theta, loglik = -Inf)
  for (it in seq_len(iters + 1L)) {
    e <- regression_estep(setup, dat, theta)
    if (is.null(e)) break
    gain <- e$loglik - best$loglik
    if (gain > 0) best <- list(theta = theta, loglik = e$loglik)
    if (it > iters || gain < tol) break
    if (!is.null(reached) && gain > 0 &&
        near_point(regression_order(setup, theta), e$loglik, reached$point, reached$loglik)) break
    theta <- em_step(setup, dat, theta, e)
  }
  best
}

# The M-step from theta given the E-step e, in compiled code where it
# gives R's bits: the weighted least squares as .lm.fit's, the residuals
# by %*% (dgemm, as R's default and "blas" products call it).
em_step <- function(setup, dat, theta, e) {
  if (getOption("matprod", "default") %in% c("default", "blas")) {
    out <- .Call(C_dravon_regression_em_theta, dat$em_step, as.double(theta), e$w, e$N)
    if (!is.null(out)) return(out)
  }
  regression_theta(setup, regression_mstep(
    setup, dat, e$w, e$N, coefficient_pieces(setup, as.double(theta))), dat$theta_map)
}

# Parameters of a grouping g (1..k per observed time point): one M-step
# with the groups as weights (a little of every regime everywhere, so that
# no regime is empty) and the moves between consecutive groups.
group_theta <- function(setup, dat, g) {
  k <- setup$params$k
  w <- outer(g, seq_len(k), "==") * (1 - 1e-3 * k) + 1e-3
  gfull <- rep(NA_integer_, length(dat$ok))
  gfull[dat$ok] <- g
  N <- t(transition_start(gfull, k))
  pc <- regression_pieces(setup, setup$start)
  pc$s2[] <- stats::var(dat$y)
  for (i in 1:2) pc <- regression_mstep(setup, dat, w, N, pc)
  regression_theta(setup, pc, dat$theta_map)
}

# Groupings of the time points: by residual magnitude, k-means on (y, x),
# and local fits (k-means on the coefficients and log variance of short
# consecutive blocks).
regression_groupings <- function(setup, dat) {
  k <- setup$params$k
  X <- dat$X
  e <- stats::lm.fit(X, dat$y)$residuals
  out <- list(abs = rank_groups(abs(e), k))
  vars <- X[, apply(X, 2L, stats::sd) > 0, drop = FALSE]
  out$kmeans <- kmeans_groups(scale(cbind(dat$y, vars)), k)
  n <- length(dat$y)
  len <- max(2L * ncol(X) + 2L, 8L)
  block <- (seq_len(n) - 1L) %/% len + 1L
  nb <- max(block)
  if (nb >= 2L * k) {
    feats <- t(vapply(seq_len(nb), function(b) {
      f <- stats::lm.fit(X[block == b, , drop = FALSE], dat$y[block == b])
      cf <- f$coefficients
      cf[!is.finite(cf)] <- 0
      c(cf, log(mean(f$residuals^2) + dat$floor))
    }, double(ncol(X) + 1L)))
    keep <- apply(feats, 2L, stats::sd) > 0
    if (any(keep)) out$local <- kmeans_groups(scale(feats[, keep, drop = FALSE]), k)[block]
  }
  out
}

# Regimes in the builder's order: by the intercept when the mean switches,
# else by the variance when it switches, else by the first switching
# coefficient.
regression_order <- function(setup, theta) {
  pc <- regression_pieces(setup, theta)
  reg <- setup$params
  sw <- vapply(seq_len(ncol(pc$B)), function(cc)
    reg$blocks[[paste0("coef", cc)]]$switching, logical(1))
  key <- if ("mean" %in% setup$switching && sw[1L]) pc$B[, 1L]
         else if (reg$blocks$log_sigma2$switching) pc$s2
         else pc$B[, which(sw)[1L]]
  o <- order(key)
  regression_theta(setup, list(p = pc$p[o, o, drop = FALSE],
                               B = pc$B[o, , drop = FALSE], s2 = pc$s2[o]))
}

# Whether a setup needs the screen of several starts: switching slopes or
# variances, or more than two regimes.
needs_screen <- function(setup) {
  reg <- setup$params
  slopes <- vapply(seq_len(ncol(setup$coef_map)), function(cc)
    reg$blocks[[paste0("coef", cc)]]$switching, logical(1))
  if (setup$intercept) slopes <- slopes[-1L]
  any(slopes) || reg$blocks$log_sigma2$switching || reg$k >= 3L
}

# The starting points of a fit of a regression: EM from the builder's
# start, and, where the model needs it, from the groupings and four random
# ones too (drawn from `stream`, or from the caller's random state when
# there is none), a short EM from each and a
# longer one from the best `keep`. Rows: the points, best first; with
# `distinct`, without those the EM took to the best one's point.
search_starts.ms_setup_regression <- function(setup, stream, distinct = TRUE, ...) {
  if (!is.null(setup$tvtp)) return(tvtp_search_starts(setup, stream))
  dat <- regression_data(setup)
  if (!needs_screen(setup)) {
    return(rbind(regression_order(setup, em_regression(setup, dat, setup$start, 25L)$theta)))
  }
  cands <- c(list(setup$start),
             lapply(regression_groupings(setup, dat), group_theta, setup = setup, dat = dat))
  draw <- function() lapply(1:4, function(i) random_chain(length(dat$y), setup$params$k))
  chains <- if (is.null(stream)) draw() else with_stream(stream, draw())
  cands <- c(cands, lapply(chains, group_theta, setup = setup, dat = dat))
  short <- lapply(cands, function(th) em_regression(setup, dat, th, 10L))
  ll <- vapply(short, function(r) r$loglik, double(1))
  keep <- distinct_best(ll, 2L)
  # a second long EM that reaches the first one's point stops there, as
  # same_point() would then drop it
  long <- list()
  for (r in short[keep]) {
    reached <- if (distinct && length(long)) {
      list(point = regression_order(setup, long[[1L]]$theta), loglik = long[[1L]]$loglik)
    }
    long[[length(long) + 1L]] <- em_regression(setup, dat, r$theta, 100L, reached = reached)
  }
  names(long) <- names(short[keep])
  ll <- vapply(long, function(r) r$loglik, double(1))
  o <- order(-ll)
  out <- do.call(rbind, lapply(long[o], function(r) regression_order(setup, r$theta)))
  colnames(out) <- names(setup$start)
  if (!distinct) return(out)
  out[!same_point(out, ll[o]), , drop = FALSE]
}

# Which rows (points, best first, with their log-likelihoods ll) the EM
# took to the first one's point (near_point()): the optimiser need not run
# from them.
same_point <- function(pts, ll) {
  vapply(seq_along(ll), function(i) {
    i > 1L && near_point(pts[i, ], ll[i], pts[1L, ], ll[1L])
  }, logical(1))
}

# Whether point a (log-likelihood la) is at point b (lb): to a part in 10^6
# of the log-likelihood and 10^2 of each parameter (EM creeps along flat
# directions).
near_point <- function(a, la, b, lb) {
  gap <- abs(a - b) / pmax(1, abs(b))
  isTRUE(max(gap) < 1e-2 && abs(la - lb) < 1e-6 * max(1, abs(lb)))
}
