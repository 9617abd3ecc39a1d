# ms_var(): Markov-switching VARs in the intercept form (a switching
# regression on the lags) and the mean form (composite regimes). Oracles:
# ms_ar() and ms_regression() on one series, lm() with one regime, every
# regime path of a short series, central differences, series simulated in
# plain R.

gnp <- as.numeric(rgnp)

# A matrix without its ts attributes and names.
bare_m <- function(m) unname(matrix(unclass(m), NROW(m)))

# A path of an MS-VAR in plain R: nu (ny x k) the intercepts, or the means
# with mean = TRUE; A[[j]] the list of AR matrices of regime j; Sig[[j]].
sim_msvar <- function(n, nu, A, Sig, P, mean = FALSE, seed = 1, burn = 50) {
  set.seed(seed)
  ny <- nrow(nu); k <- ncol(nu); q <- length(A[[1]])
  N <- n + burn
  s <- integer(N); s[1] <- 1L
  for (t in 2:N) s[t] <- sample.int(k, 1L, prob = P[, s[t - 1L]])
  y <- matrix(0, N, ny)
  for (t in (q + 1L):N) {
    acc <- nu[, s[t]]
    for (l in seq_len(q)) {
      lag <- if (mean) y[t - l, ] - nu[, s[t - l]] else y[t - l, ]
      acc <- acc + A[[s[t]]][[l]] %*% lag
    }
    y[t, ] <- acc + t(chol(Sig[[s[t]]])) %*% rnorm(ny)
  }
  list(y = y[-seq_len(burn), , drop = FALSE], s = s[-seq_len(burn)])
}

# Two filters with the same likelihood, filtered and smoothed probabilities.
expect_same_filter <- function(f1, f2, info) {
  expect_equal(f1$loglik, f2$loglik, tolerance = 1e-12, info = info)
  expect_equal(bare_m(f1$filtered), bare_m(f2$filtered), tolerance = 1e-12, info = info)
  expect_equal(bare_m(ms_smooth(f1)$smoothed), bare_m(ms_smooth(f2)$smoothed),
               tolerance = 1e-12, info = info)
}

expect_same_forecast <- function(p1, p2, info) {
  expect_equal(as.vector(p1$mean), as.vector(p2$mean), tolerance = 1e-12, info = info)
  expect_equal(as.vector(p1$se), as.vector(p2$se), tolerance = 1e-12, info = info)
  expect_equal(bare_m(p1$prob), bare_m(p2$prob), tolerance = 1e-12, info = info)
}

# A fit at theta itself (no search, no Hessian), for its filter and forecasts.
fit_at <- function(setup, theta) {
  ms_fit(setup, start = theta, control = ms_control(optim = list(maxit = 0),
                                                     hessian = FALSE))
}

loglik_at <- function(setup, theta) {
  b <- dravon:::built_model(setup, theta)
  ms_loglik(b$model, setup$y, setup$x, b$init)
}

filter_at <- function(setup, theta) {
  b <- dravon:::built_model(setup, theta)
  ms_filter(b$model, setup$y, setup$x, b$init)
}

test_that("with one series the mean form is ms_ar: likelihood, probabilities, forecasts", {
  z <- cbind(1, sin(seq_along(gnp) / 6))
  cases <- list(
    list(q = 1, k = 2, sw = "mean"),
    list(q = 2, k = 2, sw = c("mean", "ar")),
    list(q = 2, k = 3, sw = c("mean", "covariance")),
    list(q = 3, k = 2, sw = c("mean", "ar", "covariance")),
    list(q = 2, k = 2, sw = "mean", tvtp = TRUE))
  set.seed(4)
  for (cs in cases) {
    Z <- if (isTRUE(cs$tvtp)) z
    ar_sw <- sub("covariance", "variance", cs$sw)
    a <- ms_ar(gnp, order = cs$q, k = cs$k, switching = ar_sw, tvtp = Z)
    v <- ms_var(gnp, order = cs$q, k = cs$k, switching = cs$sw, tvtp = Z)
    info <- paste(cs$q, cs$k, paste(cs$sw, collapse = "+"), !is.null(Z))
    th <- start_values(a) + stats::rnorm(length(start_values(a)), sd = 0.1)
    tv <- start_values(v)
    expect_identical(length(tv), length(th), info = info)
    iv <- grep("log_sigma2", names(th))
    tv[] <- th
    tv[iv] <- th[iv] / 2                       # log L = log sigma
    fa <- filter_at(a, th)
    fv <- filter_at(v, tv)
    expect_same_filter(fv, fa, info)
    expect_identical(stats::tsp(fv$filtered), stats::tsp(fa$filtered))
    Zn <- if (!is.null(Z)) cbind(1, c(0.5, -1, 0, 2, 1))
    pa <- predict(fit_at(a, th), n.ahead = 5, newtvtp = Zn)
    pv <- predict(fit_at(v, tv), n.ahead = 5, newtvtp = Zn)
    expect_same_forecast(pv, pa, info)
  }
})

