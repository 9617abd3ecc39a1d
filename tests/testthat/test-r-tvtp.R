# Time-varying transition probabilities: the softmax and its Jacobian, the
# filter, smoother and forecasts against plain-R references, constant
# covariates against the constant model, recovery of a known gamma, and
# the checks of the covariates.

tv_data <- function(n, seed, k = 2) {
  set.seed(seed)
  z <- stats::filter(rnorm(n), 0.8, method = "recursive")
  Z <- cbind(`(Intercept)` = 1, z = as.vector(z) / sd(z))
  gamma <- array(0, c(2L, k, k))
  for (i in seq_len(k)) for (j in seq_len(k)[-i]) gamma[, j, i] <- c(-2, if (j > i) 1.2 else -1.2)
  list(Z = Z, gamma = gamma, P = ref_tvtp(Z, gamma))
}

ergodic_of <- function(p) dravon::ms_ergodic(p)

test_that("the softmax of the covariates and its names follow the model", {
  d <- tv_data(30, 1, k = 3)
  P <- ms_tvtp(d$Z, d$gamma)
  expect_equal(P, d$P, tolerance = 1e-14)
  expect_equal(apply(P, c(2L, 3L), sum), matrix(1, 3, 30), tolerance = 1e-14)
  # two regimes: a logistic, and the m x 2 form of gamma
  d2 <- tv_data(20, 2)
  P2 <- ms_tvtp(d2$Z, cbind(d2$gamma[, 2, 1], d2$gamma[, 1, 2]))
  expect_equal(P2[2, 1, ], plogis(drop(d2$Z %*% d2$gamma[, 2, 1])), tolerance = 1e-14)
  s <- ms_regression(rnorm(20), k = 3, tvtp = d$Z[1:20, ])
  expect_equal(names(start_values(s))[1:4],
               c("gamma[1->2]:(Intercept)", "gamma[1->2]:z",
                 "gamma[1->3]:(Intercept)", "gamma[1->3]:z"))
  g <- ref_gamma_array(start_values(s), c("(Intercept)", "z"), 3)
  expect_equal(s$build(start_values(s))$p, ref_tvtp(d$Z[1:20, ], g), tolerance = 1e-14)
})

test_that("the Jacobian of the transition matrices matches central differences", {
  d <- tv_data(12, 3, k = 3)
  g <- rnorm(2 * 6)
  J <- dravon:::tvtp_jacobian(g, d$Z, 3L)
  num <- dravon:::jacobian(function(th) as.vector(dravon:::tvtp_transitions(th, d$Z, 3L)), g)
  expect_equal(J, unname(num), tolerance = 1e-8)
})

test_that("filter, likelihood and smoother equal the plain-R reference", {
  for (k in 2:3) {
    d <- tv_data(60, 10 + k, k = k)
    y <- rnorm(60, sample(c(-1, 1, 0)[seq_len(k)], 60, TRUE), 0.6)
    s <- ms_regression(y, k = k, switching = c("mean", "variance"), tvtp = d$Z)
    theta <- start_values(s) + seq_along(start_values(s)) / 50
    m <- s$build(theta)
    g <- ref_gamma_array(theta, colnames(d$Z), k)
    P <- ref_tvtp(d$Z, g)
    mu <- matrix(theta[sprintf("(Intercept)[%d]", seq_len(k))], 60, k, byrow = TRUE)
    sd <- sqrt(exp(theta[sprintf("log_sigma2[%d]", seq_len(k))]))
    ref <- ref_hamilton(y, mu, sd, P, ergodic_of(P[, , 1]))
    for (scaled in c(TRUE, FALSE)) {
      f <- ms_filter(m, y, s$x, scaled = scaled)
      expect_equal(f$loglik, ref$loglik, tolerance = 1e-10)
      expect_equal(unname(f$filtered), ref$filtered, tolerance = 1e-10)
      expect_equal(unname(f$predicted), ref$predicted, tolerance = 1e-10)
      expect_equal(unname(ms_smooth(f)$smoothed), ref$smoothed, tolerance = 1e-10)
    }
    expect_equal(ms_loglik(m, y, s$x), ref$loglik, tolerance = 1e-10)
    expect_equal(ms_loglik(m, y, s$x, exact = FALSE), ref$loglik, tolerance = 1e-10)
    expect_equal(unname(ms_loglik(m, y, s$x, filtered = TRUE)$filtered), ref$filtered,
                 tolerance = 1e-10)
  }
  # moves that are impossible at some time points only (p_t[j, i] exactly 0)
  set.seed(15)
  y <- rnorm(30, rep(c(-1, 1), 15), 0.7)
  z <- rep(c(0, 1, 1), 10)
  P <- ms_tvtp(cbind(1, z), cbind(c(-1, -1e3), c(-1, 1)))
  expect_true(any(P[2, 1, ] == 0) && any(P[2, 1, ] > 0))
  m <- ms_model(p = P, B = list(matrix(-1, 1, 1), matrix(1, 1, 1)),
                R = list(0.5, 0.8))
  ref <- ref_hamilton(y, matrix(c(-1, 1), 30, 2, byrow = TRUE), sqrt(c(0.5, 0.8)),
                      P, ergodic_of(P[, , 1]))
  x <- rep(1, 30)
  expect_equal(ms_loglik(m, y, x), ref$loglik, tolerance = 1e-10)
  expect_equal(ms_loglik(m, y, x, exact = FALSE), ref$loglik, tolerance = 1e-10)
  f <- ms_filter(m, y, x)
  expect_equal(unname(f$filtered), ref$filtered, tolerance = 1e-10)
  expect_equal(unname(ms_smooth(f)$smoothed), ref$smoothed, tolerance = 1e-10)
})

