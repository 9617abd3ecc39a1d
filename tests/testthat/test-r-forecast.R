# Forecast objects: moments, exact mixture quantiles and densities, inputs
# matched by name and time, and the plots.

ff_fit <- function() ms_fit(ms_regression(fedfunds, k = 2, names = c("low", "high")))

# Two series, a two-dimensional state and an input: the forecast moments
# step by step, as the filter's collapsed states give them.
state_model <- function() {
  ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2),
           H = list(diag(c(0.5, 0.3)), matrix(c(0.7, 0.1, 0, 0.2), 2)), K = diag(2),
           W = list(matrix(c(1, 0.5, 0, 1), 2), diag(2)),
           B = list(matrix(c(1, 0), 2), matrix(c(0, 2), 2)),
           R = list(diag(c(0.3, 0.4)), diag(c(1, 0.2))))
}

test_that("the forecast moments of all steps at once are those of each step", {
  set.seed(3)
  m <- state_model()
  sim <- ms_simulate(m, 60, x = rnorm(60), seed = 2)
  f <- ms_filter(m, sim$y, x = sim$x)
  newx <- rnorm(5)
  fc <- predict(f, 5, newx = newx)
  expect_s3_class(fc, "ms_forecast")
  for (s in 1:5) {
    mix_m <- 0
    comp <- list()
    for (j in 1:2) {
      mj <- m$W[, , j] %*% fc$state_regime[s, , j] + m$B[, , j] * newx[s]
      expect_equal(as.vector(fc$mean_regime[s, , j]), as.vector(mj), tolerance = 1e-14)
      comp[[j]] <- mj
      mix_m <- mix_m + fc$prob[s, j] * mj
    }
    expect_equal(as.vector(fc$mean[s, ]), as.vector(mix_m), tolerance = 1e-14)
    v <- 0
    for (j in 1:2) {
      d <- comp[[j]] - mix_m
      v <- v + fc$prob[s, j] * (fc$var_regime[s, , , j] + d %*% t(d))
    }
    expect_equal(fc$var[s, , ], v, ignore_attr = TRUE, tolerance = 1e-14)
    expect_equal(as.vector(fc$se[s, ]), sqrt(diag(v)), ignore_attr = TRUE, tolerance = 1e-14)
  }
  # W P W' + R from the filter's own predicted covariance at a missing point
  g <- ms_filter(m, rbind(sim$y, matrix(NA, 1, 2)), x = c(sim$x, newx[1]))
  P1 <- g$raw$Puc[, , 1, 62]
  expect_equal(fc$var_regime[1, , , 1], m$W[, , 1] %*% P1 %*% t(m$W[, , 1]) + m$R[, , 1],
               ignore_attr = TRUE, tolerance = 1e-14)
})

test_that("quantiles and densities are those of the exact forecast mixture", {
  # one regime: the forecast is normal
  m1 <- ms_model(p = 1, H = 0.8, K = 1, W = 1, R = 0.5)
  y <- ms_simulate(m1, 40, seed = 1)$y
  fc1 <- predict(ms_filter(m1, y), 4)
  q <- quantile(fc1, c(0.025, 0.5, 0.9))
  expect_identical(colnames(q), c("2.5%", "50%", "90%"))
  for (p in c(0.025, 0.5, 0.9)) {
    expect_equal(q[, paste0(format(100 * p), "%")],
                 qnorm(p, fc1$mean[, 1], fc1$se[, 1]), tolerance = 1e-13)
  }
  expect_equal(density(fc1, at = c(-1, 0.3))[, 2], dnorm(0.3, fc1$mean[, 1], fc1$se[, 1]),
               ignore_attr = TRUE, tolerance = 1e-14)
  # an AR(2) in base regimes: the mixture is over the composites, not over
  # a normal per base regime
  setup <- ms_ar(rgnp, order = 2, k = 2, names = c("recession", "expansion"))
  b <- setup$build(setup$start)
  f <- ms_filter(b$model, setup$y, setup$x, b$init)
  fc <- predict(f, 6, newx = rep(1, 6))
  comp <- predict(f, 6, newx = rep(1, 6), composite = TRUE)
  w <- unclass(comp$prob); mu <- comp$mean_regime[, 1, ]; sd <- sqrt(comp$var_regime[, 1, 1, ])
  probs <- c(0.05, 0.5, 0.95)
  q <- quantile(fc, probs)
  for (i in seq_along(probs)) {
    expect_equal(rowSums(w * pnorm(q[, i], mu, sd)), rep(probs[i], 6), tolerance = 1e-12)
  }
  expect_equal(unclass(density(fc, at = 1))[, 1], rowSums(w * dnorm(1, mu, sd)),
               tolerance = 1e-14)
  expect_equal(unclass(density(fc, at = 1, log = TRUE))[, 1], log(rowSums(w * dnorm(1, mu, sd))),
               tolerance = 1e-14)
  expect_identical(tsp(q), tsp(fc$mean))
  expect_identical(quantile(fc, c(0, 1))[1, ], c(`0%` = -Inf, `100%` = Inf))
  errors <- list(
    list(quote(quantile(fc, 1.5)), "quantile.ms_forecast\\(\\): `probs` must be probabilities in \\[0, 1\\]; got the number 1.5"),
    list(quote(quantile(fc, series = "gdp")), "`series` must name one series of the forecast \\(\"y\"\\)"),
    list(quote(density(fc)), "density.ms_forecast\\(\\): `at` must give the values"),
    list(quote(as.data.frame(fc, level = 95)), "`level` must be coverage probabilities between 0 and 1"))
  for (e in errors) expect_error(eval(e[[1]]), e[[2]], class = "dravon_argument_error")
})