# ms_regression's theta with the arrays of ms_var's model at theta.
regression_theta_of <- function(rs, v, tv) {
  b <- dravon:::built_model(v, tv)$model
  th <- start_values(rs)
  reg <- rs$params
  tr <- if (is.null(v$tvtp)) "eta" else "gamma"
  th[reg$index[[tr]]] <- tv[v$params$index[[tr]]]
  k <- reg$k
  for (j in seq_len(k)) th[rs$coef_map[j, ]] <- b$B[1, , j]
  th[reg$index$log_sigma2] <- log(b$R[1, 1, seq_along(reg$index$log_sigma2)])
  th
}

test_that("with one series the intercept form is ms_regression on the lags", {
  q <- 2
  nt <- length(gnp)
  rows <- (q + 1):nt
  lags <- cbind(gnp[rows - 1], gnp[rows - 2])
  ex <- cos(seq_len(nt) / 4)
  z <- cbind(1, sin(seq_len(nt) / 6))
  cases <- list(
    list(sw = "intercept", reg = "mean"),
    list(sw = c("intercept", "covariance"), reg = c("mean", "variance")),
    list(sw = c("intercept", "ar", "covariance"), reg = c("coefficients", "variance")),
    list(sw = "intercept", reg = "mean", x = TRUE),
    list(sw = "covariance", reg = "variance", k = 3),
    list(sw = c("intercept", "covariance"), reg = c("mean", "variance"), tvtp = TRUE))
  set.seed(5)
  for (cs in cases) {
    k <- if (is.null(cs$k)) 2 else cs$k
    info <- paste(paste(cs$sw, collapse = "+"), k, isTRUE(cs$x), isTRUE(cs$tvtp))
    X <- if (isTRUE(cs$x)) cbind(lags, ex[rows]) else lags
    Z <- if (isTRUE(cs$tvtp)) z
    v <- ms_var(gnp, order = q, k = k, switching = cs$sw,
                x = if (isTRUE(cs$x)) ex, tvtp = Z)
    rs <- ms_regression(gnp[rows], X, k = k, switching = cs$reg,
                        tvtp = if (!is.null(Z)) Z[rows, ])
    tv <- start_values(v) + stats::rnorm(length(start_values(v)), sd = 0.1)
    th <- regression_theta_of(rs, v, tv)
    fv <- filter_at(v, tv)
    fr <- filter_at(rs, th)
    expect_same_filter(fv, fr, info)
    newx <- cbind(gnp[nt], gnp[nt - 1], if (isTRUE(cs$x)) 0.3)
    Zn <- if (!is.null(Z)) cbind(1, 0.7)
    pv <- predict(fit_at(v, tv), n.ahead = 1, newx = if (isTRUE(cs$x)) 0.3, newtvtp = Zn)
    pr <- predict(fit_at(rs, th), n.ahead = 1, newx = newx, newtvtp = Zn)
    expect_same_forecast(pv, pr, info)
  }
})

test_that("with one regime the fit is the VAR's least squares", {
  sim <- sim_msvar(120, matrix(c(0.5, -0.2, 1), 3), list(list(diag(c(0.5, 0.3, 0.2)), diag(0.1, 3))),
                   list(diag(3)), matrix(1), seed = 2)
  Y <- sim$y
  ex <- sin(seq_len(nrow(Y)))
  fit <- ms_fit(ms_var(Y, order = 2, k = 1, x = ex))
  rows <- 3:nrow(Y)
  ls <- lm(Y[rows, ] ~ Y[rows - 1, ] + Y[rows - 2, ] + ex[rows])
  parts <- dravon:::var_parts(fit)[[1]]
  B <- cbind(parts$level$estimate, parts$A$estimate, parts$beta$estimate)
  expect_equal(unname(B), unname(t(coef(ls))), tolerance = 1e-8)
  E <- residuals(ls)
  S <- crossprod(E) / nrow(E)
  expect_equal(unname(parts$Sigma$estimate), unname(S), tolerance = 1e-8)
  ll <- sum(vapply(seq_len(nrow(E)), function(t)
    -1.5 * log(2 * pi) - 0.5 * log(det(S)) - 0.5 * drop(E[t, ] %*% solve(S, E[t, ])), 0))
  expect_equal(fit$loglik, ll, tolerance = 1e-8)
  expect_match(capture.output(print(fit))[1], "^VAR\\(2\\)")
})

