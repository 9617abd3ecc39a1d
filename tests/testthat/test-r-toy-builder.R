# A builder written as a new one would be: one function that makes its setup
# with new_setup(), its methods beside it, nothing else in the package told
# about it. The model: a switching mean with a common variance,
#   y[t] = mu[S[t]] + e[t],  e[t] ~ N(0, sigma^2),
# parameters the transition (softmax of eta), mu and log sigma^2.
ms_toy <- function(y, k = 2L) {
  reg <- dravon:::param_registry(list(
    dravon:::param_block("eta", k * (k - 1L), transform = dravon:::transform_transition(k)),
    dravon:::param_block("mu", switching = TRUE),
    dravon:::param_block("log_sigma2", transform = dravon:::transform_log_variance(),
                         natural = "sigma")), k)
  g <- dravon:::rank_groups(y, k)
  p0 <- dravon:::transition_start(g, k)
  mu0 <- vapply(seq_len(k), function(j) mean(y[g == j]), double(1))
  start <- dravon:::param_pack(reg, list(eta = dravon:::eta_from_transition(p0),
                                         mu = mu0, log_sigma2 = log(var(y) / 4)))
  template <- ms_model(p = p0, B = as.list(mu0), R = var(y) / 4)
  build <- function(theta) {
    dravon:::refill(template, p = dravon:::transition_from_eta(theta[reg$index$eta], k),
                    B = theta[reg$index$mu], R = exp(theta[reg$index$log_sigma2]))
  }
  dravon:::new_setup(kind = "toy", y = y, x = matrix(1, length(y), 1L),
                     init = NULL, build = build, dots = list(), start = start,
                     natural = function(theta) dravon:::param_natural(reg, theta),
                     params = reg, regimes = template$regimes, k = k,
                     switching = "mean")
}
toy_methods <- list(
  print = function(x, digits = 4L, ...) dravon:::print_builder(x, "Toy switching mean", digits),
  forecast_inputs = function(setup, x, newx, n.ahead) dravon:::intercept_inputs(x, newx, n.ahead))
for (g in names(toy_methods)) {
  registerS3method(g, "ms_setup_toy", toy_methods[[g]], envir = asNamespace("dravon"))
}

# The same model by hand: Hamilton's filter and Kim's smoother as scalar
# loops over the regimes, from the ergodic probabilities.
toy_by_hand <- function(y, theta, k) {
  eta <- theta[grep("^eta", names(theta))]
  P <- dravon:::transition_from_eta(eta, k)
  mu <- theta[grep("^mu", names(theta))]
  s <- sqrt(exp(theta[["log_sigma2"]]))
  xi <- ms_ergodic(ms_model(p = P, B = as.list(mu), R = 1))
  n <- length(y)
  filt <- pred <- matrix(0, n, k)
  ll <- 0
  for (t in seq_len(n)) {
    pr <- drop(P %*% xi)
    f <- pr * dnorm(y[t], mu, s)
    ll <- ll + log(sum(f))
    xi <- f / sum(f)
    pred[t, ] <- pr
    filt[t, ] <- xi
  }
  sm <- filt
  for (t in rev(seq_len(n - 1L))) {
    for (i in seq_len(k)) sm[t, i] <- filt[t, i] * sum(P[, i] * sm[t + 1L, ] / pred[t + 1L, ])
  }
  list(loglik = ll, filtered = filt, smoothed = sm, P = P, mu = mu)
}

test_that("a builder of one file is fitted, printed, smoothed and forecast", {
  y <- as.numeric(fedfunds)
  s <- ms_toy(y)
  expect_output(print(s), "Toy switching mean: 2 regimes, switching mean, 226 observations")
  fit <- ms_fit(s)
  expect_identical(fit$convergence, 0L)
  hand <- toy_by_hand(y, coef(fit), 2L)
  expect_equal(logLik(fit)[[1L]], hand$loglik, tolerance = 1e-10)
  # the default start search and numerical Jacobians find the optimum that
  # the same build finds as a plain ms_setup()
  plain <- ms_fit(ms_setup(y, s$build, s$start, x = s$x))
  expect_equal(fit$loglik, plain$loglik, tolerance = 1e-6)
  expect_output(print(fit), "sigma")
  expect_identical(names(coef(fit, natural = TRUE)),
                   c("p[1->1]", "p[1->2]", "p[2->1]", "p[2->2]", "mu[1]", "mu[2]", "sigma"))
  sm <- ms_smooth(fit)
  expect_equal(unclass(sm$smoothed), hand$smoothed, ignore_attr = TRUE, tolerance = 1e-10)
  fc <- predict(fit, n.ahead = 3)
  xi <- hand$filtered[length(y), ]
  for (h in 1:3) {
    xi <- drop(hand$P %*% xi)
    expect_equal(unclass(fc$prob)[h, ], xi, ignore_attr = TRUE, tolerance = 1e-10)
    expect_equal(unclass(fc$mean)[h, 1L], sum(xi * hand$mu), ignore_attr = TRUE,
                 tolerance = 1e-10)
  }
  # the registry makes its transition probabilities known to ms_transition()
  expect_equal(ms_transition(fit)$estimate, as.vector(hand$P), tolerance = 1e-12)
})

test_that("a setup missing a field of the contract is refused, naming it", {
  s <- unclass(ms_toy(as.numeric(fedfunds)))
  make <- function(fields, kind = "toy") do.call(dravon:::new_setup, c(fields, kind = kind))
  cases <- list(
    list(drop = "start", msg = "the setup of ms_toy\\(\\) lacks the field `start`$"),
    list(drop = c("y", "natural"), msg = "lacks the fields `y`, `natural`$"),
    list(drop = "build", kind = "build", msg = "the setup of ms_setup\\(\\) lacks the field `build`"))
  for (cs in cases) {
    kind <- if (is.null(cs$kind)) "toy" else cs$kind
    expect_error(make(s[setdiff(names(s), cs$drop)], kind), cs$msg, label = cs$msg)
  }
  # covariates of the transition probabilities need the filter's rows and
  # the constant setup whose starts seed theirs
  Z <- cbind(1, seq_along(s$y))
  expect_error(make(c(s, list(tvtp = Z))), "lacks the fields `filter_tvtp`, `constant`")
  expect_error(make(c(s, list(tvtp = Z, filter_tvtp = Z))), "lacks the field `constant`")
  expect_s3_class(make(s), "ms_setup_toy")
})
