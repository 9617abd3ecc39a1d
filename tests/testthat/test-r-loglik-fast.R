# exact = FALSE forms H Puc H' as (H Puc) H' and, where R is diagonal, takes
# the series one at a time: not the specified bits, but within 1e-10
# relative of them, and the same on every call.

test_that("exact = FALSE agrees with the exact log-likelihood to 1e-10 relative", {
  for (k in 1:3) {
    ne <- c(5, 12, 17)[k]
    m <- random_model(30, 2, ne, 3, 1, seed = 200 + k, na = k == 2)
    exact <- lean_loglik(m)
    fast <- lean_loglik(m, exact = FALSE)
    expect_equal(fast$loglik, exact$loglik, tolerance = 1e-10)
    expect_equal(fast$filtered, exact$filtered, tolerance = 1e-10)
    expect_identical(lean_loglik(m, exact = FALSE), fast)
    # the other arithmetic shows in the last bits
    expect_false(identical(fast$filtered, exact$filtered))
  }
  model <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), H = matrix(c(0.5, 0.2, 0.1, 0.3), 2),
                    K = diag(2), W = diag(2), R = list(diag(2), 2 * diag(2)))
  y <- matrix(rnorm(40), 20)
  expect_equal(ms_loglik(model, y, exact = FALSE), ms_loglik(model, y), tolerance = 1e-10)
  expect_error(ms_loglik(model, y, exact = NA), "exact")
})

test_that("exact = FALSE takes the series one at a time where R is diagonal", {
  # diagonal H and G = I: H Puc H' and G K G' have the exact bits on both
  # paths, so only the update one series at a time changes the last bits
  set.seed(33)
  ne <- 3; ny <- 5
  make <- function(R) ms_model(p = matrix(c(0.9, 0.1, 0.25, 0.75), 2),
                               H = list(diag(c(0.5, 0.8, -0.3)), diag(c(0.9, 0.2, 0.4))),
                               K = diag(ne), W = matrix(rnorm(ny * ne), ny),
                               B = list(rnorm(ny), rnorm(ny)), R = R)
  spd <- function() crossprod(matrix(rnorm(ny * ny), ny)) + diag(ny)
  y <- matrix(rnorm(40 * ny), 40); y[7, 2] <- NA   # a missing time point
  x <- rep(1, 40); init <- ms_init(cov = diag(ne))
  loglik <- function(m, ...) ms_loglik(m, y, x, init, filtered = TRUE, ...)
  diagonal <- make(list(diag(runif(ny, 0.5, 2)), diag(runif(ny, 0.5, 2))))
  for (scaled in c(FALSE, TRUE)) {
    exact <- loglik(diagonal, scaled = scaled)
    fast <- loglik(diagonal, scaled = scaled, exact = FALSE)
    expect_equal(fast, exact, tolerance = 1e-12)
    expect_false(identical(fast$filtered, exact$filtered))
  }
  # with one regime's R diagonal only that regime's pairs take it
  mixed <- make(list(spd(), diag(runif(ny, 0.5, 2))))
  expect_equal(loglik(mixed, exact = FALSE), loglik(mixed), tolerance = 1e-12)
  expect_false(identical(loglik(mixed, exact = FALSE)$filtered, loglik(mixed)$filtered))
  # a full R: F and its inverse as in the exact path, the same bits here
  full <- make(list(spd(), spd()))
  expect_identical(loglik(full, exact = FALSE), loglik(full))
})
