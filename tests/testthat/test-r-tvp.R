# ms_tvp: a regression with random-walk coefficients and switching variances.

tvp_sim <- local({
  set.seed(5)
  nt <- 160
  x <- cbind(z = rnorm(nt))
  s <- rep(c(1L, 2L, 1L, 2L), c(40, 30, 50, 40))
  beta <- cbind(1 + cumsum(rnorm(nt, sd = 0.05)), 0.5 + cumsum(rnorm(nt, sd = 0.1)))
  y <- rowSums(cbind(1, x) * beta) + rnorm(nt, sd = c(0.3, 1.2)[s])
  list(y = ts(y, start = c(1980, 1), frequency = 4), x = x, s = s, beta = beta)
})
tvp_setup <- ms_tvp(tvp_sim$y, tvp_sim$x, names = c("calm", "turbulent"))

test_that("ms_tvp's model is the regression written out with a W per time point", {
  th <- start_values(tvp_setup) + 0.1
  b <- tvp_setup$build(th)
  nt <- length(tvp_sim$y)
  W <- array(t(cbind(1, tvp_sim$x)), c(1, 2, 1, nt))
  m <- ms_model(p = b$model$p, H = diag(2), K = diag(exp(th[5:6])), W = W,
                R = as.list(exp(th[3:4])))
  expect_identical(ms_loglik(b$model, tvp_setup$y, NULL, b$init, burn = 2),
                   ms_loglik(m, tvp_setup$y, NULL, b$init, burn = 2))
  init <- list(prob = b$init$prob, state = matrix(0, 2, 2), cov = array(1e6 * diag(2), c(2, 2, 2)))
  expect_equal(ms_loglik(b$model, tvp_setup$y, NULL, b$init, burn = 2),
               plain_kim(b$model, tvp_setup$y, NULL, init, burn = 2), tolerance = 1e-9)
})

test_that("ms_tvp's Jacobian and gradient are exact", {
  forms <- list(tvp_setup,
                ms_tvp(tvp_sim$y, tvp_sim$x, switching = c("variance", "coefficients"), k = 3))
  for (st in forms) expect_exact_derivatives(st)
})

test_that("ms_tvp finds the noisy stretches and the coefficient paths", {
  fit <- ms_fit(tvp_setup)
  expect_equal(nobs(fit), 160 - 2)
  cm <- ms_components(fit, by_regime = TRUE)
  expect_named(cm$parts, c("(Intercept)", "z", "(Intercept)[calm]", "(Intercept)[turbulent]",
                           "z[calm]", "z[turbulent]"))
  z <- cm$parts$z
  inside <- z$lower <= tvp_sim$beta[, 2] & tvp_sim$beta[, 2] <= z$upper
  expect_gt(mean(inside[-(1:2)]), 0.85)
  pr <- ms_smooth(fit)$smoothed[, "turbulent"]
  expect_gt(mean((pr > 0.5) == (tvp_sim$s == 2)), 0.8)
  fc <- predict(fit, 2, newx = cbind(z = c(1, -1)))
  expect_equal(fc$mean[1] - fc$mean[2], 2 * z$estimate[160], tolerance = 1e-8)
  expect_error(predict(fit, 2), "newx")
})

test_that("ms_tvp refuses what it cannot fit", {
  cases <- list(
    list(quote(ms_tvp(tvp_sim$y, tvp_sim$x, fixed = "w")), "fixed"),
    list(quote(ms_tvp(tvp_sim$y, tvp_sim$x, switching = "mean")), "switching"),
    list(quote(ms_tvp(tvp_sim$y, tvp_sim$x, kappa = 0)), "kappa"),
    list(quote(ms_tvp(tvp_sim$y, intercept = FALSE)), "x"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], class = "dravon_argument_error")
})
