# The likelihood-only entry runs the same recursion as kfilter_timeloop with
# one time point of storage: its log-likelihood and filtered probabilities
# are bit-identical to the full filter's.

test_that("the lean filter is bit-identical to the full one and to the oracle", {
  cases <- rbind(
    c(nt = 6, nm = 1, ne = 1, ny = 1, nx = 0),
    c(nt = 5, nm = 2, ne = 3, ny = 2, nx = 1),
    c(nt = 4, nm = 3, ne = 5, ny = 3, nx = 2),
    c(nt = 3, nm = 4, ne = 9, ny = 5, nx = 1),
    c(nt = 3, nm = 2, ne = 13, ny = 4, nx = 2))
  for (k in seq_len(nrow(cases))) {
    d <- as.list(cases[k, ])
    for (na in c(FALSE, TRUE)) {
      m <- random_model(d$nt, d$nm, d$ne, d$ny, d$nx, seed = 40 + k, na = na)
      full <- run_kfilter(m)
      label <- sprintf("case %d, na = %s: ", k, na)
      if (d$ne >= 9) expect_filter_matches(full, oracle_kfilter(m), label)
      lean <- lean_loglik(m)
      expect_identical(lean$loglik, full$loglik, label = label)
      pr <- matrix(full$pr, d$nm)[, -1, drop = FALSE]
      expect_identical(lean$filtered, t(pr), label = label)
    }
  }
})

test_that("the log-sum-exp likelihood agrees with the exact one and survives the tails", {
  m <- random_model(8, 3, 2, 2, 1, seed = 7, na = TRUE)
  exact <- lean_loglik(m)
  scaled <- lean_loglik(m, scaled = TRUE)
  expect_equal(scaled$loglik, exact$loglik, tolerance = 1e-12)
  expect_equal(scaled$filtered, exact$filtered, tolerance = 1e-12)
  # an observation 60 standard deviations out at the last time point: every
  # density underflows and the exact log-likelihood is -Inf
  m1 <- random_model(5, 2, 1, 1, 0, seed = 3)
  m1$R <- c(1, 1); m1$K <- c(1e-4, 1e-4); m1$y[5] <- 60 * sqrt(2)
  m1$H <- c(0, 0); m1$c <- c(0, 0); m1$W <- c(1, 1)
  expect_identical(lean_loglik(m1)$loglik, -Inf)
  tail <- lean_loglik(m1, scaled = TRUE)
  expect_true(is.finite(tail$loglik))
  expect_true(all(is.finite(tail$filtered)))
  expect_equal(rowSums(tail$filtered), rep(1, 5), tolerance = 1e-12)
})

test_that("the lean entry checks its arrays before running", {
  m <- random_model(3, 2, 2, 1, 0, seed = 1)
  bad <- m; bad$H <- bad$H[-1]
  expect_error(lean_loglik(bad), "H must have 8 elements, got 7", fixed = TRUE)
  expect_error(.Call(dravon:::C_dravon_loglik, c(3L, 2L, 2L, 0L, 0L),
                     list(), list(), 0, 0, list(scaled = FALSE, filtered = FALSE, exact = TRUE)),
               "dims[4] must be at least 1",
               fixed = TRUE)
})

test_that("ms_loglik equals ms_filter's log-likelihood", {
  data(fedfunds, package = "dravon", envir = environment())
  model <- ms_model(p = matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2),
                    B = list(3.70877, 9.556793), R = 2.107562^2)
  x <- rep(1, length(fedfunds))
  ll <- ms_loglik(model, fedfunds, x)
  expect_identical(ll, ms_filter(model, fedfunds, x)$loglik)
  expect_equal(ll, -508.63592, tolerance = 1e-5 / 508)
  both <- ms_loglik(model, fedfunds, x, filtered = TRUE)
  expect_equal(unclass(both$filtered), unclass(ms_filter(model, fedfunds, x)$filtered),
               ignore_attr = TRUE)
  expect_error(ms_loglik(model, fedfunds, x, scaled = NA), "scaled")
})

test_that("the log-sum-exp likelihood stays finite when a regime becomes impossible", {
  # after the first observation regime 2 (mean 10) has probability exactly 0
  model <- ms_model(p = matrix(0.5, 2, 2), B = list(0, 10), R = 0.01)
  one <- ms_loglik(model, 0, 1, scaled = TRUE)
  two <- ms_loglik(model, c(0, 0), c(1, 1), scaled = TRUE)
  expect_true(is.finite(two))
  expect_equal(two, 2 * one, tolerance = 1e-12)
  # the exact path's 0/0 there is computed again on the scaled path
  expect_identical(ms_loglik(model, c(0, 0), c(1, 1)), two)
})

test_that("the shortcuts for one plain series and a scalar start agree with the general path", {
  model <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), H = 0.5, K = 1, W = 1,
                    R = list(1, 4))
  set.seed(5)
  y <- rnorm(30)
  y[c(4, 9)] <- c(NA, NaN)
  ll <- ms_loglik(model, y, init = ms_init(cov = 5))
  expect_identical(ll, ms_loglik(model, matrix(y), init = ms_init(cov = matrix(5))))
  expect_identical(ll, ms_loglik(model, ts(y, start = 2000, frequency = 4),
                                 init = ms_init(prob = ms_ergodic(model), cov = 5)))
  expect_identical(ms_loglik(model, y), ms_loglik(model, cbind(y),
                                                  init = ms_init(state = 0, cov = 1e6)))
  expect_error(ms_loglik(model, c(1, Inf)), "infinite value (time point 2)", fixed = TRUE)
})
