# Fits from the defaults reach the maximum on models whose builder's start
# alone does not: switching slopes and variances, three regimes. The oracle
# is the fit started at the true parameters of the simulation.

chain <- function(n, P) {
  s <- integer(n)
  s[1L] <- 1L
  for (t in 2:n) s[t] <- sample.int(nrow(P), 1L, prob = P[, s[t - 1L]])
  s
}

# theta of a regression setup at given p, coefficients (k x nx) and sds.
truth_theta <- function(setup, p, B, sd) {
  reg <- setup$params
  th <- setup$start
  th[reg$index$eta] <- dravon:::eta_from_transition(p)
  th[setup$coef_map] <- B
  th[reg$index$log_sigma2] <- log(sd^2)
  th
}

# Slope 0.5 or 2 and sd 0.5 or 1, switching every 25 time points.
switching_slope_setup <- function() {
  set.seed(1)
  x <- rnorm(200)
  s <- rep(rep(1:2, each = 25), 4)
  y <- 1 + c(0.5, 2)[s] * x + rnorm(200, sd = c(0.5, 1)[s])
  ms_regression(y, cbind(slope = x), k = 2,
                switching = c("coefficients", "variance"))
}

from_truth <- function(setup, theta) {
  suppressWarnings(ms_fit(setup, start = theta))$loglik
}

test_that("the switching slope and variance example reaches the maximum and the truth", {
  setup <- switching_slope_setup()
  fit <- expect_silent(ms_fit(setup))
  best <- from_truth(setup, truth_theta(setup, matrix(c(.96, .04, .04, .96), 2),
                                        cbind(1, c(0.5, 2)), c(0.5, 1)))
  expect_gt(fit$loglik, best - 1e-4)
  nat <- coef(fit, natural = TRUE)
  # regimes ordered by their variance: regime 1 is the calm one
  expect_equal(unname(nat[c("slope[1]", "slope[2]")]), c(0.5, 2), tolerance = 0.1)
  expect_equal(unname(nat[c("sigma[1]", "sigma[2]")]), c(0.5, 1), tolerance = 0.1)
  expect_true(all(nat[startsWith(names(nat), "p[")] > 0.01))
  expect_length(fit$status, 0L)
  expect_output(print(fit), "converged by BFGS")
  # the same seed, the same fit; the screen leaves the caller's random state
  again <- ms_fit(setup, seed = 3)
  expect_identical(ms_fit(setup, seed = 3)$coefficients, again$coefficients)
  seed <- .Random.seed
  ms_fit(setup, seed = 3)
  expect_identical(.Random.seed, seed)
})

test_that("a series regressed on its own lag with switching slope and variance", {
  set.seed(4)
  n <- 250
  s <- chain(n + 1L, matrix(c(.95, .05, .05, .95), 2))
  z <- numeric(n + 1L)
  for (t in 2:(n + 1L)) z[t] <- 0.1 + c(0.9, 0.3)[s[t]] * z[t - 1L] + rnorm(1, sd = c(0.1, 0.4)[s[t]])
  y <- z[-1L]
  lag <- z[-(n + 1L)]
  setup <- ms_regression(y, cbind(lag = lag), switching = c("coefficients", "variance"))
  fit <- ms_fit(setup)
  best <- from_truth(setup, truth_theta(setup, matrix(c(.95, .05, .05, .95), 2),
                                        cbind(0.1, c(0.9, 0.3)), c(0.1, 0.4)))
  expect_gt(fit$loglik, best - 1e-4)
  expect_equal(unname(coef(fit, natural = TRUE)[c("lag[1]", "lag[2]")]), c(0.9, 0.3),
               tolerance = 0.15)
})

test_that("three regimes with exogenous regressors reach the maximum", {
  set.seed(3)
  n <- 200
  P <- matrix(c(.9, .05, .05, .05, .9, .05, .05, .05, .9), 3)
  s <- chain(n, P)
  x <- cbind(a = rnorm(n), b = rnorm(n))
  B <- cbind(c(-0.5, 0, 0.5), c(0.5, 1, 1.5), c(1, 0, 0.5))
  sd <- c(0.3, 0.5, 0.7)
  y <- rowSums(cbind(1, x) * B[s, ]) + rnorm(n, sd = sd[s])
  setup <- ms_regression(y, x, k = 3, switching = c("coefficients", "variance"))
  fit <- suppressWarnings(ms_fit(setup))
  best <- from_truth(setup, truth_theta(setup, P, B, sd))
  # the builder's start alone stops well below it
  expect_lt(suppressWarnings(ms_fit(setup, screen = FALSE))$loglik, best - 1)
  expect_gt(fit$loglik, best - 1e-4)
})

