# Kim's smoother and the forecasts of a filter.

# stats' form of a one-regime model: stats predicts the first time point
# from `a` with T and takes Pn as its covariance, so a = our starting state
# and Pn = H P0 H' + G K G'.
as_stats <- function(model, init) {
  s <- dravon:::model_slice(model, 1L)
  V <- s$G %*% s$K %*% t(s$G)
  list(Z = drop(s$W), a = init$state, P = init$cov, T = s$H, V = V,
       h = drop(s$R), Pn = s$H %*% init$cov %*% t(s$H) + V)
}

nile_gaps <- function() {
  y <- as.numeric(Nile)
  y[c(21:30, 61)] <- NA
  y
}

trend_series <- function() {
  set.seed(3)
  y <- cumsum(cumsum(rnorm(80, sd = 0.5)) + rnorm(80)) + rnorm(80, sd = 2)
  y[c(5, 40:43)] <- NA
  y
}

one_regime_cases <- list(
  nile_level = list(
    model = ms_model(p = 1, H = 1, K = 1469.1, W = 1, R = 15098.5),
    init = list(state = 1120, cov = matrix(1e7)),
    y = nile_gaps()),
  local_trend = list(
    model = ms_model(p = 1, H = matrix(c(1, 0, 1, 1), 2), K = diag(c(2, 0.3)),
                     W = matrix(c(1, 0), 1), R = 4),
    init = list(state = c(1, 0), cov = diag(c(100, 10))),
    y = trend_series())
)

test_that("with one regime the smoother and the forecast are stats' Kalman smoother and forecast", {
  for (name in names(one_regime_cases)) {
    case <- one_regime_cases[[name]]
    ne <- case$model$dims[["ne"]]
    f <- ms_filter(case$model, case$y, init = do.call(ms_init, case$init))
    s <- ms_smooth(f)
    mod <- as_stats(case$model, case$init)
    ks <- stats::KalmanSmooth(case$y, mod, nit = 0L)
    expect_equal(unclass(s$state), ks$smooth, tolerance = 1e-8,
                 ignore_attr = TRUE, label = name)
    expect_equal(matrix(s$state_regime, ncol = ne), ks$smooth,
                 tolerance = 1e-8, label = name)
    expect_equal(as.vector(aperm(s$cov, c(3, 1, 2))), as.vector(ks$var),
                 tolerance = 1e-8, label = name)
    expect_equal(s$cov_regime[, , 1, ], s$cov[, , ], ignore_attr = TRUE)
    expect_equal(unname(s$smoothed[, 1]), rep(1, length(case$y)))

    end <- attr(stats::KalmanRun(case$y, mod, nit = 0L, update = TRUE), "mod")
    kf <- stats::KalmanForecast(12, end)
    fc <- predict(f, n.ahead = 12)
    expect_equal(unclass(fc$mean)[, 1], kf$pred, tolerance = 1e-8, label = name)
    expect_equal(fc$var[, 1, 1], kf$var, tolerance = 1e-8, label = name)
    expect_equal(unclass(fc$se)[, 1], sqrt(kf$var), tolerance = 1e-8)
  }
})

ff_fit <- function() {
  p <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
  model <- ms_model(p = p, c = 0, H = 0, G = 0, K = 0, W = 0,
                    B = list(3.70877, 9.556793), R = 2.107562^2,
                    names = c("low", "high"))
  ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
}

test_that("the federal funds smoothed probabilities are Stata's", {
  f <- ff_fit()
  s <- ms_smooth(f)
  ref <- fedfunds_mswitch
  expect_lt(max(abs(s$smoothed[, "low"] - ref$smoothed0)), 1e-6)
  expect_lt(max(abs(s$smoothed[, "high"] - ref$smoothed1)), 1e-6)
  expect_identical(stats::tsp(s$smoothed), stats::tsp(fedfunds))
  # the joint probabilities sum over `from` to the smoothed ones at t and
  # over `to` to those at t-1
  nt <- length(fedfunds)
  expect_equal(t(apply(s$joint, c(2, 3), sum)), unclass(s$smoothed),
               ignore_attr = TRUE, tolerance = 1e-12)
  expect_equal(t(apply(s$joint[, , -1], c(1, 3), sum)),
               unclass(s$smoothed)[-nt, ], ignore_attr = TRUE,
               tolerance = 1e-12)
  # the last slice is the filter's; a pure regression has a zero state
  expect_identical(s$smoothed[nt, ], f$filtered[nt, ])
  expect_true(all(s$state_regime == 0) && all(s$cov_regime == 0))
})