test_that("a forecast prints, and becomes a data frame with its time stamps", {
  fc <- predict(ff_fit(), 8)
  out <- capture.output(print(fc))
  expect_match(out[1], "Forecast of fedfunds, 8 steps ahead, from a Markov-switching model with 2 regimes \\(low, high\\)")
  expect_match(out[2], "mean +se +2.5% +97.5% +P\\(low\\) +P\\(high\\)")
  expect_match(out[3], "^2011 Q1 ")
  expect_match(out[10], "^2012 Q4 ")
  df <- as.data.frame(fc, level = c(0.8, 0.95))
  expect_identical(names(df), c("time", "horizon", "mean_fedfunds", "se_fedfunds",
                                "lower80_fedfunds", "upper80_fedfunds",
                                "lower95_fedfunds", "upper95_fedfunds",
                                "prob_low", "prob_high"))
  expect_equal(df$time, 2011 + (0:7) / 4)
  expect_identical(df$mean_fedfunds, as.vector(fc$mean))
  expect_equal(df$lower95_fedfunds, as.vector(quantile(fc, 0.025)), tolerance = 1e-12)
  expect_identical(df$prob_high, as.vector(fc$prob[, "high"]))
  # a plain series: time points after the last one
  f <- ms_filter(ms_model(p = 1, R = 1), c(0.1, -0.2, 0.3))
  expect_identical(as.data.frame(predict(f, 2))$time, c(4, 5))
})

test_that("a fit without regressors refuses newx, and a fit's newx is checked in its own terms", {
  fit <- ff_fit()
  ar <- ms_fit(ms_ar(rgnp, order = 1, k = 2))
  n <- length(fedfunds)
  two <- ms_fit(ms_regression(fedfunds[-1], x = cbind(lag = fedfunds[-n], t = 2:n)))
  cases <- list(
    list(quote(predict(fit, 3, newx = c(1, 2, 3))),
         "predict.ms_fit\\(\\): `newx` must be NULL: the fit has no regressors besides its intercept, which the forecast supplies itself; got a numeric vector of length 3"),
    list(quote(predict(ar, 1, newx = 0)), "`newx` must be NULL: the fit has no regressors"),
    list(quote(predict(two, 2)),
         "predict.ms_fit\\(\\): `newx` is needed, with a row per time point ahead \\(n.ahead = 2\\) and a column per regressor of the fit \\(2: lag, t; the intercept is added\\); got NULL"),
    list(quote(predict(two, 2, newx = matrix(1, 2, 3))),
         "predict.ms_fit\\(\\): `newx` must have a row per time point ahead \\(n.ahead = 2\\) and a column per regressor of the fit \\(2: lag, t; the intercept is added\\); got a 2 x 3 numeric matrix"),
    list(quote(predict(two, 2, newx = cbind(lag = 1:2, time = 1:2))),
         "`newx` has named columns \\(lag, time\\) but lacks `t` of the fit \\(lag, t\\)"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], class = "dravon_argument_error")
  expect_equal(as.vector(predict(fit, 3)$mean), c(3.8135, 3.9111, 4.0020), tolerance = 1e-4)
})

