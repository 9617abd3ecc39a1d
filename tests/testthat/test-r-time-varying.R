# System arrays with a time dimension, the likelihood's burn-in and the
# stationary start.

# r x s x nm x nt from f(t, j) giving an r x s matrix.
build_array <- function(r, s, nm, nt, f) {
  a <- array(0, c(r, s, nm, nt))
  for (t in seq_len(nt)) for (j in seq_len(nm)) a[, , j, t] <- f(t, j)
  a
}

tv_cases <- function() {
  set.seed(11)
  nt <- 30
  z <- rnorm(nt)
  p2 <- matrix(c(0.9, 0.1, 0.3, 0.7), 2)
  p3 <- matrix(c(0.8, 0.1, 0.1, 0.2, 0.7, 0.1, 0.1, 0.2, 0.7), 3)
  list(
    # Kim's (1993) regression with time-varying coefficients and a switching
    # variance: W_t = (1, z_t), beta_t a random walk; missing values
    tvp = local({
      A <- list(c = build_array(2, 1, 2, nt, function(t, j) 0),
                H = build_array(2, 2, 2, nt, function(t, j) diag(2)),
                G = build_array(2, 2, 2, nt, function(t, j) diag(2)),
                K = build_array(2, 2, 2, nt, function(t, j) diag(c(0.1, 0.05))),
                W = build_array(1, 2, 2, nt, function(t, j) matrix(c(1, z[t]), 1)),
                B = build_array(1, 0, 2, nt, function(t, j) matrix(0, 1, 0)),
                R = build_array(1, 1, 2, nt, function(t, j) c(0.5, 2)[j]))
      y <- matrix(1 + z + rnorm(nt), nt)
      y[c(4, 9), 1] <- NA
      list(model = ms_model(p2, H = diag(2), K = diag(c(0.1, 0.05)),
                            W = A$W[, , 1, , drop = FALSE], R = list(0.5, 2)),
           arrays = A, p = p2, y = y, x = matrix(0, nt, 0))
    }),
    # three regimes, two series: H and c change over time in every regime
    three = local({
      A <- list(c = build_array(1, 1, 3, nt, function(t, j) 0.1 * j * sin(t)),
                H = build_array(1, 1, 3, nt, function(t, j) c(0.2, 0.5, 0.8)[j] + 0.1 * cos(t)),
                G = build_array(1, 1, 3, nt, function(t, j) 1),
                K = build_array(1, 1, 3, nt, function(t, j) 0.5),
                W = build_array(2, 1, 3, nt, function(t, j) c(1, 0.5)),
                B = build_array(2, 0, 3, nt, function(t, j) matrix(0, 2, 0)),
                R = build_array(2, 2, 3, nt, function(t, j) diag(c(1, 0.5)) * j))
      y <- matrix(rnorm(2 * nt), nt)
      y[7, 2] <- NA
      list(model = ms_model(p3, c = A$c, H = lapply(1:3, function(j) array(A$H[, , j, ], c(1, 1, nt))),
                            K = 0.5, W = c(1, 0.5),
                            R = lapply(1:3, function(j) diag(c(1, 0.5)) * j)),
           arrays = A, p = p3, y = y, x = matrix(0, nt, 0))
    }),
    # inputs: B per regime and R shared change over time, K shared too
    inputs = local({
      x <- cbind(1, rnorm(nt))
      A <- list(c = build_array(2, 1, 2, nt, function(t, j) c(0, 0)),
                H = build_array(2, 2, 2, nt, function(t, j) matrix(c(0.5, 0.1, 0, 0.3 * j), 2)),
                G = build_array(2, 2, 2, nt, function(t, j) diag(2)),
                K = build_array(2, 2, 2, nt, function(t, j) diag(c(1, 0.2 + 0.01 * t))),
                W = build_array(1, 2, 2, nt, function(t, j) matrix(c(1, 1), 1)),
                B = build_array(1, 2, 2, nt, function(t, j) matrix(c(j, 0.5 + 0.02 * t), 1)),
                R = build_array(1, 1, 2, nt, function(t, j) 0.3 + 0.1 * (t %% 3)))
      y <- matrix(rnorm(nt, 2), nt)
      list(model = ms_model(p2, H = lapply(1:2, function(j) matrix(c(0.5, 0.1, 0, 0.3 * j), 2)),
                            K = A$K[, , 1, , drop = FALSE], W = matrix(c(1, 1), 1),
                            B = A$B, R = A$R[, , 1, , drop = FALSE]),
           arrays = A, p = p2, y = y, x = x)
    })
  )
}

