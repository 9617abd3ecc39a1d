# Argument checks of the R interface: what a rejected argument is called,
# covariance checks at every scale, inputs matched to observations by time,
# and summaries of a filter that broke down.

one <- function(...) ms_model(p = 1, R = 1, ...)

test_that("messages name the class or shape the user passed", {
  day <- as.Date("2020-01-01") + 0:2
  cases <- list(
    list(quote(ms_filter(one(), day)), "got a Date vector of length 3"),
    list(quote(ms_filter(one(), as.difftime(1:3, units = "days"))),
         "got a difftime vector of length 3"),
    list(quote(ms_filter(one(), as.difftime(2, units = "secs"))),
         "got a difftime value"),
    list(quote(ms_loglik(one(), data.frame())),
         "got a data frame with 0 rows and 0 columns"),
    list(quote(ms_filter(one(), data.frame(a = numeric(0)))),
         "got a data frame with 0 rows and 1 columns"),
    list(quote(ms_filter(one(B = 1), 1:3, x = data.frame(row.names = 1:3))),
         "`x` must hold at least one time point and one column; got a data frame with 3 rows and 0 columns"),
    list(quote(ms_filter(one(B = 1), 1:3, x = day)), "`x` .*got a Date vector"),
    list(quote(ms_filter(one(), one())), "got an object of class \"ms_model\""),
    list(quote(ms_model(p = as.Date("2020-01-01"), R = 1)), "got a Date value"),
    list(quote(ms_filter(one(), c("a", "b"))), "got a character vector")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "dravon_argument_error",
                        info = deparse(case[[1]]))
    expect_match(conditionMessage(err), case[[2]], info = deparse(case[[1]]))
    expect_no_match(conditionMessage(err), "logical matrix|double vector|a integer",
                    info = deparse(case[[1]]))
  }
})

test_that("covariance checks are relative to the matrix's own scale", {
  w2 <- matrix(1, 1, 2)
  rejected <- list(
    # indefinite and asymmetric far below scale 1
    list(quote(ms_model(p = 1, W = w2, R = 1,
                        K = matrix(c(1e-9, 5e-9, 5e-9, 1e-9), 2))),
         "positive semi-definite.*smallest eigenvalue is -4e-09"),
    list(quote(ms_model(p = 1, R = matrix(c(1e-12, 1e-12, -1e-12, 1e-12), 2))),
         "symmetric covariance matrix; element"),
    list(quote(ms_model(p = 1, R = -1e-20)), "smallest eigenvalue is -1e-20"),
    list(quote(ms_model(p = diag(2), R = list(1, -1e-300))),
         "`R` \\(regime 2\\).*smallest eigenvalue is -1e-300"),
    # near the largest double: no overflow, a finite eigenvalue reported
    list(quote(ms_model(p = 1, R = matrix(c(1e308, 1e308, 1e308, -1e308), 2))),
         "smallest eigenvalue is -1.414214e\\+308"),
    list(quote(ms_model(p = 1, R = matrix(c(1e308, -1e308, 1e308, 1e308), 2))),
         "symmetric covariance matrix")
  )
  for (case in rejected) {
    expect_error(eval(case[[1]]), case[[2]], class = "dravon_argument_error",
                 info = deparse(case[[1]]))
  }
  v <- c(3, -1, 2)
  accepted <- list(
    zero = matrix(0, 2, 2),
    tiny = 1e-300 * crossprod(matrix(c(2, 1, 0, 1, 3, 1), 2)),
    subnormal = diag(c(4e-320, 1e-321)),
    huge_rank_one = 1e307 * outer(v, v),
    huge = matrix(c(1e308, -1e308, -1e308, 1e308), 2),
    mixed_scales = diag(c(1e10, 1e-10)),
    rounding = {
      a <- matrix(c(1, 0.3, 0.2, 0.3, 2, 0.1, 0.2, 0.1, 0.5), 3) * 1e-12
      a %*% t(a)
    }
  )
  for (nme in names(accepted)) {
    R <- accepted[[nme]]
    m <- ms_model(p = 1, R = R)
    expect_identical(m$R[, , 1], R, info = nme)
    k <- ms_model(p = 1, W = matrix(1, 1, nrow(R)), K = R, R = 1)
    expect_identical(k$K[, , 1], R, info = nme)
  }
})