# The mean form's likelihood and smoothed probabilities over every regime
# path S[1..nt]: S[1] ergodic, then the chain; y[t] for t > q has mean
# mu[S[t]] + sum_l A_l[S[t]] (y[t-l] - mu[S[t-l]]).
brute_mean_form <- function(Y, q, P, mu, A, Sig) {
  nt <- nrow(Y); k <- nrow(P)
  pi <- dravon:::ergodic_or_null(P)
  paths <- as.matrix(expand.grid(rep(list(seq_len(k)), nt)))
  w <- apply(paths, 1, function(s) {
    pr <- pi[s[1]] * prod(P[cbind(s[-1], s[-nt])])
    dens <- 1
    for (t in (q + 1):nt) {
      m <- mu[, s[t]]
      for (l in seq_len(q)) m <- m + A[[s[t]]][[l]] %*% (Y[t - l, ] - mu[, s[t - l]])
      e <- Y[t, ] - m
      S <- Sig[[s[t]]]
      dens <- dens * exp(-0.5 * sum(e * solve(S, e))) / sqrt(det(2 * pi_c * S))
    }
    pr * dens
  })
  sm <- sapply(seq_len(k), function(j) sapply((q + 1):nt, function(t) sum(w[paths[, t] == j])))
  list(loglik = log(sum(w)), smoothed = sm / sum(w))
}
pi_c <- pi

test_that("the mean form's likelihood and smoothed probabilities are those of every regime path", {
  cases <- list(list(q = 2, k = 2, nt = 9, sw = c("mean", "ar", "covariance")),
                list(q = 1, k = 3, nt = 7, sw = "mean"))
  set.seed(8)
  for (cs in cases) {
    Y <- matrix(rnorm(cs$nt * 2), cs$nt, 2)
    v <- ms_var(Y, cs$q, cs$k, cs$sw)
    th <- start_values(v) + rnorm(length(start_values(v)), sd = 0.2)
    reg <- v$params
    P <- dravon:::transition_from_eta(th[reg$index$eta], cs$k)
    vals <- dravon:::var_mean_values(reg, 2, cs$q)(th)
    Sg <- dravon:::var_sigmas(reg, 2)(th)
    A <- lapply(seq_len(cs$k), function(j) lapply(seq_len(cs$q), function(l)
      matrix(vals$A[, (l - 1) * 2 + 1:2, j], 2)))
    bf <- brute_mean_form(Y, cs$q, P, vals$mu, A, lapply(seq_len(cs$k), function(j) Sg[, , j]))
    f <- filter_at(v, th)
    expect_equal(f$loglik, bf$loglik, tolerance = 1e-10)
    expect_equal(bare_m(ms_smooth(f)$smoothed), bf$smoothed, tolerance = 1e-10)
  }
})

test_that("the gradient of the likelihood is that of central differences", {
  sim <- sim_msvar(80, cbind(c(0, 0), c(1, -1)), rep(list(list(diag(c(0.4, 0.3)))), 2),
                   list(diag(2), diag(c(2, 1))), matrix(c(.9, .1, .2, .8), 2), seed = 3)
  Y <- sim$y
  z <- cbind(1, cos(seq_len(nrow(Y)) / 5))
  ex <- sin(seq_len(nrow(Y)) / 3)
  cases <- list(
    list(q = 1, k = 2, sw = c("intercept", "covariance")),
    list(q = 2, k = 3, sw = c("intercept", "ar"), x = TRUE),
    list(q = 1, k = 2, sw = "covariance", tvtp = TRUE),
    list(q = 2, k = 2, sw = c("mean", "ar", "covariance"), x = TRUE),
    list(q = 1, k = 2, sw = "mean", tvtp = TRUE))
  set.seed(9)
  for (cs in cases) {
    v <- ms_var(Y, cs$q, cs$k, cs$sw, x = if (isTRUE(cs$x)) ex, tvtp = if (isTRUE(cs$tvtp)) z)
    th <- start_values(v) + rnorm(length(start_values(v)), sd = 0.05)
    b <- dravon:::built_model(v, th)
    g <- dravon:::setup_gradient(v, th, b, dravon:::gradient_evaluator(b$model, v$y, v$x, TRUE))
    num <- dravon:::jacobian(function(t) loglik_at(v, t), th)[1, ]
    expect_equal(g$loglik, loglik_at(v, th), tolerance = 1e-12)
    expect_equal(unname(g$gradient), unname(num), tolerance = 1e-6,
                 info = paste(paste(cs$sw, collapse = "+"), cs$q, cs$k))
  }
})

