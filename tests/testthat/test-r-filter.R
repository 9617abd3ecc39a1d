# The R interface: models, argument checks, the filter object, simulation,
# methods and plots.

# Two regimes, two series, two states, two inputs; per-regime H, R and B.
fixture <- function() {
  P <- matrix(c(0.9, 0.1, 0.3, 0.7), 2)
  H <- list(matrix(c(0.5, 0.1, 0, 0.8), 2), matrix(c(0.9, 0, 0.2, 0.3), 2))
  W <- matrix(c(1, 0.5, 0, 1), 2)
  K <- matrix(c(1, 0.2, 0.2, 0.5), 2)
  G <- diag(2)
  cc <- c(0.1, -0.2)
  B <- list(matrix(c(1, 0, 0.5, 2), 2), matrix(c(-1, 0.3, 0, 1), 2))
  R <- list(diag(c(0.5, 0.2)), matrix(c(2, 0.4, 0.4, 1), 2))
  set.seed(11)
  nt <- 12
  y <- matrix(rnorm(2 * nt), nt, 2)
  y[4, 2] <- NA
  x <- cbind(1, seq_len(nt) / nt)
  list(P = P, H = H, W = W, K = K, G = G, c = cc, B = B, R = R, y = y, x = x,
       model = ms_model(p = P, c = cc, H = H, G = G, K = K, W = W, B = B,
                        R = R))
}

ff_model <- function(...) {
  p <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
  ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2,
           names = c("low", "high"), ...)
}

test_that("ms_model takes shared and per-regime matrices and infers the dimensions", {
  f <- fixture()
  m <- f$model
  expect_identical(m$dims, c(nm = 2L, ne = 2L, ny = 2L, nx = 2L))
  expect_identical(m$H[, , 2], f$H[[2]])
  expect_identical(m$W[, , 1], f$W)
  expect_identical(m$W[, , 2], f$W)
  expect_identical(m$c, cbind(f$c, f$c))
  expect_identical(unname(m$shared[c("H", "W", "B", "R")]),
                   c(FALSE, TRUE, FALSE, FALSE))
  # the same model from arrays whose last dimension is the regime
  m2 <- ms_model(p = f$P, c = cbind(f$c, f$c),
                 H = array(unlist(f$H), c(2, 2, 2)), G = f$G, K = f$K,
                 W = array(f$W, c(2, 2, 1)), B = array(unlist(f$B), c(2, 2, 2)),
                 R = f$R)
  for (nme in c("c", "H", "G", "K", "W", "B", "R")) {
    expect_identical(m2[[nme]], m[[nme]], info = nme)
  }
  # numbers and vectors are 1 x 1 matrices and columns; defaults
  m3 <- ms_model(p = f$P, W = c(1, 2), R = diag(2), names = c("a", "b"))
  expect_identical(m3$dims, c(nm = 2L, ne = 1L, ny = 2L, nx = 0L))
  expect_identical(m3$W[, , 1], c(1, 2))
  expect_identical(m3$H[, , 1], 1)
  expect_identical(m3$G[, , 2], 1)
  expect_identical(m3$K[, , 2], 0)
  expect_identical(m3$c, matrix(0, 1, 2))
  expect_length(m3$B, 0L)
  expect_identical(m3$regimes, c("a", "b"))
  # without state: a switching regression with a zero placeholder state
  m4 <- ff_model()
  expect_false(m4$has_state)
  expect_identical(m4$dims, c(nm = 2L, ne = 1L, ny = 1L, nx = 1L))
  expect_identical(as.vector(m4$B), c(3.70877, 9.556793))
  for (nme in c("c", "H", "G", "K", "W")) expect_true(all(m4[[nme]] == 0))
  # regime names from the dimnames of p; one regime
  P <- matrix(c(0.5, 0.5, 0.5, 0.5), 2,
              dimnames = list(c("up", "down"), c("up", "down")))
  expect_identical(ms_model(p = P, R = 1)$regimes, c("up", "down"))
  expect_identical(ms_model(p = 1, R = 1)$dims[["nm"]], 1L)
  expect_output(print(m4), "B \\(per regime\\): low 3.709, high 9.557")
})