test_that("time-series inputs are matched to time-series observations by time", {
  set.seed(3)
  y <- ts(rnorm(12), start = c(2001, 2), frequency = 4)
  xs <- rnorm(20)
  x <- ts(xs, start = c(2000, 1), frequency = 4)  # covers y, starts earlier
  at_y <- xs[6:17]                                # the quarters of y
  m <- one(B = 0.7)
  f <- ms_filter(m, y, x = x)
  expect_identical(as.vector(f$x[, 1]), at_y)
  expect_identical(f$loglik, ms_filter(m, as.vector(y), x = at_y)$loglik)
  expect_identical(ms_loglik(m, y, x = x), ms_loglik(m, as.vector(y), x = at_y))
  r <- ms_regression(y, x = x)
  expect_equal(r$x[, ncol(r$x)], at_y, ignore_attr = TRUE)
  # a plain vector or a plain y keeps matching by position
  expect_identical(ms_loglik(m, y, x = at_y), ms_loglik(m, as.vector(y), x = at_y))
  expect_identical(ms_loglik(m, as.vector(y), x = ts(at_y, start = 1990)),
                   ms_loglik(m, as.vector(y), x = at_y))

  refused <- list(
    # the same length, shifted: was accepted silently
    shifted = ts(xs[1:12], start = c(2000, 1), frequency = 4),
    ends_early = ts(xs[1:15], start = c(2000, 1), frequency = 4),
    starts_late = ts(xs, start = c(2001, 3), frequency = 4),
    other_frequency = ts(rep(xs, 3), start = c(2001, 2), frequency = 12)
  )
  for (nme in names(refused)) {
    for (call in list(quote(ms_filter(m, y, x = xr)), quote(ms_loglik(m, y, x = xr)),
                      quote(ms_regression(y, x = xr)),
                      quote(ms_fit(y, function(theta) m, 0, x = xr)))) {
      xr <- refused[[nme]]
      expect_error(eval(call),
                   "`x` is a time series from .* which does not cover the time points of `y`, from 2001.25 to 2004 \\(frequency 4\\)",
                   class = "dravon_argument_error", info = paste(nme, deparse(call)))
    }
  }
})

test_that("summary of a filter whose probabilities are not finite says so", {
  p <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  m <- ms_model(p = p, B = list(0, 1), R = 1, names = c("low", "high"))
  set.seed(5)
  y <- rnorm(10)
  y[2] <- NA
  f <- ms_filter(m, y, x = rep(1, 10))
  ok <- summary(f)
  # finite probabilities (with a missing time point) keep their mean and shares
  expect_equal(ok$regimes$mean_filtered, unname(colMeans(f$filtered)))
  most <- max.col(f$filtered, ties.method = "first")
  expect_equal(ok$regimes$share_most_likely, tabulate(most, 2) / 10)
  expect_length(ok$nonfinite, 0L)
  expect_no_match(paste(capture.output(print(ok)), collapse = "\n"), "not finite")

  # the filter broke down from time point 4 on
  f$filtered[4:10, ] <- NaN
  s <- summary(f)
  expect_true(all(is.na(s$regimes$mean_filtered)))
  expect_true(all(is.na(s$regimes$share_most_likely)))
  expect_identical(s$nonfinite, 4:10)
  out <- paste(capture.output(print(s)), collapse = "\n")
  expect_match(out, "Filtered probabilities are not finite at 7 of 10 time points \\(first: 4\\)")

  # time stamps of a time series
  ft <- ms_filter(m, ts(y, start = 1990), x = rep(1, 10))
  ft$filtered[7, 1] <- NA
  expect_identical(summary(ft)$nonfinite, 1996)
})