test_that("every EM step raises the likelihood", {
  sim <- sim_msvar(150, cbind(c(0, 0), c(2, -1)), rep(list(list(diag(c(0.5, 0.2)))), 2),
                   list(diag(2), diag(c(2, 1))), matrix(c(.9, .1, .2, .8), 2), seed = 4)
  ex <- cos(seq_len(150) / 7)
  cases <- list(list(sw = c("intercept", "covariance")), list(sw = "intercept", x = TRUE),
                list(sw = c("intercept", "ar", "covariance"), k = 3), list(sw = "covariance"))
  for (cs in cases) {
    v <- ms_var(sim$y, 1, if (is.null(cs$k)) 2 else cs$k, cs$sw, x = if (isTRUE(cs$x)) ex)
    em <- dravon:::em_var(v, dravon:::var_data(v), start_values(v), 15, tol = -Inf)
    expect_length(em$path, 16)
    expect_true(all(diff(em$path) > -1e-8), info = paste(cs$sw, collapse = "+"))
    expect_gt(em$path[16] - em$path[1], 1)
  }
})

# Estimates within two standard errors of the truth (nine in ten of them,
# as normal errors would be; none beyond 3.5), and the regimes found.
check_recovery <- function(fit, truth, s) {
  est <- fit$natural$estimate
  se <- fit$natural$se
  z <- (est[names(truth)] - truth) / se[names(truth)]
  expect_true(all(is.finite(z)))
  expect_gte(mean(abs(z) < 2), 0.9)
  expect_lt(max(abs(z)), 3.5, label = paste("largest |z| of", names(which.max(abs(z)))))
  sm <- bare_m(ms_smooth(fit)$smoothed)
  expect_gt(mean(max.col(sm) == s), 0.95)
}

test_that("an MSIH(2)-VAR(1) in three variables is recovered", {
  A1 <- matrix(c(0.5, 0.1, 0, 0.2, 0.3, 0.1, 0, 0, 0.4), 3)
  nu <- cbind(c(0, 0, 0), c(2, 1, -1))
  S2 <- diag(c(2, 1.5, 3))
  P <- matrix(c(.95, .05, .1, .9), 2)
  sim <- sim_msvar(300, nu, list(list(A1), list(A1)), list(diag(3), S2), P, seed = 1)
  fit <- ms_fit(ms_var(sim$y, 1, 2, c("intercept", "covariance")))
  yn <- paste0("y", 1:3)
  truth <- c(stats::setNames(as.vector(nu), sprintf("nu[%s][%d]", yn, rep(1:2, each = 3))),
             stats::setNames(as.vector(A1), sprintf("A1[%s,%s]", yn, rep(yn, each = 3))),
             stats::setNames(c(1, 1, 1, 2, 1.5, 3), sprintf("Sigma[%s,%s][%d]", yn, yn, rep(1:2, each = 3))),
             `p[1->1]` = .95, `p[2->2]` = .9)
  check_recovery(fit, truth, sim$s[-1])
  expect_match(capture.output(print(fit))[1], "^MSIH\\(2\\)-VAR\\(1\\)")
})

