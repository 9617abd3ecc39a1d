# exact = FALSE forms H Puc H' as (H Puc) H': not the specified bits, but
# within 1e-10 relative of them, and the same on every call.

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
