# A fit's gradients through the builders' fills give the bits, or the
# error, of the generic way (build, likelihood form, gradient evaluator,
# Jacobian) at every point an optimiser may try, in turns; and the pieces
# that stand in for R's own arithmetic give its bits.

test_that("the fills' gradients are the generic way's at every point", {
  setups <- fill_setups()
  for (nm in names(setups)) {
    s <- setups[[nm]]
    problem <- dravon:::fit_problem("ms_fit", s, dravon:::fit_control("ms_fit", NULL, list()))
    expect_type(problem$fill_gradient, "closure")
    points <- fill_points(s$start)
    for (th in c(points, rev(points))) {
      fast <- tryCatch(dravon:::fit_gradient(problem, th), error = conditionMessage)
      slow <- tryCatch(dravon:::form_gradient(problem, th), error = conditionMessage)
      expect_identical(fast, slow, label = nm)
    }
  }
})

test_that("row products and weighted least squares give R's bits", {
  # long double products differ from double ones in the last bit
  x <- rbind(c(0x1.fe7fa37p-4, 0x1.2dabdd5cp-2, 0x1.27bc7ccp-1),
             c(1e200, 1e200, 1), c(-1e200, 1e200, 1), c(1e-200, 1e-200, 1e200),
             c(NA, 2, 3), c(NaN, 0, 1))
  expect_identical(.Call(dravon:::C_dravon_row_prods, x), apply(x, 1L, prod))
  expect_identical(.Call(dravon:::C_dravon_row_prods, x[, 0L]), rep(1, nrow(x)))
  set.seed(3)
  X <- cbind(1, stats::rnorm(30), stats::rnorm(30))
  y <- stats::rnorm(30)
  w <- stats::runif(30)
  cases <- list(full = list(X, w), pivoted = list(cbind(X[, 1:2], X[, 1], X[, 3]), w),
                zero_weight = list(X, replace(w, 3, 0)), zero_column = list(X * c(0, 1, 1)[col(X)], w))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_identical(dravon:::wls_coefficients(cs[[1]], y, cs[[2]]),
                     unname(stats::lm.wfit(cs[[1]], y, cs[[2]])$coefficients), label = nm)
  }
})

test_that("the compiled ergodic tangent gives R's bits, or its error", {
  r_tangent <- function(p, pi, dp) {
    M <- dravon:::ergodic_solver(p)
    out <- matrix(0, nrow(p), ncol(dp))
    for (j in which(colSums(dp != 0) > 0)) out[, j] <- M %*% (matrix(dp[, j], nrow(p)) %*% pi)
    out
  }
  set.seed(8)
  chain <- function(nm) { p <- matrix(stats::rexp(nm * nm), nm); sweep(p, 2L, colSums(p), "/") }
  cases <- list(one = chain(1), two = chain(2), three = chain(3), five = chain(5),
                sticky = sweep(diag(3) * 1e6 + chain(3), 2L, 1e6 + 1, "/"),
                singular = diag(3))
  for (nm in names(cases)) {
    p <- cases[[nm]]
    k <- nrow(p)
    pi <- dravon:::ergodic_or_null(p)
    if (is.null(pi)) pi <- rep(1 / k, k)
    dp <- cbind(matrix(stats::rnorm(k * k * 3), k * k), 0)
    fast <- tryCatch(dravon:::ergodic_tangent(p, pi, dp), error = conditionMessage)
    expect_identical(fast, tryCatch(r_tangent(p, pi, dp), error = conditionMessage), label = nm)
    expect_identical(is.null(.Call(dravon:::C_dravon_ergodic_tangent, p, pi, dp)),
                     nm == "singular", label = nm)
  }
})
