# Two forms of the same Markov-switching autoregression (Hamilton 1989):
#
#   lagged: ms_ar's form, k^q composites (S[t], ..., S[t-q+1]) with the
#           deviations y - mu of the last q time points as a state (ne = q);
#   no state: k^(q+1) composites (S[t], ..., S[t-q]) and a switching
#           regression on the lags, y[t] = B_j (1, y[t-1], ..., y[t-q])' + e,
#           with B_j = (mu[S[t]] - sum_l phi_l mu[S[t-l]], phi), R_j the
#           variance of S[t]; no state, so the likelihood-only filter forms
#           one density factor per composite and weighs only the 2 k^(q+1)
#           allowed moves.
#
# Both are conditional on the first q observations and start from the
# chain's ergodic distribution, so their log-likelihoods agree up to the
# rounding of the two arithmetics. Run from the package root once the
# package is in lib/ (make bench does that):
#   Rscript bench/ar_forms.R            Rscript bench/ar_forms.R --quick

.libPaths(c("lib", "bench/lib", .libPaths()))
suppressPackageStartupMessages(library(dravon))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
source("bench/models.R")
options(width = 200, digits = 4)

source("bench/timing.R")

# The no-state form of order q with k regimes: p[to, from] the base chain,
# mu and sigma2 one per regime, phi q x k (a column per regime of S[t]).
# Returns the model, its start, and y and x from time point q + 1 on.
no_state_form <- function(y, q, p, mu, phi, sigma2) {
  k <- nrow(p)
  S <- as.matrix(expand.grid(rep(list(seq_len(k)), q + 1L)))  # S[t], ..., S[t-q]
  nc <- nrow(S)
  code <- function(s) 1L + sum((s - 1L) * k^(seq_along(s) - 1L))
  P <- matrix(0, nc, nc)
  for (from in seq_len(nc)) for (s in seq_len(k))
    P[code(c(s, S[from, seq_len(q)])), from] <- p[s, S[from, 1L]]
  B <- lapply(seq_len(nc), function(j) {
    f <- phi[, S[j, 1L]]
    matrix(c(mu[S[j, 1L]] - sum(f * mu[S[j, -1L]]), f), 1L)
  })
  pi <- dravon:::ergodic_or_null(p)
  prob <- vapply(seq_len(nc), function(j) {
    s <- S[j, ]
    pi[s[q + 1L]] * prod(p[cbind(s[seq_len(q)], s[-1L])])
  }, double(1))
  nt <- length(y)
  x <- cbind(1, vapply(seq_len(q), function(l) y[(q + 1L - l):(nt - l)], double(nt - q)))
  list(model = ms_model(p = P, B = B, R = as.list(sigma2[S[, 1L]])),
       init = ms_init(prob = prob / sum(prob), cov = 0),
       y = as.double(y[-seq_len(q)]), x = x)
}

y <- rgnp_series()
if (is.null(y)) stop("Hamilton's series not found", call. = FALSE)
s2 <- exp(-0.262658)^2
forms <- list(
  list(label = "AR(4), switching mean (Hamilton's estimates)", q = 4, switching = "mean",
       p = c(0.754673, 0.095915), mu = c(-0.358811, 1.163516),
       phi = c(0.013486, -0.057521, -0.246983, -0.212923), sigma2 = s2),
  list(label = "AR(1), switching mean and AR", q = 1, switching = c("mean", "ar"),
       p = c(0.75, 0.1), mu = c(-0.4, 1.2), phi = c(0.1, 0.3), sigma2 = 0.6),
  list(label = "AR(2), switching mean and AR", q = 2, switching = c("mean", "ar"),
       p = c(0.75, 0.1), mu = c(-0.4, 1.2), phi = c(0.1, -0.1, 0.3, -0.05), sigma2 = 0.6))

rows <- lapply(forms, function(f) {
  setup <- ms_ar(y, order = f$q, k = 2, switching = f$switching)
  b <- setup$build(ar_theta(f$p[1], f$p[2], f$mu, f$phi, f$sigma2))
  lagged <- function() ms_loglik(b$model, setup$y, setup$x, b$init)
  P <- matrix(c(f$p[1], 1 - f$p[1], f$p[2], 1 - f$p[2]), 2)
  phi <- matrix(f$phi, f$q, 2)  # a column per regime, recycled when the AR does not switch
  n <- no_state_form(as.numeric(y), f$q, P, f$mu, phi, rep_len(f$sigma2, 2))
  free <- function() ms_loglik(n$model, n$y, n$x, n$init)
  t1 <- per_call(lagged); t2 <- per_call(free)
  data.frame(model = f$label,
             lagged = sprintf("%d composites, ne %d", b$model$dims[["nm"]], b$model$dims[["ne"]]),
             lagged_us = 1e6 * t1,
             no_state = sprintf("%d composites, nx %d", n$model$dims[["nm"]], n$model$dims[["nx"]]),
             no_state_us = 1e6 * t2, lagged_over_no_state = t1 / t2,
             lagged_loglik = sprintf("%.10f", lagged()), no_state_loglik = sprintf("%.10f", free()),
             rel_diff = abs(lagged() - free()) / abs(lagged()))
})
cat("\n== ms_ar's lagged-deviation form against the no-state composite form (ms_loglik, median us) ==\n")
print(do.call(rbind, rows), row.names = FALSE)