test_that("the screen's points run on only where they have not settled near the first maximum", {
  # the same points given as starts run to the end, each on its own
  setup <- switching_slope_setup()
  fit <- ms_fit(setup, seed = 3, hessian = FALSE)
  full <- ms_fit(setup, starts = fit$start_values, hessian = FALSE)
  expect_identical(fit$end_values[1L, ], full$end_values[1L, ])
  # the second stopped near the same maximum, after fewer evaluations
  expect_identical(fit$starts$convergence, c(0L, 1L))
  expect_lt(fit$starts$evaluations[2L], full$starts$evaluations[2L])
  expect_lt(abs(fit$starts$loglik[2L] - full$starts$loglik[2L]), 1e-3)
  expect_identical(fit$loglik, full$loglik)
  # a second point that leads higher goes on: the very run it makes from
  # the start, its evaluations counted as there
  ar <- ms_ar(fedfunds, order = 1, switching = c("mean", "variance"))
  fit <- ms_fit(ar, seed = 1, hessian = FALSE)
  full <- suppressWarnings(ms_fit(ar, starts = fit$start_values, hessian = FALSE))
  expect_gt(fit$starts$loglik[2L], fit$starts$loglik[1L] + 1)
  expect_identical(fit$starts, full$starts)
  expect_identical(fit$end_values, full$end_values)
})

test_that("the federal funds rate fits from the default as before", {
  fit <- ms_fit(ms_regression(fedfunds, k = 2))
  expect_equal(fit$loglik, -508.63592, tolerance = 1e-8)
  expect_length(fit$status, 0L)
})

test_that("warnings name the parameters at a boundary, a flat Hessian, disagreeing starts", {
  # one outlier: the high regime takes it alone and is left at once, so
  # p[high->low] is 1
  set.seed(2)
  y <- rnorm(200)
  y[100] <- 8
  setup <- ms_regression(y, names = c("low", "high"))
  w <- character(0)
  fit <- withCallingHandlers(ms_fit(setup), warning = function(cnd) {
    w <<- c(w, conditionMessage(cnd))
    invokeRestart("muffleWarning")
  })
  edge <- "within 1e-6 of 0 or 1 .*: p\\[high->low\\] = 1, p\\[high->high\\] = "
  expect_true(any(grepl(edge, w)))
  expect_true(any(grepl(edge, fit$status)))
  expect_output(print(fit), "converged, with warnings")
  expect_output(print(summary(fit)), "p\\[high->low\\] =")

  # a parameter the likelihood does not depend on: the Hessian is 0 along it
  s <- ms_regression(fedfunds)
  flat <- function(theta) s$build(theta[1:5])
  expect_warning(f <- ms_fit(fedfunds, flat, c(s$start, unused = 1), x = s$x),
                 "no standard errors: the Hessian at the optimum is not positive definite along unused \\(")
  expect_match(f$status, "along unused", all = FALSE)
  expect_output(print(f), "converged, with warnings")

  setup <- switching_slope_setup()
  good <- ms_fit(setup)$coefficients
  starts <- rbind(good, setup$start)
  expect_warning(two <- ms_fit(setup, starts = starts, hessian = FALSE),
                 "the starts disagree: .* from 1 of 2 starts")
  expect_output(print(two), "the starts disagree")
  expect_silent(ms_fit(setup, starts = rbind(good, good + 0.01), hessian = FALSE))
})

test_that("an autoregression with switching mean and variance starts from its lag regression", {
  setup <- ms_ar(fedfunds, order = 1, switching = c("mean", "variance"))
  fit <- ms_fit(setup, seed = 1)
  # twenty random starts around the builder's start find the same maximum;
  # the builder's start alone stops about 9.5 lower
  expect_equal(fit$loglik, -221.4501, tolerance = 1e-4 / 221)
  expect_lt(ms_fit(setup, screen = FALSE)$loglik, fit$loglik - 5)
  nat <- coef(fit, natural = TRUE)
  expect_lt(nat[["mu[1]"]], nat[["mu[2]"]])
})
