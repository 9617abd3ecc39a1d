# Fits with and without the exact gradient: likelihood evaluations, seconds
# and the maximum reached. Sourced by bench/run.R (per_call, timed_fit and
# cases come from there). A gradient counts as its measured cost over one
# likelihood evaluation at the fitted parameters (likelihood-equivalents).

data(fedfunds, package = "dravon")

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

# A one-factor switching DFM: f AR(2) with a switching intercept, four
# series y_r = l_r f + e_r, e_r ~ N(0, exp(s_r)); 14 parameters.
dfm_build <- function(theta) {
  p11 <- plogis(theta[1]); p22 <- plogis(theta[2])
  ms_model(p = matrix(c(p11, 1 - p11, 1 - p22, p22), 2),
           c = list(c(theta[3], 0), c(theta[4], 0)),
           H = matrix(c(theta[5], 1, theta[6], 0), 2), K = diag(c(1, 0)),
           W = cbind(theta[7:10], 0), R = diag(exp(theta[11:14])))
}
dfm_truth <- c(qlogis(0.95), qlogis(0.9), -0.4, 0.8, 0.9, -0.3,
               c(1, 0.8, 0.6, 0.4), log(c(0.5, 0.4, 0.3, 0.6)))
dfm_sim <- ms_simulate(dfm_build(dfm_truth), 240, init = ms_init(cov = diag(2)),
                       seed = 11)
dfm_start <- dfm_truth + c(-0.5, -0.5, 0.2, -0.2, -0.2, 0.1, rep(0.1, 4), rep(0.2, 4))
names(dfm_start) <- c("p11", "p22", "mu1", "mu2", "phi1", "phi2",
                      sprintf("l%d", 1:4), sprintf("s%d", 1:4))

fit_jobs <- list(
  fedfunds = list(label = "fedfunds, ms_regression(k = 2)",
                  fit = function(...) ms_fit(ms_regression(fedfunds, k = 2), ...)),
  hamilton_ar4 = list(label = "Hamilton AR(4), ms_ar(rgnp, 4, 2)",
                      fit = if (!is.null(cases$hamilton_ar4))
                        function(...) ms_fit(cases$hamilton_ar4$setup, ...)),
  cycle = list(label = "AR(2) cycle, ne 2, nt 150",
               fit = function(...) ms_fit(cycle_sim$y, cycle_build, cycle_start,
                                          x = rep(1, 150),
                                          init = ms_init(cov = diag(2)), ...)),
  dfm = list(label = "one-factor switching DFM, ne 2, ny 4, nt 240",
             fit = function(...) ms_fit(dfm_sim$y, dfm_build, dfm_start,
                                        init = ms_init(cov = diag(2)), ...)))

has_gradient <- "gradient" %in% names(formals(ms_control))
with_gradient <- function(job, on) job$fit(control = ms_control(gradient = on))

# The gradient's cost over one likelihood evaluation at the fit's parameters.
gradient_cost <- function(fit) {
  b <- dravon:::built_model(fit$setup, coef(fit))
  y <- as.matrix(fit$setup$y)
  one <- function(g) ms_loglik(b$model, y, fit$setup$x, b$init,
                               scaled = fit$scaled, gradient = g)
  stopifnot(identical(one(FALSE), as.vector(one(TRUE))))
  per_call(function() one(TRUE), batches = 3) /
    per_call(function() one(FALSE), batches = 3)
}

fit_rows <- do.call(rbind, lapply(names(fit_jobs), function(key) {
  job <- fit_jobs[[key]]
  if (is.null(job$fit)) return(NULL)
  if (!has_gradient) {
    num <- timed_fit(key, job$fit)
    return(data.frame(fit = job$label, numerical_evaluations = num$fit$evaluations,
                      numerical_s = num$seconds, numerical_loglik = logLik(num$fit)[1]))
  }
  num <- timed_fit(paste0(key, "_numerical"), function() with_gradient(job, FALSE))
  grad <- timed_fit(paste0(key, "_gradient"), function() with_gradient(job, TRUE))
  cost <- gradient_cost(grad$fit)
  equiv <- grad$fit$evaluations + cost * grad$fit$gradients
  data.frame(fit = job$label,
             numerical_evaluations = num$fit$evaluations, numerical_s = num$seconds,
             numerical_loglik = logLik(num$fit)[1],
             gradient_evaluations = grad$fit$evaluations,
             gradients = grad$fit$gradients, gradient_cost = cost,
             likelihood_equivalents = equiv, gradient_s = grad$seconds,
             gradient_loglik = logLik(grad$fit)[1],
             fewer_evaluations = num$fit$evaluations / equiv,
             target = if (key %in% c("hamilton_ar4", "dfm")) ">= 5" else "",
             speedup = num$seconds / grad$seconds)
}))
show("Fits from their defaults: likelihood evaluations and seconds, with and without the gradient",
     fit_rows,
     if (!has_gradient) "(ms_control has no option gradient: only the numerical path is measured)")