test_that("forecasts mix the regimes and converge to the ergodic probabilities", {
  f <- ff_fit()
  p <- f$model$p
  mu <- c(3.70877, 9.556793)
  fc <- predict(f, n.ahead = 400, newx = rep(1, 400))
  prob <- unclass(fc$prob)
  expect_equal(prob[1, ], drop(p %*% f$filtered[nrow(f$filtered), ]),
               ignore_attr = TRUE)
  expect_equal(prob[400, ], ms_ergodic(f$model), tolerance = 1e-10)
  m <- drop(prob %*% mu)
  expect_equal(unclass(fc$mean)[, 1], m, tolerance = 1e-12)
  expect_equal(fc$var[, 1, 1],
               2.107562^2 + drop(prob %*% mu^2) - m^2, tolerance = 1e-12)
  expect_equal(fc$mean_regime[3, 1, ], mu, ignore_attr = TRUE)
  expect_equal(stats::tsp(fc$mean)[1], stats::tsp(fedfunds)[2] + 0.25)

  for (h in list(0, -1, 2.5, NA, "3")) {
    expect_error(predict(f, n.ahead = h, newx = 1), "n.ahead",
                 class = "dravon_argument_error")
  }
  expect_error(predict(f, n.ahead = 2), "`newx` is needed",
               class = "dravon_argument_error")
  expect_error(predict(f, n.ahead = 2, newx = 1:3), "`newx`",
               class = "dravon_argument_error")
})

test_that("two identical regimes smooth to the chain's own probabilities and the one-regime states", {
  case <- one_regime_cases$local_trend
  P <- matrix(c(0.9, 0.1, 0.3, 0.7), 2)
  start <- c(0.1, 0.9)  # not the ergodic distribution, so it moves
  twin <- ms_model(p = P, H = case$model$H[, , 1], K = case$model$K[, , 1],
                   W = matrix(c(1, 0), 1), R = 4)
  s2 <- ms_smooth(ms_filter(twin, case$y,
                            init = ms_init(start, case$init$state,
                                           case$init$cov)))
  s1 <- ms_smooth(ms_filter(case$model, case$y,
                            init = do.call(ms_init, case$init)))
  nt <- length(case$y)
  chain <- matrix(0, nt + 1, 2)
  chain[1, ] <- start
  for (t in seq_len(nt)) chain[t + 1, ] <- P %*% chain[t, ]
  expect_equal(unclass(s2$smoothed), chain[-1, ], ignore_attr = TRUE,
               tolerance = 1e-10)
  expect_equal(s2$start$prob, start, ignore_attr = TRUE, tolerance = 1e-10)
  expect_equal(s2$joint[, , 5], t(P * rep(chain[5, ], each = 2)),
               ignore_attr = TRUE, tolerance = 1e-10)
  for (j in 1:2) {
    expect_equal(s2$state_regime[, , j], s1$state_regime[, , 1],
                 tolerance = 1e-8)
    expect_equal(s2$cov_regime[, , j, ], s1$cov_regime[, , 1, ],
                 tolerance = 1e-8)
  }
  expect_equal(unclass(s2$state), unclass(s1$state), tolerance = 1e-8)
  expect_equal(s2$cov, s1$cov, tolerance = 1e-8)
})

