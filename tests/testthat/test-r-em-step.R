# The regression EM's compiled step (pieces of theta, M-step, theta of the
# pieces) gives the bits of the R code it stands in for, and leaves to it
# the weights that go to lm.wfit.

em_step_cases <- function() {
  set.seed(11)
  y <- as.numeric(fedfunds)
  x <- cbind(x1 = stats::rnorm(length(y)), x2 = stats::rnorm(length(y)))
  gaps <- replace(y, c(5, 50, 51), NA)
  list(mean = list(ms_regression(y, k = 2)),
       mean_variance_k3 = list(ms_regression(y, k = 3, switching = c("mean", "variance"))),
       gaps = list(ms_regression(gaps, k = 2, switching = c("mean", "variance"))),
       coefficients = list(ms_regression(y, x = x, k = 2, switching = c("mean", "coefficients"))),
       shared_coefficients_k3 = list(ms_regression(y, x = x, k = 3, switching = "variance")),
       # x2 a copy of x1 in the design: rank 3 of 4 stacked columns, pivoted
       collinear = list(ms_regression(y, x = x, k = 2, switching = c("mean", "coefficients")),
                        collinear = TRUE))
}

em_step_data <- function(case) {
  s <- case[[1L]]
  dat <- dravon:::regression_data(s)
  if (isTRUE(case$collinear)) {
    X <- dat$X
    X[, 3L] <- X[, 2L]
    st <- dravon:::stacked_design(s, X)
    dat$X <- dat$em_step$X <- X
    dat$stack <- st
    dat$em_step$Z <- st$Z
  }
  dat
}

test_that("the compiled EM step gives the R code's theta", {
  cases <- em_step_cases()
  for (nm in names(cases)) {
    s <- cases[[nm]][[1L]]
    dat <- em_step_data(cases[[nm]])
    k <- s$params$k
    n <- length(dat$y)
    for (r in 1:3) {
      w <- matrix(stats::runif(n * k), n, k)
      w <- w / rowSums(w)
      N <- matrix(stats::runif(k * k, 0, 40), k, k) + 1e-8
      th <- s$start + stats::rnorm(length(s$start), sd = 0.3)
      fast <- .Call(dravon:::C_dravon_regression_em_theta, dat$em_step, as.double(th), w, N)
      slow <- dravon:::regression_theta(s, dravon:::regression_mstep(
        s, dat, w, N, dravon:::coefficient_pieces(s, as.double(th))), dat$theta_map)
      expect_false(is.null(fast), label = nm)
      expect_identical(fast, slow, label = nm)
    }
  }
})

test_that("weights lm.wfit drops or refuses go to the R code, its value or error", {
  s <- ms_regression(fedfunds, k = 2, switching = c("mean", "variance"))
  dat <- dravon:::regression_data(s)
  n <- length(dat$y)
  w <- cbind(rep(0.3, n), rep(0.7, n))
  N <- matrix(c(50, 2, 3, 40), 2, 2)
  for (bad in list(0, NA, -1e-3)) {
    wb <- replace(w, 7L, bad)
    e <- list(w = wb, N = N)
    expect_null(.Call(dravon:::C_dravon_regression_em_theta, dat$em_step,
                      as.double(s$start), wb, N))
    slow <- function() dravon:::regression_theta(s, dravon:::regression_mstep(
      s, dat, wb, N, dravon:::coefficient_pieces(s, s$start)), dat$theta_map)
    expect_identical(tryCatch(dravon:::em_step(s, dat, s$start, e), error = conditionMessage),
                     tryCatch(slow(), error = conditionMessage))
  }
})

test_that("the compiled E-step gives the smoother's weights and moves", {
  gaps <- replace(as.numeric(fedfunds), c(5, 50, 51), NA)
  setups <- list(complete = ms_regression(fedfunds, k = 2),
                 gaps_k3 = ms_regression(gaps, k = 3, switching = c("mean", "variance")))
  set.seed(5)
  for (nm in names(setups)) {
    s <- setups[[nm]]
    dat <- dravon:::regression_data(s)
    for (r in 1:3) {
      th <- s$start + stats::rnorm(length(s$start), sd = 0.5)
      a <- dat$fill(th)
      expect_identical(dravon:::estep_regimes(s, dat, th),
                       dravon:::estep_weights(dat$smoother(a$arrays, a$start), dat), label = nm)
    }
  }
})
