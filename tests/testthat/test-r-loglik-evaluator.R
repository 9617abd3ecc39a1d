# The prepared evaluator checks the data once and then gives ms_loglik's
# value for every model of the same dimensions.

test_that("the evaluator gives ms_loglik's log-likelihood for each model and start", {
  set.seed(4)
  y <- cbind(rnorm(40), rnorm(40)); y[7, 2] <- NA
  x <- rnorm(40)
  make <- function(b) ms_model(p = matrix(c(0.9, 0.1, 0.3, 0.7), 2), H = diag(0.5, 2),
                               K = diag(2), W = diag(2), B = list(c(b, 0), c(-b, 1)),
                               R = list(diag(2), diag(c(2, 3))))
  ev <- dravon:::loglik_evaluator(make(1), y, x)
  starts <- list(NULL, ms_init(cov = diag(4, 2)), ms_init(prob = c(0.2, 0.8), state = c(1, -1)))
  for (b in c(0.5, 2)) for (init in starts) {
    m <- make(b)
    want <- ms_loglik(m, y, x, init)
    expect_identical(ev(m, init), want)
    full <- dravon:::resolve_init(init, m, "ms_loglik")
    expect_identical(ev(m, unclass(full)), want)
  }
})

test_that("the evaluator refuses a model of other dimensions and short arrays", {
  m <- ms_model(p = matrix(0.5, 2, 2), B = list(0, 1), R = 1)
  ev <- dravon:::loglik_evaluator(m, rnorm(10), rep(1, 10))
  three <- ms_model(p = matrix(1 / 3, 3, 3), B = list(0, 1, 2), R = 1)
  expect_error(ev(three), "must have the dimensions of the evaluator's model", fixed = TRUE)
  expect_error(ev(m, list(prob = 1, state = c(0, 0), cov = c(1, 1))),
               "init$pr must have 2 elements, got 1", fixed = TRUE)
})