test_that("a singular predicted covariance is inverted by its Moore-Penrose inverse", {
  # y = a1 + a2 + e with a2 = 300 known exactly, in coordinates M a where the
  # null direction of the predicted covariance is no coordinate axis
  y <- nile_gaps()
  M <- matrix(c(1, 0.3, 0.5, 1), 2)
  Mi <- solve(M)
  Q <- M %*% diag(c(1469.1, 0)) %*% t(M)
  rotated <- ms_model(p = 1, H = diag(2), K = (Q + t(Q)) / 2,
                      W = matrix(c(1, 1), 1) %*% Mi, R = 15098.5)
  P0 <- M %*% diag(c(1e7, 0)) %*% t(M)
  s <- ms_smooth(ms_filter(rotated, y, init = ms_init(
    state = drop(M %*% c(820, 300)), cov = (P0 + t(P0)) / 2)))
  case <- one_regime_cases$nile_level
  s1 <- ms_smooth(ms_filter(case$model, y - 300,
                            init = ms_init(state = 820, cov = 1e7)))
  back <- unclass(s$state) %*% t(Mi)
  expect_equal(back[, 1], unclass(s1$state)[, 1], tolerance = 1e-8)
  expect_equal(back[, 2], rep(300, length(y)), tolerance = 1e-8)
  cov <- apply(s$cov, 3, function(P) Mi %*% P %*% t(Mi))
  expect_equal(cov[1, ], s1$cov[1, 1, ], tolerance = 1e-8)
  expect_lt(max(abs(cov[-1, ])), 1e-8 * max(cov[1, ]))
})

test_that("ms_smooth objects print, plot and turn into data frames", {
  f <- ff_fit()
  s <- ms_smooth(f)
  expect_output(print(s), "mean smoothed regime probabilities")
  df <- as.data.frame(s)
  expect_named(df, c("time", "fedfunds", "missing", "filtered_low",
                     "filtered_high", "smoothed_low", "smoothed_high",
                     "state_a1"))
  expect_identical(df$smoothed_high, as.vector(s$smoothed[, "high"]))
  expect_equal(df$time, as.vector(stats::time(fedfunds)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(s, main = "federal funds"))
  expect_error(plot(s, regimes = "middle"), "regimes",
               class = "dravon_argument_error")
  expect_error(ms_smooth(list(a = 1)), "ms_filter",
               class = "dravon_argument_error")
})

# The regression EM's E-step: the likelihood-only filter's probabilities
# smoothed without the full filter's arrays must be ms_smooth(ms_filter())
# to the bit, with missing values, inputs, three regimes and time-varying p.
test_that("the smoothed regimes of a model without a state are the full smoother's", {
  y <- as.numeric(fedfunds)
  y[c(5, 90)] <- NA
  x <- cbind(trend = seq_along(y) / 100)
  z <- cbind(1, sin(seq_along(y) / 9))
  setups <- list(mean = ms_regression(y, k = 2),
                 slope3 = ms_regression(y, x, k = 3, switching = c("coefficients", "variance")),
                 tvtp = ms_regression(y, k = 2, tvtp = z))
  for (nme in names(setups)) {
    s <- setups[[nme]]
    m <- s$build(start_values(s) + 0.05)
    got <- dravon:::smoothed_regimes(m, dravon:::loglik_data(m, s$y, s$x, "test"))
    f <- ms_filter(m, s$y, s$x)
    ref <- ms_smooth(f)
    expect_identical(got$loglik, f$loglik, info = nme)
    expect_identical(t(got$prob[, -1L]),
                     matrix(as.vector(ref$smoothed), ncol = m$dims[["nm"]]), info = nme)
    expect_identical(unname(got$joint), unname(unclass(ref$joint)), info = nme)
  }
})

test_that("the smoother of the regimes alone checks its arrays against the dimensions", {
  run <- function(pr, tpr) .Call(dravon:::C_dravon_smooth_regimes, c(3L, 2L),
                                 list(pr = pr, tpr = tpr))
  expect_named(run(rep(0.5, 8), rep(0.25, 12)), c("prob", "joint"))
  expect_error(run(rep(0.5, 7), rep(0.25, 12)),
               "dravon_smooth_regimes: pr must have 8 elements, got 7", fixed = TRUE)
  expect_error(run(rep(0.5, 8), rep(0.25, 8)),
               "dravon_smooth_regimes: tpr must have 12 elements, got 8", fixed = TRUE)
  expect_error(run(rep(0.5, 8), 1:12), "tpr must be a double vector", fixed = TRUE)
})