test_that("ms_ar with covariates equals Hamilton's filter over regime paths", {
  for (q in 1:2) {
    d <- tv_data(50, 20 + q)
    set.seed(q)
    y <- cumsum(rnorm(50)) / 3
    s <- ms_ar(y, order = q, tvtp = d$Z)
    theta <- start_values(s)
    theta[1:4] <- c(-1.5, 0.7, -2, -0.5)
    b <- s$build(theta)
    P <- ref_tvtp(d$Z, ref_gamma_array(theta, colnames(d$Z), 2))
    ref <- ref_msar(y, theta[c("mu[1]", "mu[2]")], theta[paste0("ar", seq_len(q))],
                    sqrt(exp(theta[["log_sigma2"]])), P)
    expect_equal(ms_loglik(b$model, s$y, s$x, b$init), ref, tolerance = 1e-10)
  }
})

test_that("constant covariates give exactly the results of a constant transition matrix", {
  set.seed(4)
  y <- c(rnorm(40, -1, 0.5), rnorm(40, 1, 0.5), rnorm(40, -1, 0.5))
  one <- rep(1, length(y))
  setups <- list(
    list(ms_regression(y), ms_regression(y, tvtp = one)),
    list(ms_ar(y, order = 2), ms_ar(y, order = 2, tvtp = one)))
  for (pair in setups) {
    expect_identical(unname(start_values(pair[[2]])), unname(start_values(pair[[1]])))
    theta <- start_values(pair[[1]]) + 0.01
    b1 <- dravon:::built_model(pair[[1]], theta)
    b2 <- dravon:::built_model(pair[[2]], theta)
    yy <- pair[[1]]$y
    expect_identical(ms_loglik(b2$model, yy, pair[[1]]$x, b2$init),
                     ms_loglik(b1$model, yy, pair[[1]]$x, b1$init))
    # the search on the likelihood alone sees the same function
    f1 <- ms_fit(pair[[1]], gradient = FALSE)
    f2 <- ms_fit(pair[[2]], gradient = FALSE)
    expect_identical(unname(coef(f2)), unname(coef(f1)))
    expect_identical(f2$loglik, f1$loglik)
    expect_identical(unname(f2$se), unname(f1$se))
    expect_identical(ms_filter(f2)$filtered, ms_filter(f1)$filtered)
    expect_identical(predict(f2, 3, newtvtp = rep(1, 3))$mean, predict(f1, 3)$mean)
    # the exact gradient sums p's part over time points in another order
    g1 <- ms_fit(pair[[1]])
    g2 <- ms_fit(pair[[2]])
    expect_equal(unname(coef(g2)), unname(coef(g1)), tolerance = 1e-6)
    expect_equal(g2$loglik, g1$loglik, tolerance = 1e-10)
  }
})