test_that("future regressors and covariates are matched by name and by time", {
  n <- length(fedfunds)
  X <- cbind(lag = fedfunds[-n], t = (2:n) / 100)
  y <- ts(fedfunds[-1], start = tsp(fedfunds)[1] + 0.25, frequency = 4)
  two <- ms_fit(ms_regression(y, x = X))
  ahead <- cbind(lag = c(0.2, 0.5, 1), t = c(2.3, 2.31, 2.32))
  ref <- predict(two, 3, newx = ahead)$mean
  expect_identical(predict(two, 3, newx = ahead[, 2:1])$mean, ref)
  expect_identical(predict(two, 3, newx = cbind(extra = 9, ahead))$mean, ref)
  expect_identical(predict(two, 3, newx = as.data.frame(ahead[, 2:1]))$mean, ref)
  # by time: a ts that starts a quarter early
  early <- ts(rbind(c(9, 9), ahead), start = c(2010, 4), frequency = 4)
  colnames(early) <- c("lag", "t")
  expect_identical(predict(two, 3, newx = early)$mean, ref)
  expect_false(identical(predict(two, 3, newx = unname(ahead[, 2:1]))$mean, ref))
  # covariates of the transition probabilities
  z <- as.vector(scale(c(NA, diff(fedfunds))))
  z[1] <- 0
  tv <- ms_fit(ms_regression(fedfunds, tvtp = cbind(1, dz = z)))
  zn <- cbind(1, dz = c(0.5, -1))
  ref <- predict(tv, 2, newtvtp = zn)$mean
  expect_identical(predict(tv, 2, newtvtp = ts(rbind(c(1, 7), zn), start = c(2010, 4),
                                               frequency = 4))$mean, ref)
  expect_identical(predict(tv, 2, newtvtp = cbind(dz = c(0.5, -1), `(Intercept)` = 1))$mean, ref)
  expect_error(predict(tv, 2, newtvtp = cbind(one = 1, dz = c(0.5, -1))),
               "`newtvtp` has named columns \\(one, dz\\) but lacks `\\(Intercept\\)` of the fit",
               class = "dravon_argument_error")
})

# The y coordinate, in the top panel's coordinates, at which a legend's
# text `label` was drawn on the current device.
legend_y <- function(label) {
  for (e in grDevices::recordPlot()[[1L]]) {
    a <- e[[2L]]
    if (identical(a[[1L]]$name, "C_text") && label %in% unlist(a[[3L]])) {
      return(a[[2L]]$y[match(label, unlist(a[[3L]]))])
    }
  }
  NA_real_
}

test_that("plots of panels leave the last panel's coordinates, call the panel hook and keep legends off the data", {
  fit <- ff_fit()
  f <- ms_filter(fit)
  s <- ms_smooth(fit)
  fc <- predict(fit, 8)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  layouts <- list()
  draws <- list(
    filter = function(panel) plot(f, fitted = TRUE, panel = panel),
    smooth = function(panel) plot(s, panel = panel),
    forecast = function(panel) plot(fc, panel = panel))
  for (nme in names(draws)) {
    seen <- list()
    mfrow <- par("mfrow")
    draws[[nme]](function(name) {
      seen[[name]] <<- list(usr = par("usr"), fig = par("fig"),
                            ndc = grconvertY(0:1, "npc", "ndc"))
    })
    expect_identical(names(seen), c("y", "low", "high"), label = nme)
    expect_identical(par("mfrow"), mfrow, label = nme)
    # the device is left in the last panel's coordinates
    expect_equal(par("usr"), seen$high$usr, tolerance = 1e-12, label = nme)
    expect_equal(par("usr")[3:4], c(-0.04, 1.04), label = nme)
    expect_equal(grconvertY(0:1, "npc", "ndc"), seen$high$ndc, tolerance = 1e-9,
                 label = nme)
    layouts[[nme]] <- lapply(seen, `[[`, "fig")
    top <- seen$y$usr[4]
    label <- switch(nme, filter = "one-step prediction",
                    smooth = "smoothed probability (all data)", forecast = "forecast mean")
    expect_gt(legend_y(label), top, label = nme)
  }
  expect_identical(layouts$filter, layouts$smooth)
  expect_identical(layouts$forecast, layouts$smooth)
  # the next plot fills the device again
  plot(1:10)
  expect_equal(par("fig"), c(0, 1, 0, 1))
  expect_error(plot(fc, panel = 1), "plot.ms_forecast\\(\\): `panel` must be NULL or a function",
               class = "dravon_argument_error")
})

test_that("autoplot draws a forecast with ggplot2", {
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(predict(ff_fit(), 8), level = c(0.5, 0.9))
  expect_s3_class(p, "ggplot")
  built <- ggplot2::ggplot_build(p)
  expect_identical(nrow(built$data[[1]]), 16L)
})
