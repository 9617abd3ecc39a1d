# ms_dfm: the switching dynamic factor model as a builder.

# Four series of 400 months on one factor with a switching intercept:
# regime 1 (recessions) about a quarter of the time.
dfm_truth <- list(P = matrix(c(0.9, 0.1, 0.03, 0.97), 2), mu = c(-1.2, 0.4),
                  phi = c(0.4, 0.1), lam = c(0.8, 0.6, 0.5, 0.7),
                  psi = c(0.3, -0.2, 0.1, 0.2), sig = c(0.5, 0.6, 0.7, 0.4))
dfm_sim <- local({
  set.seed(1)
  tr <- dfm_truth
  nt <- 400
  s <- integer(nt); s[1] <- 2L
  for (t in 2:nt) s[t] <- sample(1:2, 1, prob = tr$P[, s[t - 1]])
  f <- numeric(nt)
  for (t in 3:nt) f[t] <- tr$mu[s[t]] + tr$phi[1] * f[t - 1] + tr$phi[2] * f[t - 2] + rnorm(1)
  Y <- sapply(1:4, function(i) {
    e <- numeric(nt)
    for (t in 2:nt) e[t] <- tr$psi[i] * e[t - 1] + rnorm(1, sd = tr$sig[i])
    tr$lam[i] * f + e
  })
  colnames(Y) <- c("emp", "ip", "sales", "income")
  list(Y = ts(Y, start = c(1960, 1), frequency = 12), s = s)
})
dfm_setup <- ms_dfm(dfm_sim$Y, order = 2, errors = 1, names = c("recession", "expansion"))
dfm_fit <- suppressWarnings(ms_fit(dfm_setup))

test_that("ms_dfm's model is the factor model written out with ms_model", {
  th <- start_values(dfm_setup) + 0.05
  b <- dravon:::built_model(dfm_setup, th)
  v <- natural_parameters(dfm_setup, th)
  ar <- function(a, b) rbind(c(a, b), c(1, 0))
  H <- diag(0, 6); H[1:2, 1:2] <- ar(v[["phi1"]], v[["phi2"]])
  psi <- v[grep("^psi", names(v))]
  for (i in 1:4) H[2 + i, 2 + i] <- psi[[i]]
  W <- cbind(v[grep("^lambda", names(v))], 0, diag(4))
  K <- diag(c(1, 0, exp(th[grep("^log_sigma2", names(th))])))  # as the builder takes them
  p <- matrix(v[1:4], 2)
  m <- ms_model(p = p, c = list(c(v[["mu[recession]"]], rep(0, 5)), c(v[["mu[expansion]"]], rep(0, 5))),
                H = H, K = K, W = W, R = matrix(0, 4, 4), names = c("recession", "expansion"))
  # the start: each regime's stationary mean, the stationary covariance
  Pst <- matrix(solve(diag(36) - kronecker(H, H), as.vector(K)), 6)
  Pst <- (Pst + t(Pst)) / 2
  mean_of <- function(mu) solve(diag(6) - H, c(mu, rep(0, 5)))
  init <- list(prob = ms_ergodic(m),
               state = cbind(mean_of(v[["mu[recession]"]]), mean_of(v[["mu[expansion]"]])),
               cov = array(Pst, c(6, 6, 2)))
  expect_identical(ms_loglik(b$model, dfm_setup$y, NULL, b$init),
                   ms_loglik(m, dfm_setup$y, NULL, ms_init(init$prob, init$state, list(Pst, Pst))))
  expect_equal(ms_loglik(b$model, dfm_setup$y, NULL, b$init),
               plain_kim(b$model, dfm_setup$y, NULL, init), tolerance = 1e-10)
})

test_that("ms_dfm's Jacobian and gradient are exact", {
  th <- start_values(dfm_setup) + 0.1
  J <- model_jacobian(dfm_setup, th)
  Jn <- dravon:::model_jacobian.ms_setup(dfm_setup, th)
  for (nm in names(Jn)) expect_equal(J[[nm]], Jn[[nm]], tolerance = 1e-6, info = nm)
  b <- dravon:::built_model(dfm_setup, th)
  g <- theta_gradient(dfm_setup, th)
  ll <- function(t) {
    bb <- dravon:::built_model(dfm_setup, t)
    ms_loglik(bb$model, dfm_setup$y, NULL, bb$init)
  }
  expect_equal(unname(g), central_gradient(ll, th), tolerance = 1e-5)
})