test_that("time-varying arrays and a burn-in agree with a plain Kim filter", {
  for (nme in names(tv_cases())) {
    k <- tv_cases()[[nme]]
    m <- k$model
    # a start of unit variance: the default 10^6 costs the plain filter's
    # update six digits
    start <- ms_init(cov = diag(m$dims[["ne"]]))
    init <- resolve_init(start, m, "test")
    for (burn in c(0, 3)) {
      want <- kim_tv(arrays_at(k$arrays), k$p, k$y, k$x, init$prob, init$state,
                     init$cov, burn)
      x <- if (ncol(k$x)) k$x
      expect_equal(ms_loglik(m, k$y, x, start, burn = burn), want$loglik,
                   tolerance = 1e-10, info = nme)
      expect_equal(ms_loglik(m, k$y, x, start, burn = burn, scaled = TRUE),
                   want$loglik, tolerance = 1e-10, info = nme)
      f <- ms_filter(m, k$y, x, start, burn = burn)
      expect_equal(f$loglik, want$loglik, tolerance = 1e-10, info = nme)
      expect_equal(as.vector(f$contributions), want$terms, tolerance = 1e-10, info = nme)
      expect_equal(unname(f$filtered), want$filtered, tolerance = 1e-10, info = nme)
      expect_equal(f$nobs, sum(!apply(is.na(k$y), 1, any)[seq_len(nrow(k$y)) > burn]),
                   info = nme)
    }
  }
})

test_that("nobs, AIC and BIC count only the summed time points", {
  k <- tv_cases()$tvp
  f <- ms_filter(k$model, k$y, burn = 5)
  # time points 4 and 9 are missing: 30 - 5 - 1 summed
  expect_equal(f$nobs, 24L)
  expect_equal(nobs(f), 24L)
  expect_equal(attr(logLik(f), "nobs"), 24L)
  expect_equal(sum(f$contributions[-(1:5)]), f$loglik, tolerance = 1e-12)
  expect_identical(f$contributions[c(4, 9)], c(0, 0))
})

test_that("constant arrays given with a time dimension give identical results", {
  set.seed(3)
  nt <- 25
  y <- matrix(rnorm(nt), nt)
  y[6, 1] <- NA
  p <- matrix(c(0.95, 0.05, 0.1, 0.9), 2)
  over_time <- function(a, nm = 1L) array(rep(a, nt), c(dim(as.matrix(a)), nm, nt))
  models <- list(
    # regimes sharing H, G K G', W and R; a one-element state
    shared = list(ms_model(p, H = 0.7, K = 1, W = 1, R = 1, c = list(0, 1)),
                  ms_model(p, H = over_time(0.7), K = 1, W = over_time(1), R = 1,
                           c = list(0, 1))),
    # no state: a switching regression
    no_state = list(ms_model(p, B = list(0, 1), R = list(1, 2)),
                    ms_model(p, B = list(0, 1), R = array(rep(c(1, 2), nt), c(1, 1, 2, nt)))),
    # a sparse H of a larger state
    sparse = list(ms_model(p, H = list(diag(c(0.5, 0.2, 0.1, 0.4)), diag(4) * 0.3),
                           K = diag(4), W = matrix(1, 1, 4), R = 1),
                  ms_model(p, H = list(diag(c(0.5, 0.2, 0.1, 0.4)), diag(4) * 0.3),
                           K = over_time(diag(4)), W = over_time(matrix(1, 1, 4)), R = 1)))
  for (nme in names(models)) {
    m <- models[[nme]]
    x <- if (m[[1]]$dims[["nx"]] > 0) rep(1, nt)
    expect_identical(ms_loglik(m[[2]], y, x, burn = 2), ms_loglik(m[[1]], y, x, burn = 2),
                     info = nme)
    expect_identical(ms_loglik(m[[2]], y, x, scaled = TRUE), ms_loglik(m[[1]], y, x, scaled = TRUE),
                     info = nme)
    f1 <- ms_filter(m[[1]], y, x)
    f2 <- ms_filter(m[[2]], y, x)
    expect_identical(f2$raw, f1$raw, info = nme)
    expect_identical(ms_smooth(f2)$raw, ms_smooth(f1)$raw, info = nme)
    expect_identical(as.vector(ms_loglik(m[[2]], y, x, gradient = TRUE)),
                     as.vector(ms_loglik(m[[1]], y, x, gradient = TRUE)), info = nme)
  }
})

