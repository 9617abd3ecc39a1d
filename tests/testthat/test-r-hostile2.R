# Default likelihoods that break down, fits that claim more than they found,
# reports that leak internals, as a careful user meets them.

# A plain-R oracle for a model without a state: the log-likelihood of
# regime means mu and a common variance s2, each term by log-sum-exp.
mean_switch_loglik <- function(y, p, mu, s2, prob) {
  L <- 0
  for (t in seq_along(y)) {
    pred <- as.vector(p %*% prob)
    ld <- log(pred) + stats::dnorm(y[t], mu, sqrt(s2), log = TRUE)
    top <- max(ld)
    L <- L + top + log(sum(exp(ld - top)))
    prob <- exp(ld - top) / sum(exp(ld - top))
  }
  L
}

test_that("ms_loglik's default gives the finite value where the exact path breaks down", {
  y <- c(0.3, -1.1, 0.8, 2.0, -0.4, 0.1, 1.3, -0.9)
  x <- rep(1, length(y))
  p <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  absorbing <- matrix(c(1, 0, 0.2, 0.8), 2)
  cases <- list(
    far_regime = list(p = p, mu = c(0, 40), y = y),
    absorbing = list(p = absorbing, mu = c(0, 1), y = y),
    tails = list(p = p, mu = c(0, 1), y = y + 1e5))
  for (nme in names(cases)) {
    cs <- cases[[nme]]
    m <- ms_model(p = cs$p, B = as.list(cs$mu), R = 1)
    want <- mean_switch_loglik(cs$y, cs$p, cs$mu, 1, ms_ergodic(m))
    expect_no_warning(got <- ms_loglik(m, cs$y, x))
    expect_equal(got, want, tolerance = 1e-10, info = nme)
    expect_identical(got, ms_filter(m, cs$y, x)$loglik, info = nme)
    expect_identical(ms_loglik(m, cs$y, x, filtered = TRUE)$loglik, got, info = nme)
  }
  # where the exact path holds, its own bits
  m <- ms_model(p = p, B = list(0, 1), R = 1)
  expect_identical(ms_loglik(m, y, x), ms_filter(m, y, x, scaled = FALSE)$loglik)

  # no finite value: -Inf or NaN, with the filter's reason
  expect_warning(ll <- ms_loglik(m, c(1e200, 1), x[1:2]),
                 "ms_loglik\\(\\): the likelihood is exactly 0 at time point 1")
  expect_identical(ll, -Inf)
  bad <- m
  bad$R[] <- -1
  expect_warning(ll <- ms_loglik(bad, y, x),
                 "ms_loglik\\(\\): the innovation covariance F .* is not positive definite")
  expect_true(is.nan(ll))
})