test_that("ms_dfm recovers simulated recessions and parameters", {
  pr <- ms_smooth(dfm_fit)$smoothed[, "recession"]
  expect_gt(mean(pr[dfm_sim$s == 1] > 0.5), 0.9)
  expect_lt(mean(pr[dfm_sim$s == 2] > 0.5), 0.1)
  # on the standardised scale: loadings and error sds over each series' sd
  sdv <- apply(dfm_sim$Y, 2, sd)
  tr <- dfm_truth
  truth <- c(`p[recession->recession]` = 0.9, `p[expansion->recession]` = 0.03,
             `mu[recession]` = tr$mu[1], `mu[expansion]` = tr$mu[2],
             phi1 = tr$phi[1], phi2 = tr$phi[2],
             stats::setNames(tr$lam / sdv, sprintf("lambda[%s]", colnames(dfm_sim$Y))),
             stats::setNames(tr$psi, sprintf("psi1[%s]", colnames(dfm_sim$Y))),
             stats::setNames(tr$sig / sdv, sprintf("sigma[%s]", colnames(dfm_sim$Y))))
  est <- coef(dfm_fit, natural = TRUE)[names(truth)]
  se <- dfm_fit$natural$se[names(truth)]
  expect_true(all(abs(est - truth) < 2 * se), info = paste(names(truth)[abs(est - truth) >= 2 * se], collapse = " "))
})

test_that("ms_components gives the factor and the coincident index in time", {
  cm <- ms_components(dfm_fit)
  expect_named(cm$parts, c("factor", "index_growth", "index"))
  df <- as.data.frame(cm)
  expect_equal(df$time[1:2], c(1960, 1960 + 1 / 12))
  sm <- ms_smooth(dfm_fit)
  expect_equal(cm$parts$factor$estimate, as.vector(sm$state[, 1]))
  expect_equal(cm$parts$factor$se, sqrt(sm$cov[1, 1, ]))
  expect_true(all(cm$parts$factor$lower < cm$parts$factor$estimate))
  cf <- ms_components(dfm_fit, "filtered")
  expect_equal(cf$parts$factor$estimate, as.vector(ms_filter(dfm_fit)$state[, 1]))
  expect_error(ms_components(ms_fit(ms_regression(fedfunds))), "named parts")
})

test_that("ms_dfm refuses what it cannot fit", {
  cases <- list(
    list(quote(ms_dfm(dfm_sim$Y, factors = 4)), "factors"),
    list(quote(ms_dfm(dfm_sim$Y[, 1])), "Y"),
    list(quote(ms_dfm(dfm_sim$Y, lags = c(0, 1))), "lags"),
    list(quote(ms_dfm(dfm_sim$Y, order = 0)), "order"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], class = "dravon_argument_error")
})

# Five series of 300 months on two factors: the first with a switching
# intercept (recessions in regime 1), the second without; loadings lower
# triangular (emp loads on the first factor only).
dfm2_truth <- list(P = matrix(c(0.9, 0.1, 0.03, 0.97), 2), mu = c(-1.5, 0.5), phi = c(0.4, 0.7),
                   lam = rbind(c(0.8, 0), c(0.6, 0.7), c(0.5, -0.6), c(0.7, 0.4), c(0.4, 0.8)),
                   sig = 0.5)
dfm2_sim <- local({
  set.seed(1)
  tr <- dfm2_truth
  nt <- 300
  s <- integer(nt); s[1] <- 2L
  for (t in 2:nt) s[t] <- sample(1:2, 1, prob = tr$P[, s[t - 1]])
  f <- matrix(0, nt, 2)
  for (t in 2:nt) f[t, ] <- c(tr$mu[s[t]], 0) + tr$phi * f[t - 1, ] + rnorm(2)
  Y <- f %*% t(tr$lam) + matrix(rnorm(nt * 5, sd = tr$sig), nt)
  colnames(Y) <- c("emp", "ip", "sales", "income", "hours")
  list(Y = ts(Y, start = c(1970, 1), frequency = 12), s = s, f = f)
})
dfm2_setup <- ms_dfm(dfm2_sim$Y, factors = 2, order = 1, errors = 1, names = c("recession", "expansion"))
# two named factors, AR(2), a lag of the first for emp
dfm2_lags <- ms_dfm(dfm2_sim$Y, factors = c("real", "nominal"), order = 2, errors = 1,
                    lags = c(1, 0, 0, 0, 0), names = c("recession", "expansion"))

test_that("ms_dfm with two factors is the model written out with ms_model", {
  st <- dfm2_lags
  th <- start_values(st) + 0.05
  v <- natural_parameters(st, th)
  lam <- function(i, f) v[[sprintf("lambda[%s, %s]", colnames(dfm2_sim$Y)[i], f)]]
  # state: real, real[-1], nominal, nominal[-1], the five errors
  H <- diag(0, 9)
  H[1, 1:2] <- v[c("phi1[real]", "phi2[real]")]; H[2, 1] <- 1
  H[3, 3:4] <- v[c("phi1[nominal]", "phi2[nominal]")]; H[4, 3] <- 1
  H[cbind(5:9, 5:9)] <- v[sprintf("psi1[%s]", colnames(dfm2_sim$Y))]
  W <- cbind(c(v[["lambda0[emp, real]"]], sapply(2:5, lam, "real")),
             c(v[["lambda1[emp, real]"]], 0, 0, 0, 0),
             c(0, sapply(2:5, lam, "nominal")), 0, diag(5))
  K <- diag(c(1, 0, 1, 0, exp(th[grep("^log_sigma2", names(th))])))
  C <- rbind(v[c("mu[real, recession]", "mu[real, expansion]")], matrix(0, 8, 2))
  m <- ms_model(p = matrix(v[1:4], 2), c = list(C[, 1], C[, 2]), H = H, K = K, W = W,
                R = matrix(0, 5, 5), names = c("recession", "expansion"))
  P <- matrix(solve(diag(81) - kronecker(H, H), as.vector(K)), 9)
  P <- (P + t(P)) / 2
  state <- solve(diag(9) - H, C)
  b <- dravon:::built_model(st, th)
  mine <- ms_loglik(b$model, st$y, NULL, b$init)
  expect_identical(mine, ms_loglik(m, st$y, NULL, ms_init(ms_ergodic(m), state, list(P, P))))
  expect_equal(mine, plain_kim(b$model, st$y, NULL,
                               list(prob = ms_ergodic(m), state = state, cov = array(P, c(9, 9, 2)))),
               tolerance = 1e-10)
})

