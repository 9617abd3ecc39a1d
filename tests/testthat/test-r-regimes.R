# Results in the user's (base) regimes for models whose regimes are
# composites, with the composites on request.

gnp_filter <- function() {
  setup <- ms_ar(rgnp, order = 2, k = 2, names = c("recession", "expansion"))
  built <- setup$build(setup$start)
  list(setup = setup,
       filter = ms_filter(built$model, setup$y, setup$x, built$init))
}

# Sum the composite columns of m into the base regimes.
sum_composites <- function(m, now) {
  m <- unclass(m)
  cbind(rowSums(m[, now == 1, drop = FALSE]), rowSums(m[, now == 2, drop = FALSE]))
}

test_that("an autoregression's filter, smoother and forecasts speak of the base regimes, keeping the time stamps", {
  g <- gnp_filter()
  f <- g$filter
  now <- g$setup$composite_regimes[1, ]
  s <- ms_smooth(f)
  pr <- predict(f, n.ahead = 3, newx = rep(1, 3))
  base <- c("recession", "expansion")
  expect_identical(f$regimes, base)
  expect_identical(s$regimes, base)
  for (what in list(list(f$filtered, f$composite$filtered),
                    list(f$predicted, f$composite$predicted),
                    list(s$smoothed, s$composite$smoothed))) {
    expect_identical(colnames(what[[1]]), base)
    expect_identical(tsp(what[[1]]), tsp(f$y))
    expect_equal(unclass(what[[1]]), sum_composites(what[[2]], now),
                 ignore_attr = TRUE, tolerance = 1e-15)
    expect_identical(ncol(what[[2]]), 4L)
  }
  expect_identical(tsp(pr$prob), tsp(pr$mean))
  expect_identical(colnames(pr$prob), base)
  comp <- predict(f, n.ahead = 3, newx = rep(1, 3), composite = TRUE)
  expect_identical(ncol(comp$prob), 4L)
  expect_equal(unclass(pr$prob), sum_composites(comp$prob, now),
               ignore_attr = TRUE, tolerance = 1e-15)
  expect_identical(pr$mean, comp$mean)
})

test_that("per-regime means and covariances mix back to the overall ones", {
  f <- gnp_filter()$filter
  s <- ms_smooth(f)
  pr <- predict(f, n.ahead = 4, newx = rep(1, 4))
  # forecasts: the mixture mean, and the law of total variance
  w <- unclass(pr$prob)
  mix <- w[, 1] * pr$mean_regime[, 1, 1] + w[, 2] * pr$mean_regime[, 1, 2]
  expect_equal(mix, as.vector(pr$mean), tolerance = 1e-13)
  total <- 0
  for (b in 1:2) {
    total <- total + w[, b] * (pr$var_regime[, 1, 1, b] +
                                 (pr$mean_regime[, 1, b] - pr$mean[, 1])^2)
  }
  expect_equal(as.vector(total), pr$var[, 1, 1], tolerance = 1e-13)
  # smoothed states: the base-regime states mix to the smoothed state
  p <- unclass(s$smoothed)
  st <- p[, 1] * s$state_regime[, , 1] + p[, 2] * s$state_regime[, , 2]
  expect_equal(st, unclass(s$state), ignore_attr = TRUE, tolerance = 1e-12)
  # the joint probabilities of base regimes sum to the smoothed ones
  expect_equal(t(apply(s$joint, c(2, 3), sum)), p, ignore_attr = TRUE,
               tolerance = 1e-14)
  expect_identical(dimnames(s$joint)$from, f$regimes)
  expect_equal(sum(s$start$prob), 1, tolerance = 1e-15)
  expect_identical(dim(s$cov_regime), c(2L, 2L, 2L, NROW(f$y)))
})

test_that("summary gives base-regime transitions and expected durations, as.data.frame and plot base columns", {
  g <- gnp_filter()
  f <- g$filter
  sm <- summary(f)
  p <- matrix(g$setup$natural(g$setup$start)[1:4], 2)
  expect_equal(unname(sm$p), p, tolerance = 1e-14)
  expect_identical(rownames(sm$regimes), f$regimes)
  expect_equal(sm$regimes$duration, 1 / (1 - diag(p)), tolerance = 1e-12)
  expect_equal(sm$regimes$ergodic, unname(ms_ergodic(p)), tolerance = 1e-12)
  expect_identical(nrow(summary(f, composite = TRUE)$regimes), 4L)
  df <- as.data.frame(f)
  expect_true(all(c("filtered_recession", "predicted_expansion") %in% names(df)))
  expect_equal(df$time, as.vector(time(f$y)))
  expect_identical(ncol(as.data.frame(f, composite = TRUE)), ncol(df) + 4L)
  sdf <- as.data.frame(ms_smooth(f))
  expect_true("smoothed_recession" %in% names(sdf))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(f, regimes = "recession"))
  expect_silent(plot(ms_smooth(f), regimes = "expansion"))
  expect_error(plot(f, regimes = "recession", composite = TRUE),
               "must name regimes of the model")
  expect_error(summary(f, composite = NA), "`composite` must be TRUE or FALSE")
  expect_output(print(f), "2 regimes \\(4 composite\\)")
})

test_that("a model without a base map is reported in its own regimes; a malformed map is an error", {
  p <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  model <- ms_model(p = p, B = list(0, 2), R = 1, names = c("low", "high"))
  y <- c(0.1, 2.2, 1.9, -0.3, 0.2, 2.5)
  f <- ms_filter(model, y, x = rep(1, 6))
  expect_null(f$composite)
  expect_identical(f$regimes, c("low", "high"))
  expect_identical(summary(f, composite = TRUE), summary(f))
  for (bad in list(c("a", "b"), factor(c("a", "b"), levels = c("a", "b", "c")),
                   factor(c("a", NA, "b"))[1:2],
                   factor("a"))) {
    model$base <- bad
    expect_error(ms_filter(model, y, x = rep(1, 6)), "has a field `base`")
  }
  model$base <- factor(c("one", "one"))
  f1 <- ms_filter(model, y, x = rep(1, 6))
  expect_equal(as.vector(f1$filtered), rep(1, 6), tolerance = 1e-15)
})

test_that("the summary of a fit gives the expected duration of each base regime", {
  setup <- ms_ar(rgnp, order = 2, k = 2, names = c("recession", "expansion"))
  fit <- suppressWarnings(ms_fit(setup, control = list(maxit = 2),
                                 hessian = FALSE))
  p <- matrix(coef(fit, natural = TRUE)[1:4], 2)
  tab <- summary(fit)$regimes
  expect_identical(rownames(tab), c("recession", "expansion"))
  expect_equal(tab$duration, 1 / (1 - diag(p)), tolerance = 1e-12)
  expect_output(print(summary(fit)), "expected duration")
})

test_that("ms_loglik's filtered probabilities are those of the base regimes too", {
  g <- gnp_filter()
  built <- g$setup$build(g$setup$start)
  out <- ms_loglik(built$model, g$setup$y, g$setup$x, built$init,
                   scaled = TRUE, filtered = TRUE)
  expect_equal(out$filtered, g$filter$filtered, tolerance = 1e-12)
})
