# Numerical edges: a tiny observation scale works; where the arithmetic
# breaks down ms_filter says where, instead of returning -Inf or NaN silently.

two_means <- function(R, p = matrix(c(0.9, 0.1, 0.1, 0.9), 2))
  ms_model(p = p, B = list(0, 1), R = R, names = c("low", "high"))

test_that("returns with variance near 5e-8 give finite probabilities and likelihood", {
  set.seed(11)
  s <- rep(c(0, 1), each = 50)
  y <- ifelse(s == 0, 1e-4, 5e-4) + rnorm(100, sd = sqrt(5e-8))
  model <- ms_model(p = matrix(c(0.95, 0.05, 0.05, 0.95), 2),
                    B = list(1e-4, 5e-4), R = 5e-8)
  expect_silent(f <- ms_filter(model, y, rep(1, 100)))
  expect_true(is.finite(f$loglik))
  expect_true(all(is.finite(f$filtered)))
  expect_equal(rowSums(f$filtered), rep(1, 100), tolerance = 1e-12)
  expect_gt(mean((f$filtered[, 2] > 0.5) == (s == 1)), 0.95)
})

test_that("ms_filter names the first time point where the arithmetic broke down", {
  cases <- list(
    list(model = two_means(0.01), y = c(0, 500, 0),
         warn = "likelihood underflowed to 0 at time point 2", loglik = NaN),
    list(model = two_means(0.01), y = c(0, 0, 500),
         warn = "likelihood underflowed to 0 at time point 3", loglik = -Inf),
    list(model = ms_model(p = matrix(0.5, 2, 2), B = list(0, 10), R = 0.01,
                          names = c("low", "high")), y = c(0, 0, 0),
         warn = "probability of regime high underflowed to exactly 0 at time point 1",
         loglik = NaN),
    list(model = ms_model(p = matrix(0.5, 2, 2), B = list(0, 10), R = list(0.01, 0),
                          names = c("low", "high")), y = c(0, 1, 0),
         warn = "F of the regime pair from low to high at time point 1 is not positive definite",
         loglik = NaN))
  for (case in cases) {
    x <- rep(1, length(case$y))
    expect_warning(f <- ms_filter(case$model, case$y, x, scaled = FALSE), case$warn,
                   fixed = TRUE)
    expect_identical(f$loglik, case$loglik)
    # ms_loglik's default gives the scaled path's value where the exact one
    # breaks down, and warns where that is not finite either
    scaled <- suppressWarnings(ms_filter(case$model, case$y, x))$loglik
    if (is.finite(scaled)) {
      expect_silent(ll <- ms_loglik(case$model, case$y, x))
    } else {
      expect_warning(ll <- ms_loglik(case$model, case$y, x), "F of the regime pair")
    }
    expect_identical(ll, scaled)
  }
})

test_that("the warning of a likelihood of 0 states the log-likelihood it gives", {
  cases <- list(
    list(y = c(0, 500, 0), says = "a term of -Inf: the log-likelihood is NaN and the probabilities after it are NaN"),
    list(y = c(0, 0, 500), says = "a term of -Inf: the log-likelihood is -Inf;"))
  for (case in cases) {
    expect_warning(ms_filter(two_means(0.01), case$y, rep(1, 3), scaled = FALSE),
                   case$says, fixed = TRUE)
  }
})

test_that("a covariance near the largest double is checked without overflow", {
  m <- ms_model(p = 1, K = diag(c(1, 1.5e308)), W = matrix(1, 1, 2), R = 1)
  expect_identical(unname(m$dims[["ne"]]), 2L)
  expect_error(ms_model(p = 1, K = diag(c(-1e308, 1.5e308)), W = matrix(1, 1, 2), R = 1),
               "positive semi-definite", class = "dravon_argument_error")
})
