# ms_ucm: unobserved components with switching drift, pluck and variances.

lam_levels <- 100 * log(as.numeric(gnp_lam)[1:152])
lam_setup <- ms_ucm(lam_levels, cycle = 2, differences = TRUE, trend_noise = FALSE,
                    names = c("low", "high"), burn = 22)
# Lam's (1990) estimates in Kim's (1994) form, as Kim and Nelson (1999) give them
lam_theta <- c(log((1 - 0.442799) / 0.442799), log(0.049738 / (1 - 0.049738)),
               -1.291663, 0.945767, dravon:::pacf_from_ar(c(1.260842, -0.353435)),
               log(0.801414^2))

test_that("ms_ucm in differences is Lam's model: the published likelihood, cycle and maximum", {
  b <- dravon:::built_model(lam_setup, lam_theta)
  ll <- ms_loglik(b$model, lam_setup$y, lam_setup$x, b$init, burn = 22)
  expect_equal(ll, -178.915776, tolerance = 1e-5 / 179)
  fit <- ms_fit(lam_setup)
  expect_equal(as.numeric(logLik(fit)), -178.915776, tolerance = 1e-5 / 179)
  expect_equal(nobs(fit), 151 - 22)
  f <- ms_filter(b$model, lam_setup$y, lam_setup$x, b$init)
  expect_equal(f$state[[23, 1]], 4.3115, tolerance = 1e-4)
  v <- natural_parameters(lam_setup, lam_theta)
  expect_equal(unname(v[c("phi1", "phi2", "sigma_u")]), c(1.260842, -0.353435, 0.801414),
               tolerance = 1e-12)
})

test_that("ms_ucm in levels is the plucking model written out with ms_model", {
  st <- ms_ucm(lam_levels, cycle = 2, switching = c("cycle", "variance"), irregular = TRUE)
  th <- start_values(st) + 0.05
  v <- natural_parameters(st, th)
  s2 <- exp(th)  # the variances as the builder takes them, exp(log variance)
  H <- rbind(c(1, 0, 0), c(0, v[["phi1"]], v[["phi2"]]), c(0, 1, 0))
  K <- function(s) diag(c(s2[["log_sigma2_w"]], s, 0))
  m <- ms_model(p = matrix(v[1:4], 2), c = list(c(v[["delta"]], v[["pluck[1]"]], 0), c(v[["delta"]], 0, 0)),
                H = H, K = list(K(s2[["log_sigma2_u[1]"]]), K(s2[["log_sigma2_u[2]"]])),
                W = matrix(c(1, 1, 0), 1), B = matrix(0, 1, 1), R = s2[["log_sigma2_e"]])
  Hc <- H[2:3, 2:3]
  Pc <- function(s) {
    P <- matrix(solve(diag(4) - kronecker(Hc, Hc), c(s, 0, 0, 0)), 2)
    (P + t(P)) / 2
  }
  start <- function(pl, s) {
    P <- matrix(0, 3, 3); P[1, 1] <- 1e6; P[2:3, 2:3] <- Pc(s)
    list(c(lam_levels[1], solve(diag(2) - Hc, c(pl, 0))), P)
  }
  a1 <- start(v[["pluck[1]"]], s2[["log_sigma2_u[1]"]]); a2 <- start(0, s2[["log_sigma2_u[2]"]])
  init <- list(prob = ms_ergodic(m), state = cbind(a1[[1]], a2[[1]]),
               cov = array(c(a1[[2]], a2[[2]]), c(3, 3, 2)))
  b <- dravon:::built_model(st, th)
  mine <- ms_loglik(b$model, st$y, st$x, b$init)
  expect_identical(mine, ms_loglik(m, st$y, st$x, ms_init(init$prob, init$state, list(a1[[2]], a2[[2]]))))
  expect_equal(mine, plain_kim(b$model, st$y, st$x, init), tolerance = 1e-10)
})

test_that("ms_ucm's Jacobian and gradient are exact", {
  forms <- list(lam_setup,
                ms_ucm(lam_levels, cycle = 2, trend = "local_linear",
                       switching = c("drift", "cycle", "variance"), irregular = TRUE, k = 3))
  for (st in forms) expect_exact_derivatives(st)
})

test_that("ms_ucm refuses forms that are not models", {
  cases <- list(
    list(quote(ms_ucm(lam_levels, trend = "local_linear", differences = TRUE)), "trend"),
    list(quote(ms_ucm(lam_levels, irregular = TRUE, differences = TRUE)), "irregular"),
    list(quote(ms_ucm(lam_levels, switching = "slope")), "switching"),
    list(quote(ms_ucm(lam_levels, kappa = -1)), "kappa"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], class = "dravon_argument_error")
})