test_that("invalid arguments stop in R with a message naming the argument", {
  f <- fixture()
  P <- f$P
  m1 <- ms_model(p = P, H = 0.5, K = 1, W = 1, R = 1)
  mx <- ff_model()
  cases <- list(
    # transition matrix
    list(quote(ms_model(p = t(P), R = 1)), "looks transposed: pass t(p)"),
    list(quote(ms_model(p = matrix(c(.9, .2, .2, .8), 2), R = 1)),
         "`p` must have columns that sum to 1"),
    list(quote(ms_model(p = matrix(1:6 / 10, 2), R = 1)),
         "`p` must be a square nm x nm matrix"),
    list(quote(ms_model(p = matrix(c(1.2, -0.2, 0, 1), 2), R = 1)),
         "p[1, 1] is 1.2"),
    list(quote(ms_model(p = matrix(c(NA, 1, 0, 1), 2), R = 1)),
         "`p` must hold finite numbers; it contains NA at [1, 1]"),
    list(quote(ms_model(R = 1)), "`p` is required"),
    list(quote(ms_model(p = matrix(numeric(0), 0, 0), R = 1)),
         "`p` must have at least one regime"),
    # model matrices: shape, type, values, covariances
    list(quote(ms_model(p = P)), "`R` is required"),
    list(quote(ms_model(p = P, R = 1, H = 0.5)), "`W` is required when the model has a state"),
    list(quote(ms_model(p = P, R = 1, W = matrix(1, 1, 2), H = diag(3))),
         "`H` must be a 2 x 2 matrix (ne x ne; ne = 2 from `W`); got a 3 x 3 numeric matrix"),
    list(quote(ms_model(p = P, R = 1, W = matrix(1, 1, 2), K = list(diag(2), diag(3)))),
         "`K` (regime 2) must be a 2 x 2 matrix"),
    list(quote(ms_model(p = P, R = 1, W = 1, H = matrix(1, 1, 2))),
         "`H` must be a square ne x ne matrix"),
    list(quote(ms_model(p = P, R = 1, W = 1, K = list(1, 1, 1))),
         "got a list of length 3 (the model has nm = 2 regimes"),
    list(quote(ms_model(p = P, R = 1, W = 1, H = array(0, c(1, 1, 3)))),
         "`H` has 3 as its last dimension"),
    list(quote(ms_model(p = P, R = 1, B = c(1, 2))),
         "`B` must be a 1 x 1 matrix (ny x nx; ny = 1 from `R`); got a 2 x 1 numeric matrix. For one value per regime, give a list"),
    list(quote(ms_model(p = P, R = "a")), "`R` must be a number, numeric vector or numeric matrix; got a character value"),
    list(quote(ms_model(p = P, R = 1, W = 1, H = NA)), "`H` must hold finite numbers; it is NA"),
    list(quote(ms_model(p = P, R = 1, W = 1, c = list(0, Inf))),
         "`c` (regime 2) must hold finite numbers; it contains an infinite value"),
    list(quote(ms_model(p = P, R = matrix(c(1, .5, .3, 1), 2), W = c(1, 1))),
         "`R` must be a symmetric covariance matrix"),
    list(quote(ms_model(p = P, R = 1, W = 1, K = list(1, -1))),
         "`K` (regime 2) must be a positive semi-definite covariance matrix"),
    list(quote(ms_model(p = P, R = 1, names = c("a", "a"))), "`names` must be 2 distinct"),
    # the filter: model, y, x, init, trace
    list(quote(ms_filter(list(), 1:3)), "`model` must be a model built by ms_model()"),
    list(quote(ms_filter(m1, letters)), "`y` must be a numeric vector, an nt x ny matrix"),
    list(quote(ms_filter(m1)), "`y` must be a numeric vector"),
    list(quote(ms_filter(m1, matrix(1, 10, 2))), "`y` must have ny = 1 column"),
    list(quote(ms_filter(f$model, matrix(0, 2, 10))), "It looks transposed: time must run down the rows"),
    list(quote(ms_filter(m1, c(1, Inf, 3))), "`y` contains an infinite value (time point 2)"),
    list(quote(ms_filter(m1, numeric(0))), "`y` must hold at least one time point"),
    list(quote(ms_filter(m1, 1:3, x = 1:3)), "`x` must be NULL: the model has no inputs"),
    list(quote(ms_filter(mx, 1:3)), "`x` is needed: the model has nx = 1 input"),
    list(quote(ms_filter(mx, 1:3, x = 1:4)), "`x` must be a 3 x 1 matrix"),
    list(quote(ms_filter(mx, 1:3, x = c(1, NaN, 1))), "`x` must hold finite numbers; it contains NaN"),
    list(quote(ms_filter(f$model, f$y, x = f$x[, 1])), "`x` must be a 12 x 2 matrix"),
    list(quote(ms_filter(m1, 1:3, init = ms_init(prob = c(.5, .6)))), "`init$prob` must sum to 1"),
    list(quote(ms_filter(m1, 1:3, init = ms_init(prob = 1))), "`init$prob` must be a numeric vector of 2 regime probabilities"),
    list(quote(ms_filter(m1, 1:3, init = ms_init(state = c(0, 0, 0)))), "`init$state` must be a vector of length ne = 1"),
    list(quote(ms_filter(m1, 1:3, init = ms_init(cov = diag(2)))), "`init$cov` must be a 1 x 1 covariance matrix"),
    list(quote(ms_filter(f$model, f$y, f$x, init = list(cov = matrix(c(1, 0, 2, 1), 2)))),
         "`init$cov` must be a symmetric covariance matrix"),
    list(quote(ms_filter(m1, 1:3, init = list(start = 1))), "`init` must be NULL, ms_init(prob, state, cov)"),
    list(quote(ms_filter(ms_model(p = diag(2), R = 1), 1:3)), "no unique ergodic distribution"),
    list(quote(ms_filter(m1, 1:3, trace = 1.5)), "`trace` must be a single whole number"),
    list(quote(ms_filter(m1, 1:3, trace = NA)), "`trace` must be a single whole number"),
    list(quote(ms_init(prob = "a")), "`prob` must be a numeric vector"),
    list(quote(ms_init(cov = list(1, NA))), "`cov` must be numeric"),
    # simulation and plotting
    list(quote(ms_simulate(m1, 0)), "`n` must be a whole number of at least 1"),
    list(quote(ms_simulate(m1, 10, seed = "a")), "`seed` must be NULL or a single number"),
    list(quote(ms_simulate(mx, 10)), "`x` is needed"),
    list(quote(plot(ms_filter(m1, 1:5), regimes = "high")), "`regimes` must name regimes of the model"),
    list(quote(ms_ergodic(diag(2))), "without a unique ergodic distribution")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 class = "dravon_argument_error", info = deparse(case[[1]]))
  }
})

