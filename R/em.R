# Starting points of a switching regression: data-driven groupings of the
# time points, each turned into parameters by one M-step with hard
# weights, then EM iterations (Hamilton 1990). The E-step is the filter
# and smoother at theta; the M-step is closed-form: weighted least squares
# of each regime with the smoothed probabilities as weights, the weighted
# residual variances, and the transition matrix from the smoothed pair
# probabilities. The screen keeps the best few points for the optimiser.

# The regression's parameters as pieces: p (k x k), B (k x nx, regime by
# row), s2 (k), and back.
regression_pieces <- function(setup, theta) {
  reg <- setup$params
  k <- reg$k
  theta <- as.double(theta)
  list(p = transition_from_eta(theta[reg$index$eta], k),
       B = matrix(theta[setup$coef_map], k, ncol(setup$coef_map)),
       s2 = rep_len(exp(theta[reg$index$log_sigma2]), k))
}

regression_theta <- function(setup, pc) {
  reg <- setup$params
  nx <- ncol(pc$B)
  sw <- function(id) reg$blocks[[id]]$switching
  p <- pmin(pmax(pc$p, 1e-8), 1)
  p <- sweep(p, 2L, colSums(p), "/")
  values <- c(list(eta = eta_from_transition(p)),
              stats::setNames(lapply(seq_len(nx), function(cc) {
                id <- paste0("coef", cc)
                if (sw(id)) pc$B[, cc] else pc$B[1L, cc]
              }), paste0("coef", seq_len(nx))),
              list(log_sigma2 = log(if (sw("log_sigma2")) pc$s2 else pc$s2[1L])))
  param_pack(reg, values)
}

# The observed rows of the regression: y, X and their positions.
regression_data <- function(setup) {
  y <- as.double(bare(setup$y))
  ok <- !is.na(y)
  list(y = y[ok], X = setup$x[ok, , drop = FALSE], ok = ok,
       floor = variance_floor(y[ok]))
}

# M-step: w (n x k) the regime weights of the observed time points, N
# (k x k, N[i, j] the expected moves from i to j), pc the current pieces
# (their variances weight the stacked least squares; coefficients that
# cannot be estimated keep their values).
regression_mstep <- function(setup, dat, w, N, pc) {
  k <- setup$params$k
  cm <- setup$coef_map
  n <- length(dat$y)
  nx <- ncol(dat$X)
  pos <- sort(unique(as.vector(cm)))
  # Stacked least squares over the regimes: regime j's rows carry X in the
  # columns of regime j's coefficients, weight w[, j] / s2[j].
  Z <- matrix(0, n * k, length(pos))
  for (j in seq_len(k)) {
    rows <- (j - 1L) * n + seq_len(n)
    for (cc in seq_len(nx)) {
      col <- match(cm[j, cc], pos)
      Z[rows, col] <- Z[rows, col] + dat$X[, cc]
    }
  }
  wt <- as.vector(w) / rep(pc$s2, each = n)
  b <- stats::lm.wfit(Z, rep(dat$y, k), wt)$coefficients
  B <- pc$B
  est <- matrix(b[match(cm, pos)], k, nx)
  B[is.finite(est)] <- est[is.finite(est)]
  R2 <- (dat$y - dat$X %*% t(B))^2
  s2 <- if (setup$params$blocks$log_sigma2$switching) colSums(w * R2) / colSums(w)
        else rep(sum(w * R2) / n, k)
  s2[!is.finite(s2)] <- pc$s2[!is.finite(s2)]
  list(p = t(N / rowSums(N)), B = B, s2 = pmax(s2, dat$floor))
}

# E-step at theta: the log-likelihood, the smoothed regime probabilities of
# the observed time points and the expected moves; NULL where the filter
# fails there.
regression_estep <- function(setup, dat, theta) {
  out <- tryCatch({
    b <- built_model(setup, theta)
    f <- suppressWarnings(ms_filter(b$model, setup$y, setup$x))
    if (!is.finite(f$loglik)) NULL else list(f = f, sm = ms_smooth(f))
  }, error = function(e) if (ends_fit(e)) stop(e) else NULL)
  if (is.null(out)) return(NULL)
  w <- bare(out$sm$smoothed)[dat$ok, , drop = FALSE]
  if (!all(is.finite(w))) return(NULL)
  list(loglik = out$f$loglik, w = w,
       N = apply(out$sm$joint, c(1L, 2L), sum) + 1e-8)
}