test_that("ms_fit recovers a known gamma within two standard errors", {
  n <- 500
  d <- tv_data(n, 7)
  m <- ms_model(p = ms_tvtp(d$Z, d$gamma), B = list(matrix(-1, 1, 1), matrix(1, 1, 1)),
                R = 0.36)
  sim <- ms_simulate(m, n, x = rep(1, n), seed = 8)
  f <- ms_fit(ms_regression(sim$y, tvtp = d$Z))
  est <- coef(f)[1:4]
  true <- c(d$gamma[, 2, 1], d$gamma[, 1, 2])
  expect_true(all(abs(est - true) < 2 * f$se[1:4]),
              info = paste(format(est), format(f$se[1:4]), collapse = "; "))
  # the same path from the covariates and coefficients directly
  sim2 <- ms_simulate(m, n, x = rep(1, n), seed = 8, tvtp = d$Z, gamma = d$gamma)
  expect_identical(sim2$y, sim$y)

  # delta-method standard errors of the probabilities at chosen covariates
  at <- rbind(c(1, -1), c(1, 1))
  tr <- ms_transition(f, at)
  g <- ref_gamma_array(coef(f), colnames(d$Z), 2)
  expect_equal(tr$estimate, as.vector(ref_tvtp(at, g)), tolerance = 1e-12)
  p21 <- function(th) plogis(sum(at[2, ] * th[1:2]))
  grad <- dravon:::jacobian(p21, coef(f))
  expect_equal(tr$se[tr$point == 2 & tr$from == "1" & tr$to == "2"],
               sqrt(drop(grad %*% vcov(f) %*% t(grad))), tolerance = 1e-6)

  # expected durations per time point from the model's matrices
  df <- as.data.frame(f)
  expect_equal(df$duration_1, 1 / (1 - f$model$p[1, 1, ]))
  expect_equal(df$p_1_to_2, f$model$p[2, 1, ])
  expect_equal(summary(f)$durations["2", "max"], max(df$duration_2))
})

test_that("constant fits report their transition matrix with the delta method too", {
  set.seed(5)
  y <- c(rnorm(50, -1, 0.5), rnorm(50, 1, 0.5))
  f <- ms_fit(ms_regression(y))
  tr <- ms_transition(f)
  nat <- f$natural
  expect_equal(tr$estimate, unname(nat$estimate[1:4]))
  expect_equal(tr$se, unname(nat$se[1:4]), tolerance = 1e-10)
})

test_that("forecasts run the chain with the covariates ahead", {
  d <- tv_data(80, 9)
  set.seed(9)
  y <- rnorm(80, c(-1, 1)[1 + (seq_len(80) %/% 20) %% 2], 0.5)
  f <- ms_fit(ms_regression(y, tvtp = d$Z))
  Zn <- cbind(1, c(-2, 0, 2))
  pr <- predict(f, 3, newtvtp = Zn)
  P <- ref_tvtp(Zn, ref_gamma_array(coef(f), colnames(d$Z), 2))
  prob <- ms_filter(f)$filtered[80, ]
  for (h in 1:3) {
    prob <- drop(P[, , h] %*% prob)
    expect_equal(unname(pr$prob[h, ]), unname(prob), tolerance = 1e-12)
  }
  expect_equal(drop(pr$mean), drop(pr$prob %*% coef(f)[5:6]), tolerance = 1e-12)
})

test_that("a simulation follows the transition matrix of each time point", {
  # moves forced by the sign of z: regime 2 exactly where z > 0
  z <- rep(c(1, -1, -1, 1, 1, 1, -1), 3)
  gamma <- cbind(c(0, 60), c(0, -60))
  m <- ms_model(p = diag(2), B = list(matrix(0, 1, 1), matrix(5, 1, 1)), R = 1)
  sim <- ms_simulate(m, length(z), x = rep(1, length(z)), seed = 1,
                     tvtp = cbind(1, z), gamma = gamma)
  expect_identical(as.integer(sim$regime), ifelse(z > 0, 2L, 1L))
})