test_that("ms_filter returns exactly the arrays of a direct .C call", {
  f <- fixture()
  nt <- nrow(f$y); nm <- 2L; ne <- 2L; ny <- 2L; nx <- 2L
  prob <- c(0.25, 0.75)
  a0 <- matrix(c(1, 2, -1, 0.5), ne)
  P0 <- array(c(2, 0.3, 0.3, 1, 5, 0, 0, 5), c(ne, ne, nm))
  y <- f$y
  y[9, 1] <- NaN
  op <- options(CBoundsCheck = TRUE)
  fit <- ms_filter(f$model, y, f$x, init = ms_init(prob, a0, P0), scaled = FALSE)
  options(op)

  # the same call from arrays built here, independently of the package code
  pr <- numeric(nm * (nt + 1)); pr[1:2] <- prob
  auc <- numeric(ne * nm * (nt + 1)); auc[1:4] <- a0
  Puc <- numeric(ne * ne * nm * (nt + 1)); Puc[1:8] <- P0
  yy <- y; yy[is.nan(yy)] <- NA
  op <- options(CBoundsCheck = TRUE)
  on.exit(options(op), add = TRUE)
  direct <- kfilter_dotC(kfilter_args(list(
    nt = nt, nm = nm, ne = ne, ny = ny, nx = nx,
    c = c(f$c, f$c), H = c(f$H[[1]], f$H[[2]]), B = c(f$B[[1]], f$B[[2]]),
    K = c(f$K, f$K), G = c(f$G, f$G), R = c(f$R[[1]], f$R[[2]]),
    W = c(f$W, f$W),
    v = rep(NA_real_, ny * nm * nm * nt), F = numeric(ny * ny * nm * nm * nt),
    pr = pr, tpr = numeric(nm * nm * nt), utpr = numeric(nm * nm * nt),
    jd = rep(NA_real_, nm * nm * nt), spare = 0, auc = auc,
    au = numeric(ne * nm * nm * nt), ap = numeric(ne * nm * nm * nt),
    p = c(f$P), Puc = Puc, Pu = numeric(ne * ne * nm * nm * nt),
    Pp = numeric(ne * ne * nm * nm * nt), y = c(t(yy)), x = c(t(f$x)),
    loglik = 0, trace = 0L)))

  expect_true(is.finite(fit$loglik))
  expect_identical(fit$loglik, direct$loglik)
  dims <- list(v = c(ny, nm, nm, nt), F = c(ny, ny, nm, nm, nt),
               pr = c(nm, nt + 1), tpr = c(nm, nm, nt), utpr = c(nm, nm, nt),
               jd = c(nm, nm, nt), auc = c(ne, nm, nt + 1),
               au = c(ne, nm, nm, nt), ap = c(ne, nm, nm, nt),
               Puc = c(ne, ne, nm, nt + 1), Pu = c(ne, ne, nm, nm, nt),
               Pp = c(ne, ne, nm, nm, nt))
  expect_setequal(names(fit$raw), names(dims))
  for (nme in names(dims)) {
    expect_identical(unname(fit$raw[[nme]]), array(direct[[nme]], dims[[nme]]),
                     info = nme)
  }
  # derived per-time-point results
  expect_identical(unname(fit$filtered), t(array(direct$pr, c(nm, nt + 1))[, -1]))
  tpr <- array(direct$tpr, c(nm, nm, nt))
  expect_equal(unname(fit$predicted), t(tpr[, 1, ] + tpr[, 2, ]))
  auc_t <- array(direct$auc, c(ne, nm, nt + 1))[, , -1]
  expect_identical(unname(fit$state_regime[5, , 2]), auc_t[, 2, 5])
  expect_equal(unname(fit$state[5, ]),
               fit$filtered[5, 1] * auc_t[, 1, 5] + fit$filtered[5, 2] * auc_t[, 2, 5])
  expect_identical(which(fit$missing), c(4L, 9L))
  expect_identical(fit$nobs, nt - 2L)
  expect_identical(dimnames(fit$raw$tpr)[1:2],
                   list(to = fit$model$regimes, from = fit$model$regimes))
})