test_that("the gradient of a time-varying model matches central differences", {
  arrays <- list(inputs = c("B", "K", "R", "H"), three = c("H", "c"))
  for (case in names(arrays)) {
    k <- tv_cases()[[case]]
    m <- k$model
    x <- if (ncol(k$x)) k$x
    # unit variances at the start: differences of the default 10^6 are
    # too curved to check against
    start <- ms_init(cov = diag(m$dims[["ne"]]))
    g <- attr(ms_loglik(m, k$y, x, start, gradient = TRUE, burn = 4), "gradient")
    # the log-sum-exp form's burn-in terms are its own
    expect_equal(attr(ms_loglik(m, k$y, x, start, gradient = TRUE, burn = 4,
                                scaled = TRUE), "gradient"), g, tolerance = 1e-9,
                 info = case)
    for (nme in arrays[[case]]) {
      expect_identical(dim(g[[nme]]), dim(m[[nme]]))
      f <- function(v) {
        mm <- m
        mm[[nme]][] <- v
        ms_loglik(mm, k$y, x, start, burn = 4)
      }
      v <- as.vector(m[[nme]])
      at <- which(v != 0)[c(1, 3, length(which(v != 0)))]
      # the five-point central difference: error O(h^4)
      num <- vapply(at, function(e) {
        h <- 1e-5 * max(1, abs(v[e]))
        at_step <- function(k) { w <- v; w[e] <- w[e] + k * h; f(w) }
        (8 * (at_step(1) - at_step(-1)) - (at_step(2) - at_step(-2))) / (12 * h)
      }, double(1))
      expect_equal(as.vector(g[[nme]])[at], num, tolerance = 1e-6,
                   info = paste(case, nme))
    }
  }
})

test_that("burn is checked, and ms_fit counts the summed time points", {
  k <- tv_cases()$tvp
  expect_error(ms_loglik(k$model, k$y, burn = 31), "`burn` must be a whole number from 0 to the number of time points \\(30\\)")
  expect_error(ms_filter(k$model, k$y, burn = -1), "burn")
  expect_error(ms_loglik(k$model, k$y[1:10, , drop = FALSE]), "system arrays W change over 30")
})

lam_data <- function() {
  lev <- as.vector(gnp_lam)
  100 * diff(log(lev[1:152]))
}

lam_model <- function(p00, p10, phi1, phi2, sigma, d_low, d_high) {
  ms_model(matrix(c(p00, 1 - p00, p10, 1 - p10), 2),
           H = matrix(c(phi1, 1, phi2, 0), 2), K = diag(c(sigma^2, 0)),
           W = matrix(c(1, -1), 1), R = 0, B = list(d_low, d_high),
           names = c("low", "high"))
}

test_that("Lam's model gives the published log-likelihood, and ms_fit reaches it", {
  y <- lam_data()
  m <- lam_model(0.442799, 0.049738, 1.260842, -0.353435, 0.801414,
                 -1.291663, 0.945767)
  x <- rep(1, 151)
  expect_equal(ms_loglik(m, y, x, init = ms_init(stationary = TRUE), burn = 22),
               -178.915776, tolerance = 1e-5 / 178.9)
  f <- ms_filter(m, y, x, init = ms_stationary(m), burn = 22)
  expect_equal(unname(f$state[23, 1]), 4.3115, tolerance = 1e-4 / 4.3)
  expect_equal(f$nobs, 129L)
  build <- function(theta) {
    model <- lam_model(plogis(theta[1]), plogis(theta[2]), theta[3], theta[4],
                       exp(theta[5]), theta[6], theta[7])
    list(model = model, init = ms_stationary(model))
  }
  start <- c(p00 = 0, p10 = -2, phi1 = 0.5, phi2 = 0, log_sigma = 0,
             d_low = -1, d_high = 1)
  fit <- ms_fit(y, build, start, x = x, burn = 22)
  expect_equal(fit$loglik, -178.915776, tolerance = 1e-5 / 178.9)
  expect_equal(nobs(fit), 129L)
  # the stationary start given as init moves with the parameters in the
  # exact gradient
  fit2 <- ms_fit(y, function(theta) build(theta)$model, start, x = x,
                 init = ms_init(stationary = TRUE), burn = 22)
  expect_equal(fit2$loglik, -178.915776, tolerance = 1e-5 / 178.9)
})