# EM from theta: at most `iters` iterations, stopping when the
# log-likelihood gains less than `tol`; the best point met and its
# log-likelihood.
em_regression <- function(setup, dat, theta, iters, tol = 1e-6) {
  best <- list(theta = theta, loglik = -Inf)
  for (it in seq_len(iters + 1L)) {
    e <- regression_estep(setup, dat, theta)
    if (is.null(e)) break
    gain <- e$loglik - best$loglik
    if (gain > 0) best <- list(theta = theta, loglik = e$loglik)
    if (it > iters || gain < tol) break
    theta <- regression_theta(setup, regression_mstep(
      setup, dat, e$w, e$N, regression_pieces(setup, theta)))
  }
  best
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
  regression_theta(setup, pc)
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

# k-means started from the points at evenly spaced ranks of the first
# column: deterministic, so the screen depends on the seed only through its
# random points.
kmeans_groups <- function(Z, k) {
  Z[!is.finite(Z)] <- 0
  o <- order(Z[, 1L])
  at <- o[pmax(1L, round((seq_len(k) - 0.5) / k * nrow(Z)))]
  km <- tryCatch(stats::kmeans(Z, Z[at, , drop = FALSE], iter.max = 50L),
                 error = function(e) NULL)
  if (is.null(km)) rank_groups(Z[, 1L], k) else km$cluster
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
# longer one from the best `keep`. Rows: the points, best first.
search_starts.ms_setup_regression <- function(setup, stream, ...) {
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
  long <- lapply(short[keep], function(r) em_regression(setup, dat, r$theta, 100L))
  ll <- vapply(long, function(r) r$loglik, double(1))
  pts <- lapply(long[order(-ll)], function(r) regression_order(setup, r$theta))
  out <- do.call(rbind, pts)
  colnames(out) <- names(setup$start)
  out
}

# Positions of the best n values that differ from each other by more than
# 1e-3 (fewer when there are not so many).
distinct_best <- function(ll, n) {
  o <- order(-ll)
  o <- o[is.finite(ll[o])]
  out <- integer(0)
  for (i in o) {
    if (length(out) == n) break
    if (all(abs(ll[out] - ll[i]) > 1e-3)) out <- c(out, i)
  }
  if (!length(out)) 1L else out
}

# A random grouping that persists: each time point keeps the group of the
# one before with probability 0.9, else draws one.
random_chain <- function(n, k) {
  g <- integer(n)
  g[1L] <- sample.int(k, 1L)
  for (t in seq_len(n)[-1L]) g[t] <- if (stats::runif(1) < 0.9) g[t - 1L] else sample.int(k, 1L)
  g
}

# The starting points of an autoregression where its variance or
# coefficients switch or there are three or more regimes: the builder's
# start, and those of the regression of y[t] on its lags with switching
# intercept (and variance, coefficients), mapped to the means
# mu[j] = c[j] / (1 - sum(phi[j])); the best two by log-likelihood.
search_starts.ms_setup_ar <- function(setup, stream, ...) {
  if (!is.null(setup$tvtp)) return(tvtp_search_starts(setup, stream))
  reg <- setup$params
  if (!reg$blocks$log_sigma2$switching && !reg$blocks$ar$switching && reg$k < 3L) {
    return(NULL)
  }
  best_points(setup, c(list(setup$start), lag_regression_starts(setup, stream)))
}

# The best two of the points `cands` (a list of theta) by log-likelihood,
# as rows.
best_points <- function(setup, cands) {
  ll <- vapply(cands, function(th) tryCatch({
    b <- built_model(setup, th)
    ms_loglik(b$model, setup$y, setup$x, b$init)
  }, error = function(e) if (ends_fit(e)) stop(e) else -Inf), double(1))
  ll[!is.finite(ll)] <- -Inf
  out <- do.call(rbind, cands[distinct_best(ll, 2L)])
  colnames(out) <- names(setup$start)
  out
}

lag_regression_starts <- function(setup, stream) {
  q <- setup$order
  k <- setup$k
  yv <- as.double(bare(setup$data))
  nt <- length(yv)
  if (anyNA(yv)) return(list())
  lags <- vapply(seq_len(q), function(l) yv[(q - l + 1L):(nt - l)], double(nt - q))
  lags <- matrix(lags, nt - q, q, dimnames = list(NULL, paste0("ar", seq_len(q))))
  blocks <- setup$params$blocks
  sw <- c(if (blocks$mu$switching) "mean", if (blocks$log_sigma2$switching) "variance",
          if (blocks$ar$switching) "coefficients")
  rs <- tryCatch(ms_regression(yv[-seq_len(q)], lags, k = k, switching = sw),
                 error = function(e) NULL)
  if (is.null(rs)) return(list())
  pts <- search_starts(rs, stream)
  lapply(seq_len(nrow(pts)), function(r) ar_from_regression(setup, regression_pieces(rs, pts[r, ])))
}

# The autoregression's theta from the pieces of the lag regression, the
# regimes ordered by mean when it switches, else by variance.
ar_from_regression <- function(setup, pc) {
  blocks <- setup$params$blocks
  phi <- t(pc$B[, -1L, drop = FALSE])
  persist <- 1 - colSums(phi)
  mu <- ifelse(abs(persist) > 1e-3, pc$B[, 1L] / persist, mean(setup$y, na.rm = TRUE))
  key <- if (blocks$mu$switching) mu else pc$s2
  o <- order(key)
  p <- pmin(pmax(pc$p[o, o, drop = FALSE], 1e-8), 1)
  p <- sweep(p, 2L, colSums(p), "/")
  param_pack(setup$params, list(
    eta = eta_from_transition(p),
    mu = if (blocks$mu$switching) mu[o] else mean(mu),
    ar = if (blocks$ar$switching) phi[, o] else rowMeans(phi),
    log_sigma2 = log(if (blocks$log_sigma2$switching) pc$s2[o] else mean(pc$s2))))
}