test_that("the federal funds model reproduces the reference log-likelihood and probabilities", {
  fit <- ms_filter(ff_model(), fedfunds, x = rep(1, length(fedfunds)))
  expect_lt(abs(fit$loglik - (-508.63592)), 1e-5)
  # the reference has seven decimals, at parameters rounded to seven digits
  ref <- fedfunds_mswitch
  expect_lt(max(abs(fit$filtered[, "low"] - ref$filtered0)), 2e-6)
  expect_lt(max(abs(fit$predicted[, "high"] - ref$predicted1)), 2e-6)
  expect_lt(max(abs(fitted(fit) - ref$fitted_predicted)), 1e-5)
  # the same model written with its placeholder state spelled out
  fit2 <- ms_filter(ff_model(c = 0, H = 0, G = 0, K = 0, W = 0), fedfunds,
                    x = rep(1, length(fedfunds)))
  expect_identical(fit2$loglik, fit$loglik)
  # time stamps of the ts are kept
  expect_identical(tsp(fit$filtered), tsp(fedfunds))
  expect_identical(tsp(fitted(fit)), tsp(fedfunds))
  expect_identical(colnames(fit$filtered), c("low", "high"))
})

test_that("simulated data filter to a finite log-likelihood and recover the regimes", {
  P <- matrix(c(0.95, 0.05, 0.1, 0.9), 2)
  m <- ms_model(p = P, H = 0.7, K = 0.2, W = 1, c = list(0, 4), R = 0.3,
                names = c("low", "high"))
  sim <- ms_simulate(m, 300, seed = 3)
  expect_identical(dim(sim$y), c(300L, 1L))
  expect_identical(levels(sim$regime), c("low", "high"))
  fit <- ms_filter(m, sim$y)
  expect_true(is.finite(fit$loglik))
  prob <- unclass(fit$filtered)
  expect_true(all(prob >= 0 & prob <= 1))
  expect_equal(rowSums(prob), rep(1, 300), tolerance = 1e-12)
  expect_gt(mean(max.col(prob) == as.integer(sim$regime)), 0.9)
  # with inputs; a seed reproduces the draw and leaves the session's RNG alone
  mx <- ff_model()
  set.seed(1); u1 <- runif(1)
  set.seed(1)
  s1 <- ms_simulate(mx, 50, x = rep(1, 50), seed = 9)
  u2 <- runif(1)
  expect_identical(u1, u2)
  s2 <- ms_simulate(mx, 50, x = rep(1, 50), seed = 9)
  expect_identical(s1$y, s2$y)
  expect_true(is.finite(ms_filter(mx, s1$y, s1$x)$loglik))
})