test_that("an MSM(2)-VAR(2) in three variables is recovered", {
  A1 <- matrix(c(0.4, 0.1, 0, 0.1, 0.3, 0.1, 0, 0, 0.3), 3)
  A2 <- diag(c(0.2, 0.1, 0.1))
  mu <- cbind(c(-1, 0, 1), c(2, 1, -1))
  P <- matrix(c(.95, .05, .1, .9), 2)
  sim <- sim_msvar(300, mu, list(list(A1, A2), list(A1, A2)), list(diag(3), diag(3)), P,
                   mean = TRUE, seed = 1)
  fit <- ms_fit(ms_var(sim$y, 2, 2, "mean"))
  yn <- paste0("y", 1:3)
  truth <- c(stats::setNames(as.vector(mu), sprintf("mu[%s][%d]", yn, rep(1:2, each = 3))),
             stats::setNames(c(as.vector(A1), as.vector(A2)),
                             sprintf("A%d[%s,%s]", rep(1:2, each = 9), yn, rep(rep(yn, each = 3), 2))),
             stats::setNames(c(1, 0, 0, 1, 0, 1), sprintf("Sigma[%s,%s]", yn[c(1, 2, 3, 2, 3, 3)], yn[c(1, 1, 1, 2, 2, 3)])),
             `p[1->1]` = .95, `p[2->2]` = .9)
  check_recovery(fit, truth, sim$s[-(1:2)])
  expect_match(capture.output(print(fit))[1], "^MSM\\(2\\)-VAR\\(2\\)")
  # results in the base regimes, with the series' time stamps
  expect_identical(colnames(ms_smooth(fit)$smoothed), c("1", "2"))
  pr <- predict(fit, n.ahead = 3)
  expect_identical(dim(pr$prob), c(3L, 2L))
  for (b in 1:3) {
    q <- quantile(pr, c(0.025, 0.975), series = b)
    expect_true(all(q[, 1] < pr$mean[, b] & pr$mean[, b] < q[, 2]))
  }
})

test_that("forecasts several steps ahead are the moments over every regime path", {
  sim <- sim_msvar(100, cbind(c(0, 0), c(2, -1)),
                   list(list(matrix(c(.5, .1, .2, .3), 2)), list(matrix(c(.2, 0, -.3, .6), 2))),
                   list(diag(2), diag(c(2, 1))), matrix(c(.9, .1, .2, .8), 2), seed = 6)
  v <- ms_var(sim$y, 1, 2, c("intercept", "ar", "covariance"))
  fit <- fit_at(v, start_values(v))
  pr <- predict(fit, n.ahead = 3)
  b <- fit$model
  P <- b$p
  w <- bare_m(ms_filter(fit)$filtered)[nrow(v$y), ]
  yT <- sim$y[nrow(sim$y), ]
  # every path (S[T], S[T+1], .., S[T+3]) with its probability; given the
  # path y ahead is normal with these moments
  paths <- as.matrix(expand.grid(1:2, 1:2, 1:2, 1:2))
  for (h in 1:3) {
    m <- matrix(0, nrow(paths), 2); V <- array(0, c(2, 2, nrow(paths)))
    pw <- double(nrow(paths))
    for (r in seq_len(nrow(paths))) {
      s <- paths[r, ]
      pw[r] <- w[s[1]] * prod(P[cbind(s[2:4], s[1:3])])
      a <- yT; C <- matrix(0, 2, 2)
      for (t in 1:h) {
        j <- s[t + 1]
        Aj <- b$B[, 2:3, j]
        a <- b$B[, 1, j] + Aj %*% a
        C <- Aj %*% C %*% t(Aj) + b$R[, , j]
      }
      m[r, ] <- a; V[, , r] <- C
    }
    mean <- colSums(pw * m)
    var <- matrix(0, 2, 2)
    for (r in seq_len(nrow(paths))) var <- var + pw[r] * (V[, , r] + tcrossprod(m[r, ] - mean))
    expect_equal(as.vector(pr$mean[h, ]), mean, tolerance = 1e-12)
    expect_equal(unname(pr$var[h, , ]), var, tolerance = 1e-12)
  }
})

test_that("impulse responses: Cholesky impact, companion powers, generalised first shock", {
  sim <- sim_msvar(150, cbind(c(0, 0), c(1, -1)),
                   list(list(matrix(c(.5, .1, .2, .3), 2), diag(.1, 2)),
                        list(matrix(c(.2, 0, -.3, .6), 2), diag(-.1, 2))),
                   list(matrix(c(1, .3, .3, 1), 2), diag(c(2, 1))), matrix(c(.9, .1, .2, .8), 2), seed = 7)
  v <- ms_var(sim$y, 2, 2, c("intercept", "ar", "covariance"))
  fit <- ms_fit(v)
  ir <- ms_irf(fit, horizon = 6)
  go <- ms_irf(fit, horizon = 6, type = "generalised", bands = "none")
  b <- fit$model
  for (j in 1:2) {
    S <- b$R[, , j]
    C <- rbind(b$B[, 2:5, j], cbind(diag(2), matrix(0, 2, 2)))
    Ch <- diag(4)
    for (h in 0:6) {
      expect_equal(unname(ir$irf[h + 1, , , j]), unname(Ch[1:2, 1:2] %*% t(chol(S))),
                   tolerance = 1e-10)
      Ch <- Ch %*% C
    }
    expect_equal(go$irf[, , 1, j], ir$irf[, , 1, j], tolerance = 1e-12)
    expect_equal(unname(go$irf[1, , 2, j]), unname(S[, 2] / sqrt(S[2, 2])), tolerance = 1e-12)
  }
  expect_true(all(ir$lower <= ir$irf & ir$irf <= ir$upper))
  expect_true(all(ir$se[-1, , , ] > 0))
  bs <- ms_irf(fit, horizon = 2, bands = "bootstrap", reps = 5, seed = 1)
  expect_identical(dim(bs$lower), dim(bs$irf))
  expect_true(all(bs$lower <= bs$upper))
  expect_silent(plot(ir))
})

