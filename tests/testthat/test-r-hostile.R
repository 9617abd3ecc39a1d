# Edited model objects, unknown arguments, oversized models and inputs
# matched by time, as a hostile or unlucky user meets them.

hostile_model <- function()
  ms_model(p = matrix(c(0.9, 0.1, 0.3, 0.7), 2), B = list(0, 1),
           R = list(0.5, 1))

test_that("edited values of a model are refused wherever the model enters", {
  y <- c(0.1, 0.9, 1.2, -0.3, 0.4); x <- rep(1, 5)
  m <- hostile_model()
  good <- ms_filter(m, y, x)
  edit <- function(f) { e <- m; f(e) }
  cases <- list(
    p_nan = list(edit(function(e) { e$p <- matrix(NaN, 2, 2); e }),
                 "model\\$p must be an nm x nm .* with non-finite entries"),
    p_not_prob = list(edit(function(e) { e$p <- matrix(c(2, -1, 0.3, 0.7), 2); e }),
                      "model\\$p .* column 1 \\(from regime regime1\\) is 2, -1"),
    p_sums = list(edit(function(e) { e$p[, 2] <- 0.2; e }),
                  "model\\$p .* column 2 \\(from regime regime2\\) is 0.2, 0.2"),

    R_negative = list(edit(function(e) { e$R[] <- -1; e }),
                      "model\\$R must hold covariance matrices; its variance \\[1, 1\\] in regime 1 is -1"),
    regimes = list(edit(function(e) { e$regimes <- "a"; e }),
                   "model\\$regimes must be 2 regime names"))
  for (nme in names(cases)) {
    e <- cases[[nme]][[1]]; msg <- cases[[nme]][[2]]
    f <- good
    f$model <- e
    calls <- list(quote(ms_filter(e, y, x)),
                  quote(ms_filter(e, y, x, init = ms_init(prob = c(0.5, 0.5)))),
                  quote(ms_simulate(e, 3, x = x[1:3], seed = 1)),
                  quote(ms_smooth(f)), quote(predict(f, 1, newx = 1)))
    for (call in calls) {
      expect_error(eval(call), msg, class = "dravon_argument_error",
                   info = paste(nme, deparse(call)))
    }
  }
  expect_error(ms_ergodic(cases$p_not_prob[[1]]), "model\\$p must hold",
               class = "dravon_argument_error")

  # what R reads itself is refused by the likelihood and the summary too;
  # the likelihood takes other values as they are (its gradient's domain)
  shapes <- list(p_nan = cases$p_nan[[1]],
                 p_scalar = edit(function(e) { e$p <- 1; e }),
                 regimes = cases$regimes[[1]])
  for (nme in names(shapes)) {
    e <- shapes[[nme]]
    f <- good
    f$model <- e
    for (call in list(quote(ms_loglik(e, y, x)), quote(summary(f)),
                      quote(ms_filter(e, y, x)))) {
      expect_error(eval(call), "`model` has been altered: model\\$(p|regimes) must be",
                   class = "dravon_argument_error", info = paste(nme, deparse(call)))
    }
  }
  e <- cases$p_sums[[1]]
  expect_true(is.finite(ms_loglik(e, y, x, init = ms_init(prob = c(0.5, 0.5)))))
})

test_that("an edited covariance that is not positive semi-definite is refused", {
  m <- ms_model(p = 1, W = diag(2), R = diag(2), K = diag(2))
  m$K[, , 1] <- matrix(c(1, 2, 2, 1), 2)  # variances fine, eigenvalue -1
  y <- matrix(rnorm(6), 3)
  expect_error(ms_filter(m, y), "model\\$K \\(regime 1\\) must be a positive semi-definite",
               class = "dravon_argument_error")
  expect_error(ms_simulate(m, 3, seed = 1), "model\\$K \\(regime 1\\)",
               class = "dravon_argument_error")
})

test_that("unknown arguments of ms_model are named", {
  expect_error(ms_model(p = 1, R = 1, foo = 3),
               "ms_model\\(\\): `foo` is not an argument of ms_model\\(\\)",
               class = "dravon_argument_error")
  expect_error(ms_model(1, NULL, NULL, NULL, NULL, NULL, NULL, 1, NULL, 5),
               "`\\.\\.\\.` is not an argument", class = "dravon_argument_error")
})

test_that("a model too large for memory is refused before its defaults are built", {
  old <- options(dravon.filter_max_bytes = 1e8)
  on.exit(options(old))
  # ne = 5000 from W: the default H, G and K alone are 600 MB
  expect_error(ms_model(p = 1, W = matrix(0, 1, 5000), R = 1),
               "ms_model\\(\\): `W` makes a model too large: .*ne = 5000.* would need 600 MB, more than options\\(dravon.filter_max_bytes\\) = 100 MB",
               class = "dravon_argument_error")
  expect_error(ms_model(p = matrix(1 / 50, 50, 50), R = diag(1000)),
               "`R` makes a model too large: .*would need 400 MB",
               class = "dravon_argument_error")
  expect_s3_class(ms_model(p = 1, W = matrix(0, 1, 100), R = 1), "ms_model")
})

test_that("future and simulation inputs that are time series are read by time", {
  set.seed(4)
  m <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), B = list(0.5, 2), R = 1)
  y <- ts(rnorm(12), start = c(2000, 1), frequency = 4)  # to 2002 Q4
  f <- ms_filter(m, y, x = ts(rnorm(12), start = c(2000, 1), frequency = 4))
  later <- ts(c(9, 1, 2, 3), start = c(2002, 4), frequency = 4)  # one quarter early
  expect_identical(predict(f, 2, newx = later)$mean, predict(f, 2, newx = c(1, 2))$mean)
  expect_error(predict(f, 2, newx = ts(1:2, start = c(2003, 2), frequency = 4)),
               "`newx` is a time series .* which does not cover the time points of the n.ahead = 2 forecasts, from 2003 to 2003.25",
               class = "dravon_argument_error")

  xs <- ts(c(5, 6, 7, 8), start = c(1990, 3), frequency = 12)
  s <- ms_simulate(m, 3, x = xs, seed = 9)
  plain <- ms_simulate(m, 3, x = c(5, 6, 7), seed = 9)
  expect_identical(as.vector(s$y), as.vector(plain$y))
  expect_identical(stats::tsp(s$y), stats::tsp(stats::window(xs, end = c(1990, 5))))
  expect_error(ms_simulate(m, 5, x = xs, seed = 9),
               "`x` is a time series .* does not cover the time points of the n = 5 simulated",
               class = "dravon_argument_error")
})

test_that("inputs to a model without any are refused as such, before their times", {
  m <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), R = list(1, 2))
  y <- ts(rnorm(8), start = 2000, frequency = 4)
  far <- ts(1:3, start = 1990)
  for (call in list(quote(ms_filter(m, y, x = far)), quote(ms_loglik(m, y, x = far)))) {
    expect_error(eval(call), "`x` must be NULL: the model has no inputs",
                 class = "dravon_argument_error", info = deparse(call))
  }
  f <- ms_filter(m, y)
  expect_error(predict(f, 2, newx = far), "`newx` must be NULL",
               class = "dravon_argument_error")
})

test_that("ms_regression refuses an x without columns clearly", {
  y <- rnorm(30)
  for (x in list(data.frame(), matrix(0, 30, 0), data.frame(a = 1:30)[, 0])) {
    expect_error(ms_regression(y, x = x),
                 "`x` must hold at least one regressor column .* or be NULL for a regression on the intercept alone",
                 class = "dravon_argument_error")
  }
})