test_that("bad covariates are clear errors", {
  y <- rnorm(30)
  z <- rnorm(30)
  fit <- ms_fit(ms_regression(c(rnorm(15, -1), rnorm(15, 1)), tvtp = cbind(1, z)))
  cases <- list(
    list(quote(ms_regression(y, tvtp = cbind(1, z)[-1, ])), "one row per observation of y \\(nt = 30\\); got 29 rows"),
    list(quote(ms_ar(y, order = 2, tvtp = cbind(1, z[-1]))), "one row per observation of y \\(nt = 30\\); got 29"),
    list(quote(ms_regression(y, tvtp = replace(z, 4, NA))), "finite values only; got NA at row 4, column 1"),
    list(quote(ms_regression(y, tvtp = replace(z, 2, Inf))), "got Inf at row 2"),
    list(quote(ms_regression(y, tvtp = data.frame(a = z, b = letters[1:3]))), "column `b` is not numeric"),
    list(quote(ms_regression(y, tvtp = data.frame(a = factor(z > 0)))), "column `a` is not numeric"),
    list(quote(ms_regression(y, tvtp = as.character(z))), "must be a numeric vector or matrix.*character"),
    list(quote(ms_regression(y, tvtp = factor(z > 0))), "must be a numeric vector or matrix.*factor"),
    list(quote(ms_regression(y, tvtp = matrix(0, 30, 0))), "at least one column"),
    list(quote(predict(fit, 2)), "`newtvtp` is needed.*2 x 2 matrix"),
    list(quote(predict(fit, 2, newtvtp = cbind(1, 1:3))), "one row per time point ahead \\(n.ahead = 2\\); got 3"),
    list(quote(predict(fit, 1, newtvtp = cbind(1, 1, 1))), "the 2 columns of the fit's `tvtp`"),
    list(quote(ms_transition(fit)), "`tvtp` is needed"),
    list(quote(ms_simulate(ms_model(p = diag(2), R = 1), 5, tvtp = rep(1, 5))), "`gamma` is needed too"),
    list(quote(ms_simulate(ms_model(p = diag(2), R = 1), 5, tvtp = rep(1, 4), gamma = c(0, 0))), "one row per time point \\(n = 5\\); got 4"),
    list(quote(ms_tvtp(cbind(1, z), array(1, c(2, 2, 2)))), "gamma\\[, 1, 1\\] = 0"),
    list(quote(ms_simulate(ms_model(p = ms_tvtp(cbind(1, z), cbind(c(0, 1), c(0, 1))), R = 1), 10)), "transition matrices \\(30, one per time point\\); got 10"))
  for (cs in cases) {
    err <- tryCatch(eval(cs[[1]]), error = function(e) e)
    expect_s3_class(err, "dravon_argument_error")
    expect_match(conditionMessage(err), cs[[2]], info = deparse(cs[[1]]))
  }
  fc <- ms_fit(ms_regression(c(rnorm(15, -1), rnorm(15, 1))))
  expect_error(predict(fc, 1, newtvtp = 1), "must be NULL", class = "dravon_argument_error")
  expect_warning(ms_regression(y, tvtp = cbind(1, 2, z)), "2 constant columns \\(`\\(Intercept\\)`, `z2`\\)")
  expect_warning(ms_regression(y, tvtp = cbind(1, z, 0)), "2 constant columns \\(`\\(Intercept\\)`, `z3`\\)")
  expect_no_warning(s <- ms_regression(y, tvtp = cbind(1, z)))
  expect_equal(colnames(s$tvtp), c("(Intercept)", "z"))
})

test_that("the gradient takes a transition matrix per time point", {
  d <- tv_data(40, 12)
  set.seed(12)
  y <- rnorm(40, sample(c(-1, 1), 40, TRUE), 0.6)
  s <- ms_regression(y, switching = c("mean", "variance"), tvtp = d$Z)
  theta <- start_values(s) + 0.05
  init <- ms_init(prob = c(0.3, 0.7))
  for (scaled in c(FALSE, TRUE)) {
    ll <- ms_loglik(s$build(theta), y, s$x, init, scaled = scaled, gradient = TRUE)
    g <- attr(ll, "gradient")
    expect_identical(dim(g$p), c(2L, 2L, 40L))
    # through the Jacobian of the arrays in theta, against differences of
    # the likelihood itself
    J <- model_jacobian(s, theta)
    grad <- 0
    for (nme in names(J)) grad <- grad + drop(crossprod(J[[nme]], as.double(g[[nme]])))
    num <- dravon:::jacobian(function(th) ms_loglik(s$build(th), y, s$x, init, scaled = scaled), theta)
    expect_equal(unname(grad), unname(drop(num)), tolerance = 1e-6)
  }
  # a constant matrix repeated over time: its gradient is the sum over time
  m <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), B = list(matrix(-1, 1, 1), matrix(1, 1, 1)), R = 0.4)
  mt <- m
  mt$p <- array(m$p, c(2, 2, 40))
  gc <- attr(ms_loglik(m, y, s$x, init, gradient = TRUE), "gradient")
  gt <- attr(ms_loglik(mt, y, s$x, init, gradient = TRUE), "gradient")
  expect_equal(apply(gt$p, c(1L, 2L), sum), gc$p, tolerance = 1e-12)
  expect_identical(gt[c("B", "R", "prob")], gc[c("B", "R", "prob")])
})

test_that("the exact gradient of a fit reaches gamma through both builders", {
  d <- tv_data(60, 14)
  set.seed(14)
  y <- cumsum(rnorm(60)) / 3
  setups <- list(ms_regression(y, switching = c("mean", "variance"), tvtp = d$Z),
                 ms_ar(y, order = 1, tvtp = d$Z), ms_ar(y, order = 2, tvtp = d$Z))
  for (s in setups) {
    theta <- start_values(s)
    theta[1:4] <- c(-1.5, 0.7, -2, -0.5)
    built <- dravon:::built_model(s, theta)
    g <- dravon:::setup_gradient(s, theta, built,
      dravon:::gradient_evaluator(built$model, s$y, s$x, TRUE))$gradient
    num <- dravon:::jacobian(function(th) {
      b <- dravon:::built_model(s, th)
      ms_loglik(b$model, s$y, s$x, b$init, scaled = TRUE)
    }, theta)
    expect_equal(unname(g), unname(drop(num)), tolerance = 1e-6)
  }
})
