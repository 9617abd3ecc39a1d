# The state-space builders with one regime, and the starts their switching
# fits take from its fit.

starts_lgnp <- 100 * log(window(gnp_lam, end = c(1984, 4)))
starts_tvp <- local({
  set.seed(2)
  x <- cbind(z = rnorm(80))
  list(y = 1 + cumsum(rnorm(80, sd = 0.05)) * x[, 1] + rnorm(80, sd = rep(c(0.4, 1.5), 40)), x = x)
})
starts_dfm <- local({
  set.seed(4)
  f <- stats::filter(rnorm(120), 0.5, "recursive")
  Y <- sapply(c(0.9, 0.6, 0.7), function(l) l * f + rnorm(120, sd = 0.5))
  colnames(Y) <- c("a", "b", "c")
  Y
})

test_that("one regime is the switching model with its regimes made equal", {
  setups <- list(
    ucm = ms_ucm(starts_lgnp, cycle = 2, differences = TRUE, switching = c("drift", "variance"), burn = 22),
    tvp = ms_tvp(starts_tvp$y, starts_tvp$x, switching = c("variance", "coefficients")),
    dfm = ms_dfm(starts_dfm, order = 2, errors = 1, k = 3))
  for (nm in names(setups)) {
    st <- setups[[nm]]
    one <- st$one
    expect_output(print(one), "one regime", info = nm)
    expect_false(any(startsWith(names(start_values(one)), "eta")), info = nm)
    th1 <- start_values(one) + 0.05
    v1 <- lapply(one$params$index, function(ix) unname(th1[ix]))
    p <- matrix(0.2 / (st$k - 1), st$k, st$k)
    diag(p) <- 0.8
    th <- dravon:::regime_theta(st, v1, list(), p)
    ll <- function(s, t) {
      b <- dravon:::built_model(s, t)
      ms_loglik(b$model, s$y, s$x, b$init, burn = dravon:::setup_burn(s))
    }
    expect_equal(ll(st, th), ll(one, th1), tolerance = 1e-10, info = nm)
    J <- model_jacobian(one, th1)
    Jn <- dravon:::model_jacobian.ms_setup(one, th1)
    for (a in names(Jn)) expect_equal(J[[a]], Jn[[a]], tolerance = 1e-6, info = paste(nm, a))
  }
  expect_error(ms_ucm(starts_lgnp, k = 1, tvtp = cbind(z = seq_along(starts_lgnp))), "tvtp",
               class = "dravon_argument_error")
})

test_that("the fit from the one-regime start reaches a maximum the builder's start alone misses", {
  st <- ms_ucm(starts_lgnp, cycle = 2, differences = TRUE, burn = 22)
  alone <- ms_fit(st, screen = FALSE, hessian = FALSE)
  fit <- ms_fit(st, hessian = FALSE)
  expect_gt(as.numeric(logLik(fit)), as.numeric(logLik(alone)) + 2)
  # the builder's own start is still among the runs
  expect_equal(nrow(fit$start_values), 2L)
  expect_true(any(apply(fit$start_values, 1L, identical, start_values(st))))
  expect_identical(coef(ms_fit(st, hessian = FALSE, starts = 3, seed = 9)),
                   coef(ms_fit(st, hessian = FALSE, starts = 3, seed = 9)))
})

test_that("tidy names the part of the model and the regime of each parameter", {
  skip_if_not_installed("generics")
  st <- ms_ucm(starts_lgnp, cycle = 2, switching = c("cycle", "variance"), irregular = TRUE,
               names = c("low", "high"))
  fit <- ms_fit(st, start = start_values(st), hessian = FALSE, optim = list(maxit = 0))
  td <- generics::tidy(fit)
  expect_identical(td$term, names(coef(fit, natural = TRUE)))
  got <- td[match(c("p[low->high]", "delta", "pluck[low]", "phi1", "sigma_u[high]", "sigma_w",
                    "sigma_e"), td$term), c("component", "regime")]
  expect_identical(got$component, c("transition", "trend", "cycle", "cycle", "cycle", "trend",
                                    "irregular"))
  expect_identical(got$regime, c("low", NA, "low", NA, "high", NA, NA))
  fd <- ms_fit(ms_dfm(starts_dfm, order = 1, errors = 1, names = c("down", "up")),
               hessian = FALSE, screen = FALSE, optim = list(maxit = 0))
  td <- generics::tidy(fd)
  expect_identical(td$component[match(c("mu[up]", "lambda[b]", "psi1[c]", "sigma[a]"), td$term)],
                   c("factor", "loading", "error", "error"))
  expect_identical(td$regime[match(c("mu[up]", "lambda[b]"), td$term)], c("up", NA))
  expect_false("component" %in% names(generics::tidy(fd, natural = FALSE)))
})

test_that("screened starts are ranked without the burn-in, as the fit counts them", {
  set.seed(3)
  # the burn-in's 150 points favour a mean of 5, the 40 the fit sums a mean of 0
  y <- c(rnorm(150, 5), rnorm(40, 0))
  s <- ms_ar(y, 1, burn = 150)
  at <- grep("^mu", names(s$start))
  five <- zero <- s$start
  five[at] <- 5
  zero[at] <- 0
  best <- dravon:::best_points(s, list(five, zero))
  expect_equal(unname(best[1L, at]), c(0, 0))
})

test_that("a fit of one regime says so, a switching fit does not", {
  one <- ms_fit(ms_tvp(starts_tvp$y, starts_tvp$x, k = 1), hessian = FALSE)
  expect_output(print(one), "^State-space model fitted by maximum likelihood \\(one regime\\)")
  expect_output(print(summary(one)), "^State-space model fitted")
  two <- suppressWarnings(ms_fit(ms_tvp(starts_tvp$y, starts_tvp$x), hessian = FALSE))
  expect_output(print(two), "^Markov-switching model fitted")
})