test_that("ms_dfm's Jacobian and gradient are exact with several factors", {
  Z <- cbind(z = sin(seq_len(300) / 20))
  forms <- list(dfm2_lags,
                ms_dfm(dfm2_sim$Y, factors = 3, order = 1, errors = 0, lags = c(0, 0, 1, 0, 0),
                       k = 3, switching = c(1, 3), tvtp = Z))
  for (st in forms) expect_exact_derivatives(st)
})

test_that("ms_dfm recovers the regimes, factors and loadings of a two-factor model", {
  fit <- suppressWarnings(ms_fit(dfm2_setup))
  pr <- ms_smooth(fit)$smoothed[, "recession"]
  expect_gt(mean(pr[dfm2_sim$s == 1] > 0.5), 0.9)
  expect_lt(mean(pr[dfm2_sim$s == 2] > 0.5), 0.1)
  # on the standardised scale: loadings and error sds over each series' sd
  tr <- dfm2_truth
  sn <- colnames(dfm2_sim$Y)
  sdv <- apply(dfm2_sim$Y, 2, sd)
  truth <- c(`p[recession->recession]` = 0.9, `p[expansion->recession]` = 0.03,
             `mu[factor1, recession]` = tr$mu[1], `mu[factor1, expansion]` = tr$mu[2],
             `phi1[factor1]` = tr$phi[1], `phi1[factor2]` = tr$phi[2],
             stats::setNames(tr$lam[, 1] / sdv, sprintf("lambda[%s, factor1]", sn)),
             stats::setNames(tr$lam[-1, 2] / sdv[-1], sprintf("lambda[%s, factor2]", sn[-1])),
             stats::setNames(rep(0, 5), sprintf("psi1[%s]", sn)),
             stats::setNames(tr$sig / sdv, sprintf("sigma[%s]", sn)))
  est <- coef(fit, natural = TRUE)[names(truth)]
  se <- fit$natural$se[names(truth)]
  expect_true(all(abs(est - truth) < 2 * se), info = paste(names(truth)[abs(est - truth) >= 2 * se], collapse = " "))
  # each factor by name, the index from the one that switches
  cm <- ms_components(fit)
  expect_named(cm$parts, c("factor1", "factor2", "index_growth", "index"))
  expect_gt(cor(cm$parts$factor1$estimate, dfm2_sim$f[, 1]), 0.9)
  expect_gt(cor(cm$parts$factor2$estimate, dfm2_sim$f[, 2]), 0.9)
  b1 <- mean(dfm2_setup$scale * est[sprintf("lambda[%s, factor1]", sn)])
  expect_equal(cm$parts$index_growth$estimate,
               mean(dfm2_setup$center) + b1 * cm$parts$factor1$estimate)
  sm <- ms_smooth(fit)
  expect_equal(cm$parts$factor2$estimate, as.vector(sm$state[, 2]))
  # no single index when two factors switch
  st2 <- ms_dfm(dfm2_sim$Y, factors = 2, order = 1, errors = 1, switching = 1:2)
  expect_length(dravon:::parts_extra(st2, cm$parts[1:2], start_values(st2), 1.96), 0)
  fc <- predict(fit, 3)
  expect_equal(colnames(fc$mean), sn)
  expect_equal(dim(simulate(fit, seed = 1)), c(300L, 5L))
})

test_that("ms_dfm refuses factor models that are not identified", {
  cases <- list(
    list(quote(ms_dfm(dfm2_sim$Y, factors = 5)), "fewer than the series"),
    list(quote(ms_dfm(dfm2_sim$Y, factors = 0)), "at least 1"),
    list(quote(ms_dfm(dfm2_sim$Y, factors = c("real", "real"))), "distinct"),
    list(quote(ms_dfm(dfm2_sim$Y, factors = 2, switching = 3)), "switching"),
    list(quote(ms_dfm(dfm2_sim$Y, factors = c("real", "nominal"), switching = "prices")), "switching"),
    list(quote(ms_dfm(dfm2_sim$Y, factors = 2, switching = c(1, 1))), "switching"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], class = "dravon_argument_error")
})
