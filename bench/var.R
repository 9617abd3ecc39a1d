# Fits of Markov-switching VARs (ms_var): an MSIH(2)-VAR(2) and an
# MSM(2)-VAR(2) in three variables with 300 observations, from the
# defaults (EM starts, then the search with the exact gradient, then the
# Hessian). Table var_sizes: the fit time over the number of variables,
# the order and the regimes (long; only when asked). Sourced by
# bench/run.R (timed_fit and show come from there).

# A path of an MS-VAR: intercepts (or means, mean = TRUE) nu (ny x k),
# AR matrices A[[l]] common to the regimes, covariances Sig[[j]].
var_path <- function(n, nu, A, Sig, P, mean = FALSE, seed = 1, burn = 50) {
  set.seed(seed)
  ny <- nrow(nu); k <- ncol(nu); q <- length(A)
  N <- n + burn
  s <- integer(N); s[1] <- 1L
  for (t in 2:N) s[t] <- sample.int(k, 1L, prob = P[, s[t - 1L]])
  y <- matrix(0, N, ny)
  for (t in (q + 1L):N) {
    acc <- nu[, s[t]]
    for (l in seq_len(q)) acc <- acc + A[[l]] %*% (y[t - l, ] - if (mean) nu[, s[t - l]] else 0)
    y[t, ] <- acc + t(chol(Sig[[s[t]]])) %*% rnorm(ny)
  }
  y[-seq_len(burn), , drop = FALSE]
}

# A stationary VAR(q) in ny variables with k regimes of distinct levels
# and variances.
var_case <- function(ny, q, k, n, mean = FALSE, seed = 1) {
  A <- lapply(seq_len(q), function(l) diag(0.4 / l, ny) + 0.05 * (row(diag(ny)) == col(diag(ny)) + 1L))
  nu <- sapply(seq_len(k), function(j) rep(2 * (j - 1), ny))
  Sig <- lapply(seq_len(k), function(j) diag(j, ny) + 0.3)
  P <- matrix(0.1 / (k - 1), k, k)
  diag(P) <- 0.9
  var_path(n, nu, A, Sig, P, mean = mean, seed = seed)
}

if (want("var")) {
  var_rows <- do.call(rbind, lapply(list(
    list(label = "MSIH(2)-VAR(2)", switching = c("intercept", "covariance"), mean = FALSE),
    list(label = "MSM(2)-VAR(2)", switching = "mean", mean = TRUE)), function(cs) {
      Y <- var_case(3, 2, 2, 300, mean = cs$mean)
      setup <- ms_var(Y, order = 2, k = 2, switching = cs$switching)
      fit <- timed_fit(paste0("var_", cs$label), function() ms_fit(setup))
      data.frame(model = cs$label, variables = 3, observations = 300,
                 parameters = length(start_values(setup)),
                 regimes_filtered = fit$fit$model$dims[["nm"]], fit_s = fit$seconds,
                 evaluations = fit$fit$evaluations, gradients = fit$fit$gradients,
                 loglik = logLik(fit$fit)[1])
    }))
  show("Markov-switching VARs, 3 variables, 300 observations: ms_fit(ms_var(...)) from the defaults, Hessian included",
       var_rows)
}

# Sizes: 2 to 6 variables, order 1 to 4, 2 and 3 regimes, 300 observations;
# a size is skipped once a smaller one of its row took more than a minute.
if (want("var_sizes")) {
  size_rows <- list()
  for (form in c("intercept", "mean")) for (k in c(3, 2)) for (ny in c(2, 4, 6)) {
    slow <- FALSE
    for (q in 1:4) {
      if (form == "mean" && k^(q + 1) > 256) break
      if (slow) break
      sw <- if (form == "mean") c("mean", "covariance") else c("intercept", "covariance")
      Y <- var_case(ny, q, k, 300, mean = form == "mean")
      setup <- ms_var(Y, order = q, k = k, switching = sw)
      t <- system.time(fit <- ms_fit(setup))[["elapsed"]]
      slow <- t > 60
      size_rows[[length(size_rows) + 1L]] <- data.frame(
        model = dravon:::var_label(setup), variables = ny, order = q, regimes = k,
        parameters = length(start_values(setup)), regimes_filtered = fit$model$dims[["nm"]],
        fit_s = t, evaluations = fit$evaluations, loglik = fit$loglik)
      cat(sprintf("  %s ny = %d: %.1f s\n", dravon:::var_label(setup), ny, t))
    }
  }
  show("Markov-switching VARs with switching covariances, 300 observations: fit time by size (a row stops after a fit of more than a minute)",
       do.call(rbind, size_rows))
}
