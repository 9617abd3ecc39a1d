# Fitting times: the federal funds switching mean from its default starts,
# and a two-regime AR(2)-cycle state-space model (ne = 2, nt = 150).
# Sourced by bench/run.R; `per_call` comes from there.

data(fedfunds, package = "dravon")
fedfunds_fit <- function() ms_fit(ms_regression(fedfunds, k = 2))

cycle_build <- function(theta) {
  p11 <- plogis(theta[1]); p22 <- plogis(theta[2])
  H <- matrix(c(theta[5], 1, theta[6], 0), 2)
  ms_model(p = matrix(c(p11, 1 - p11, 1 - p22, p22), 2),
           H = H, K = diag(c(exp(theta[7]), 0)), W = matrix(c(1, 0), 1),
           B = list(theta[3], theta[4]), R = exp(theta[8]))
}
cycle_truth <- c(qlogis(0.95), qlogis(0.9), -1, 1.5, 1.2, -0.5, log(0.25), log(0.3))
cycle_sim <- ms_simulate(cycle_build(cycle_truth), 150, x = rep(1, 150), seed = 3)
cycle_start <- c(p11 = 2, p22 = 2, mu1 = -0.5, mu2 = 1, phi1 = 0.5, phi2 = 0,
                 lsc = log(0.5), lse = log(0.5))
cycle_fit <- function() ms_fit(cycle_sim$y, cycle_build, cycle_start, x = rep(1, 150),
                               init = ms_init(cov = diag(2)))

fits <- data.frame(
  fit = c("federal funds, ms_regression(k = 2)", "AR(2) cycle, ne = 2, nt = 150"),
  seconds = c(per_call(fedfunds_fit, budget = 1, batches = 3),
              per_call(cycle_fit, budget = 1, batches = 3)),
  loglik = c(logLik(fedfunds_fit())[1], logLik(cycle_fit())[1]))
cat("\nFitting (median seconds per fit)\n")
print(fits, row.names = FALSE)