test_that("the stationary start solves P = H P H' + G K G', with diffuse unit roots", {
  p <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  H1 <- matrix(c(0.5, 0.2, -0.3, 0.4), 2)
  m <- ms_model(p, H = list(H1, 0.5 * diag(2)), c = list(c(1, 0), c(0, 2)),
                K = diag(c(1, 0.5)), W = matrix(1, 1, 2), R = 1)
  s <- ms_stationary(m)
  P <- s$cov[, , 1]
  expect_equal(P, H1 %*% P %*% t(H1) + diag(c(1, 0.5)), tolerance = 1e-12)
  expect_equal(s$state[, 1], drop(solve(diag(2) - H1, c(1, 0))), tolerance = 1e-12)
  expect_equal(s$state[, 2], c(0, 4), tolerance = 1e-12)
  # a local linear trend: level and slope start diffuse
  trend <- ms_model(p, H = matrix(c(1, 0, 1, 1), 2), K = diag(c(1, 0.1)),
                    W = matrix(c(1, 0), 1), R = list(1, 4))
  s <- ms_stationary(trend, kappa = 1e7)
  expect_equal(s$cov[, , 1], diag(1e7, 2))
  unstable <- ms_model(p, H = list(0.5, 1.2), K = 1, W = 1, R = 1)
  expect_error(ms_stationary(unstable), "H of regime 2 has an eigenvalue of modulus 1.2")
  expect_error(ms_init(state = 1, stationary = TRUE), "cannot be given with stationary = TRUE")
})

test_that("forecasts and simulations take the future arrays of a time-varying model", {
  k <- tv_cases()$tvp
  f <- ms_filter(k$model, k$y)
  expect_error(predict(f, n.ahead = 2), "`newarrays` must give the future values of the model's time-varying system arrays \\(W\\)")
  W <- array(c(1, 0.5, 1, 0.5, 1, -1, 1, -1), c(1, 2, 2, 2))
  fc <- predict(f, n.ahead = 2, newarrays = list(W = W))
  # the mean of each regime is W_t a_t
  a <- fc$state_regime
  expect_equal(fc$mean_regime[2, 1, 1], sum(W[, , 1, 2] * a[2, , 1]))
  sim <- ms_simulate(k$model, n = 30, seed = 1)
  expect_equal(nrow(sim$y), 30L)
  expect_error(ms_simulate(k$model, n = 10), "`n` must be the number of time points")
})

test_that("the smoother reads each time point's H", {
  # one regime: Kim's smoother is the fixed-interval smoother
  set.seed(8)
  nt <- 20
  h <- 0.3 + 0.6 * (seq_len(nt) %% 2)
  y <- rnorm(nt)
  m <- ms_model(matrix(1), H = array(h, c(1, 1, 1, nt)), K = 0.5, W = 1, R = 1)
  f <- ms_filter(m, y, init = ms_init(cov = 1))
  s <- ms_smooth(f)
  a <- as.vector(f$raw$auc)       # slices 0 .. nt
  P <- as.vector(f$raw$Puc)
  ap <- as.vector(f$raw$ap)       # time points 1 .. nt
  Pp <- as.vector(f$raw$Pp)
  as <- a[nt + 1]
  want <- numeric(nt)
  want[nt] <- as
  for (t in (nt - 1):1) {
    as <- a[t + 1] + P[t + 1] * h[t + 1] / Pp[t + 1] * (as - ap[t + 1])
    want[t] <- as
  }
  expect_equal(as.vector(s$state), want, tolerance = 1e-12)
})

test_that("a builder's burn-in carries into its fit", {
  set.seed(2)
  y <- rnorm(80, rep(c(0, 3, 0, 3), each = 20))
  setup <- ms_regression(y, burn = 5)
  fit <- ms_fit(setup)
  expect_equal(nobs(fit), 75L)
  expect_equal(fit$loglik, ms_loglik(fit$model, y, setup$x, burn = 5),
               tolerance = 1e-12)
  expect_equal(ms_filter(fit)$loglik, fit$loglik, tolerance = 1e-12)
  expect_equal(nobs(ms_fit(setup, burn = 0)), 80L)
  fits <- ms_fit_many(list(setup, ms_regression(rev(y))), burn = 10)
  expect_equal(vapply(fits, nobs, integer(1)), c(70L, 70L))
})

test_that("the burn-in and the terms hold where the filter works in its own units", {
  # variances near the smallest double: the filter rescales the series
  y <- 3 + c(0.1, -0.3, 0.2, 0.05, -0.1) * 1e-155
  m <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), B = list(3, 3 + 1e-155),
                R = 1e-310)
  x <- rep(1, 5)
  all <- ms_filter(m, y, x)
  f <- ms_filter(m, y, x, burn = 2)
  expect_equal(sum(all$contributions), all$loglik, tolerance = 1e-12)
  expect_equal(f$loglik, sum(all$contributions[3:5]), tolerance = 1e-12)
  expect_equal(ms_loglik(m, y, x, burn = 2, scaled = TRUE), f$loglik,
               tolerance = 1e-12)
})