test_that("NaN in y is a missing observation, like NA", {
  m <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), H = 1, K = 0.1, W = 1,
                R = list(0.5, 3))
  y <- sin(1:30)
  ys <- list(na = y, nan = y)
  ys$na[c(3, 17)] <- NA
  ys$nan[c(3, 17)] <- c(NaN, NA)
  a <- ms_filter(m, ys$na)
  b <- ms_filter(m, ys$nan)
  a$call <- b$call <- NULL
  expect_identical(a, b)
  expect_true(is.finite(a$loglik))
  expect_identical(which(a$missing), c(3L, 17L))
  expect_identical(attr(logLik(a), "nobs"), 28L)
  expect_true(all(is.na(a$raw$v[, , , 3])))
  # at a missing time point the regime probabilities are the prediction
  expect_equal(unname(a$filtered[3, ]), unname(a$predicted[3, ]))
  expect_true(is.na(residuals(a)[17]))
  expect_output(print(summary(a)), "Missing time points \\(2\\): 3, 17")
})

test_that("methods report durations, shares, fitted values and a data frame", {
  fit <- ms_filter(ff_model(), fedfunds, x = rep(1, length(fedfunds)))
  s <- summary(fit)
  expect_equal(s$regimes$duration, 1 / c(1 - 0.9820939, 0.0503587))
  expect_equal(s$regimes$ergodic, unname(ms_ergodic(fit$model)))
  expect_equal(sum(s$regimes$share_most_likely), 1)
  expect_output(print(s), "Log-likelihood: -508.63592")
  expect_output(print(fit), "226 time points \\(0 missing\\)")
  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_identical(nobs(fit), 226L)
  expect_equal(as.vector(residuals(fit)), as.vector(fedfunds - fitted(fit)))
  df <- as.data.frame(fit)
  expect_identical(names(df), c("time", "fedfunds", "missing", "fitted_fedfunds",
                                "predicted_low", "predicted_high",
                                "filtered_low", "filtered_high"))
  expect_equal(df$time, as.vector(time(fedfunds)))
  expect_identical(df$filtered_high, as.vector(fit$filtered[, "high"]))
})

test_that("plot draws the series and regime probabilities to a png device", {
  fit <- ms_filter(ff_model(), fedfunds, x = rep(1, length(fedfunds)))
  f <- fixture()
  fit2 <- ms_filter(f$model, f$y, f$x)
  file <- tempfile(fileext = ".png")
  png(file)
  mfrow <- par("mfrow")
  expect_invisible(plot(fit, main = "fedfunds"))
  plot(fit2, type = "predicted", regimes = 2, fitted = TRUE)
  expect_identical(par("mfrow"), mfrow)
  dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
})