test_that("tidy and summary give each regime's coefficient matrices with standard errors", {
  sim <- sim_msvar(120, cbind(c(0, 0), c(2, -1)), rep(list(list(diag(c(0.5, 0.2)))), 2),
                   list(diag(2), diag(c(2, 1))), matrix(c(.9, .1, .2, .8), 2), seed = 5)
  fit <- ms_fit(ms_var(sim$y, 1, 2, c("intercept", "covariance"), names = c("calm", "wild")))
  td <- dravon:::tidy.ms_var_fit(fit)
  co <- td[td$component == "coefficient", ]
  expect_identical(nrow(co), 2L * 2L * 3L)
  row <- co[co$regime == "wild" & co$equation == "y2" & co$term == "y1.l1", ]
  expect_equal(row$estimate, fit$natural$estimate[["A1[y2,y1]"]])
  expect_equal(row$std.error, fit$natural$se[["A1[y2,y1]"]])
  cv <- td[td$component == "covariance" & td$regime == "wild", ]
  expect_identical(nrow(cv), 3L)
  expect_equal(sum(td$component == "transition"), 4L)
  s <- summary(fit)
  expect_equal(s$parts$wild$Sigma$estimate[1, 2], fit$natural$estimate[["Sigma[y2,y1][wild]"]])
  expect_equal(diag(s$parts$calm$correlation), c(y1 = 1, y2 = 1))
  out <- capture.output(print(s))
  expect_true(any(grepl("Regime wild", out)))
})

test_that("ms_var refuses what it cannot fit, naming the argument", {
  Y <- matrix(rnorm(200), 100, 2)
  Yna <- Y
  Yna[10, 2] <- NA
  cases <- list(
    list(args = list(Y, switching = c("intercept", "mean")), msg = "`switching`.*both"),
    list(args = list(Y, switching = "slope"), msg = "`switching`"),
    list(args = list(Y, order = 0), msg = "`order`"),
    list(args = list(Y, order = 8, k = 2, switching = "mean"), msg = "`order`.*composite"),
    list(args = list(Yna), msg = "`Y`.*time point 10"),
    list(args = list(Y[1:8, ], order = 2), msg = "`Y`.*too short"),
    list(args = list(Y, x = rnorm(99)), msg = "`x`"),
    list(args = list(Y, k = 1, tvtp = rep(1, 100)), msg = "`tvtp`"),
    list(args = list(Y, names = c("a", "a")), msg = "`names`"))
  for (cs in cases) expect_error(do.call(ms_var, cs$args), cs$msg, info = cs$msg)
  fit <- ms_fit(ms_var(Y, 1, 1))
  expect_error(predict(fit, newx = 1), "`newx`")
  expect_error(ms_irf(ms_fit(ms_regression(Y[, 1]))), "`fit`")
  expect_error(ms_irf(fit, type = "spectral"), "`type`")
})

test_that("ms_var's burn-in leaves the first points out of the sum", {
  set.seed(3)
  Y <- matrix(rnorm(120), 60, 2, dimnames = list(NULL, c("a", "b")))
  s0 <- ms_var(Y, 1, 2)
  s5 <- ms_var(Y, 1, 2, burn = 5)
  th <- start_values(s0)
  b <- dravon:::built_model(s0, th)
  full <- ms_filter(b$model, s0$y, s0$x, b$init)
  expect_equal(ms_loglik(b$model, s5$y, s5$x, b$init, burn = 5),
               full$loglik - sum(full$contributions[1:5]), tolerance = 1e-12)
  expect_equal(nobs(suppressWarnings(ms_fit(s5))), nrow(s0$y) - 5)
})
