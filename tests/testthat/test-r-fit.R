# Maximum-likelihood fits: the federal funds switching mean against Stata's
# estimates, the Markov-switching autoregression against a plain Hamilton
# filter over the composite regimes, the penalised objective, and fits on a
# cluster against the serial ones.

data(fedfunds, package = "dravon", envir = environment())

ff_fit <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) fit <<- ms_fit(ms_regression(fedfunds, k = 2))
    fit
  }
})

test_that("the federal funds switching mean reaches Stata's estimates", {
  fit <- ff_fit()
  expect_equal(fit$convergence, 0L)
  expect_equal(fit$loglik, -508.63592, tolerance = 1e-4 / 508.63592)
  nat <- coef(fit, natural = TRUE)
  stata <- c(`p[1->1]` = 0.9820939, `p[2->1]` = 0.0503587,
             `(Intercept)[1]` = 3.70877, `(Intercept)[2]` = 9.556793,
             sigma = 2.107562)
  expect_lt(max(abs(nat[names(stata)] - stata)), 1e-3)
  se <- fit$natural$se
  expect_lt(max(abs(se[c("(Intercept)[1]", "(Intercept)[2]")] - c(0.1767, 0.3000))), 1e-3)
  # the means are not transformed: their standard errors come straight from
  # the Hessian
  expect_identical(unname(se[c("(Intercept)[1]", "(Intercept)[2]")]),
                   unname(sqrt(diag(vcov(fit)))[3:4]))

  ll <- logLik(fit)
  expect_identical(attr(ll, "df"), 5L)
  expect_identical(nobs(fit), 226L)
  expect_equal(AIC(fit), -2 * fit$loglik + 10)
  expect_equal(BIC(fit), -2 * fit$loglik + 5 * log(226))
  s <- summary(fit)
  expect_equal(s$coefficients[, "z value"], coef(fit) / sqrt(diag(vcov(fit))))
  expect_output(print(s), "Parameters \\(standard errors by the delta method")
  # the fitted model, filtered: the exact likelihood at the estimates, which
  # the scaled objective matches
  f <- ms_filter(fit, scaled = FALSE)
  expect_s3_class(f, "ms_filter")
  expect_identical(f$loglik, ms_loglik(fit$model, fedfunds, fit$x))
  expect_equal(fit$loglik, f$loglik, tolerance = 1e-12)
  expect_identical(f$call[[1L]], as.name("ms_filter"))

  exact <- ms_fit(ms_regression(fedfunds, k = 2), scaled = FALSE)
  expect_equal(exact$loglik, fit$loglik, tolerance = 1e-10)
  expect_equal(coef(exact), coef(fit), tolerance = 1e-5)
})

test_that("an observation 60 standard deviations out stops only the exact likelihood", {
  fit <- ff_fit()
  y <- fedfunds
  y[100] <- 9.556793 + 60 * 2.107562
  setup <- ms_regression(y, k = 2)
  expect_error(ms_fit(setup, start = coef(fit), scaled = FALSE),
               "the log-likelihood at `start` is (-Inf|NaN)", class = "dravon_fit_error")
  # the extra regime takes the outlier alone and is left at once
  expect_warning(out <- ms_fit(setup, start = coef(fit), hessian = FALSE),
                 "within 1e-6 of 0 or 1")
  expect_true(is.finite(out$loglik))
  expect_gt(out$loglik, ms_loglik(setup$build(coef(fit)), y, setup$x, scaled = TRUE))
})

test_that("invalid parameter values become a penalty, not an error", {
  fit <- ff_fit()
  base <- function(theta) {
    ms_model(p = matrix(c(plogis(-theta[1]), plogis(theta[1]),
                          plogis(theta[2]), plogis(-theta[2])), 2),
             B = list(theta[3], theta[4]), R = exp(theta[5]))
  }
  # Below mu[1] = 3.8 (the optimum is 3.709) build() either fails or gives a
  # model whose likelihood is NaN (no observation noise: F is singular).
  builds <- list(
    fails = function(theta) {
      if (theta[3] < 3.8) stop("mu[1] must be at least 3.8")
      base(theta)
    },
    nan = function(theta) {
      if (theta[3] < 3.8) return(ms_model(p = matrix(0.5, 2, 2), B = list(0, 10), R = 0))
      base(theta)
    })
  x <- rep(1, length(fedfunds))
  start <- coef(fit) + c(0, 0, 0.3, 0, 0)
  for (nme in names(builds)) {
    out <- ms_fit(fedfunds, builds[[nme]], start, x = x, hessian = FALSE)
    expect_gt(out$penalties, 0L, label = nme)
    expect_gte(coef(out)[[3]], 3.8, label = nme)
    expect_true(is.finite(out$loglik), label = nme)
    expect_lt(out$loglik, fit$loglik, label = nme)
    expect_equal(out$loglik, ms_loglik(out$model, fedfunds, x, scaled = TRUE),
                 tolerance = 1e-12, label = nme)
  }
  expect_identical(out$last_error, NULL)
  expect_output(print(out), "replaced by a penalty")
  bad <- coef(fit) - c(0, 0, 1, 0, 0)
  expect_error(ms_fit(fedfunds, builds$fails, bad, x = x),
               "`build` fails at `start`: mu[1] must be at least 3.8", fixed = TRUE)
  expect_error(ms_fit(fedfunds, builds$nan, bad, x = x),
               "the log-likelihood at `start` is NaN", class = "dravon_fit_error")
})

# Hamilton's filter over the composite regimes (S[t], ..., S[t-q+1]), in
# plain R: a transparent reference for ms_ar's state-space form.
hamilton_loglik <- function(y, p, mu, phi, s2) {
  k <- nrow(p); q <- nrow(phi); nt <- length(y)
  nc <- k^q
  S <- matrix(0L, q, nc)
  for (c in seq_len(nc)) {
    r <- c - 1L
    for (l in seq_len(q)) { S[l, c] <- r %% k + 1L; r <- r %/% k }
  }
  e <- eigen(p)
  pi <- Re(e$vectors[, 1L]); pi <- pi / sum(pi)
  xi <- double(nc)
  for (c in seq_len(nc)) {
    v <- pi[S[q, c]]
    if (q > 1L) for (l in 1:(q - 1L)) v <- v * p[S[l, c], S[l + 1L, c]]
    xi[c] <- v
  }
  ll <- 0
  for (t in (q + 1L):nt) {
    joint <- double(nc)
    for (j in seq_len(nc)) for (i in seq_len(nc)) {
      if (q > 1L && any(S[2:q, j] != S[1:(q - 1L), i])) next
      now <- S[1L, j]
      m <- mu[now]
      for (l in seq_len(q)) m <- m + phi[l, now] * (y[t - l] - mu[S[l, i]])
      joint[j] <- joint[j] + p[now, S[1L, i]] * xi[i] *
        stats::dnorm(y[t], m, sqrt(s2[now]))
    }
    f <- 0
    for (j in seq_len(nc)) f <- f + joint[j]
    ll <- ll + log(f)
    xi <- joint / f
  }
  ll
}

# Parameters of an ms_ar setup as Hamilton's: p, mu (k), phi (q x k), s2 (k).
ar_parameters <- function(setup, theta) {
  nat <- setup$natural(theta)
  k <- setup$k; q <- setup$order
  mu <- rep_len(nat[grep("^mu", names(nat))], k)
  phi <- matrix(nat[grep("^ar", names(nat))], q, k)
  s2 <- rep_len(nat[grep("^sigma", names(nat))]^2, k)
  list(p = matrix(nat[seq_len(k * k)], k), mu = mu, phi = phi, s2 = s2)
}

simulate_msar <- function(n, p, mu, phi, sigma, seed) {
  set.seed(seed)
  k <- length(mu); q <- length(phi)
  s <- integer(n); z <- double(n)
  s[1L] <- 1L
  for (t in 2:n) s[t] <- sample.int(k, 1L, prob = p[, s[t - 1L]])
  for (t in seq_len(n)) {
    a <- 0
    for (l in seq_len(q)) if (t > l) a <- a + phi[l] * z[t - l]
    z[t] <- a + stats::rnorm(1L, 0, sigma)
  }
  mu[s] + z
}

test_that("ms_ar's likelihood is Hamilton's over the composite regimes", {
  cases <- list(
    list(order = 2, k = 2, switching = "mean"),
    list(order = 1, k = 3, switching = c("mean", "variance")),
    list(order = 3, k = 2, switching = c("variance", "ar")))
  p <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  y <- simulate_msar(80, p, c(0, 2), c(0.4, -0.2), 1, seed = 11)
  for (cs in cases) {
    setup <- ms_ar(y[1:39], order = cs$order, k = cs$k, switching = cs$switching)
    set.seed(5)
    theta <- setup$start + stats::rnorm(length(setup$start), 0, 0.1)
    b <- setup$build(theta)
    h <- ar_parameters(setup, theta)
    label <- sprintf("order %d, k %d, %s", cs$order, cs$k,
                     paste(cs$switching, collapse = "+"))
    expect_equal(ms_loglik(b$model, setup$y, setup$x, b$init),
                 hamilton_loglik(y[1:39], h$p, h$mu, h$phi, h$s2),
                 tolerance = 1e-10, label = label)
    expect_equal(b$model$dims[["nm"]], cs$k^cs$order)
  }
  expect_error(ms_ar(c(NA, y), order = 2), "first 2 values observed")
  expect_error(ms_ar(y, switching = "coefficients"), "`switching` must name")
})

test_that("ms_ar recovers the parameters of a simulated autoregression", {
  p <- matrix(c(0.95, 0.05, 0.1, 0.9), 2)
  truth <- c(p, -1, 2, 0.5, -0.3, 0.7)
  y <- simulate_msar(400, p, c(-1, 2), c(0.5, -0.3), 0.7, seed = 1)
  fit <- ms_fit(ms_ar(y, order = 2, k = 2))
  expect_equal(fit$convergence, 0L)
  nat <- coef(fit, natural = TRUE)
  z <- (nat - truth) / fit$natural$se
  expect_true(all(abs(z) < 3), label = paste(round(z, 2), collapse = " "))

  # the same likelihood from a composite model written out with ms_model():
  # regime c is (S[t], S[t-1]) = (s1, s2), c = s1 + 2 (s2 - 1)
  h <- ar_parameters(fit$setup, coef(fit))
  S <- rbind(c(1, 2, 1, 2), c(1, 1, 2, 2))
  P <- matrix(0, 4, 4)
  for (j in 1:4) for (i in 1:4) if (S[2, j] == S[1, i]) P[j, i] <- h$p[S[1, j], S[1, i]]
  pi <- c(h$p[1, 2], h$p[2, 1]) / (h$p[1, 2] + h$p[2, 1])
  prob <- pi[S[2, ]] * h$p[cbind(S[1, ], S[2, ])]
  H <- matrix(c(h$phi[1, 1], 1, h$phi[2, 1], 0), 2)
  model <- ms_model(p = P, H = H, K = diag(c(h$s2[1], 0)), W = matrix(c(1, 0), 1),
                    B = as.list(h$mu[S[1, ]]), R = 0)
  init <- ms_init(prob = prob, state = lapply(1:4, function(c) y[2:1] - h$mu[S[, c]]),
                  cov = matrix(0, 2, 2))
  expect_equal(ms_loglik(model, y[-(1:2)], rep(1, 398), init, scaled = TRUE),
               fit$loglik, tolerance = 1e-13)
})

test_that("ms_regression's switching variants build the model they name", {
  set.seed(3)
  x <- cbind(slope = stats::rnorm(60))
  y <- 1 + 2 * x[, 1] + stats::rnorm(60)
  cases <- list(
    list(switching = "mean", names = c("eta[1->2]", "eta[2->1]", "(Intercept)[1]", "(Intercept)[2]", "slope", "log_sigma2")),
    list(switching = "variance", names = c("eta[1->2]", "eta[2->1]", "(Intercept)", "slope", "log_sigma2[1]", "log_sigma2[2]")),
    list(switching = c("coefficients", "variance"), names = c("eta[1->2]", "eta[2->1]", "(Intercept)[1]", "(Intercept)[2]", "slope[1]", "slope[2]", "log_sigma2[1]", "log_sigma2[2]")))
  for (cs in cases) {
    setup <- ms_regression(y, x, k = 2, switching = cs$switching)
    expect_identical(names(setup$start), cs$names)
    theta <- setup$start + seq_along(setup$start) / 10
    m <- setup$build(theta)
    B <- matrix(m$B, 2)              # [c, regime]
    th <- as.list(theta)
    coef_of <- function(nme, j) {
      v <- th[[sprintf("%s[%d]", nme, j)]]
      if (is.null(v)) th[[nme]] else v
    }
    for (j in 1:2) {
      expect_identical(B[, j], c(coef_of("(Intercept)", j), coef_of("slope", j)))
      expect_identical(m$R[1, 1, j], exp(coef_of("log_sigma2", j)))
    }
    expect_equal(m$p[2, 1], plogis(th[["eta[1->2]"]]), tolerance = 1e-15)
    expect_equal(colSums(m$p), c(1, 1), tolerance = 1e-15)
  }
  spec3 <- ms_regression(y, x, k = 3)
  p3 <- spec3$build(spec3$start)$p
  expect_equal(p3, spec3$natural(spec3$start)[1:9], ignore_attr = TRUE)
  expect_true(all(diff(spec3$start[grep("Intercept", names(spec3$start))]) > 0))
  expect_error(ms_regression(y, x, switching = "mean", intercept = FALSE),
               "cannot be \"mean\" without an intercept")
})

test_that("many starts and many series give the same fits on a cluster as serially", {
  setup <- ms_regression(fedfunds, k = 2)
  serial <- ms_fit(setup, starts = 3, seed = 7)
  expect_identical(serial$loglik, max(serial$starts$loglik))
  expect_identical(serial$start_values[1, ], dravon:::search_starts(setup, NULL)[1, ])
  expect_false(isTRUE(all.equal(serial$start_values[2, ], serial$start_values[3, ])))

  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  par <- ms_fit(setup, starts = 3, seed = 7, cl = cl)
  serial$call <- par$call <- NULL
  expect_identical(par, serial)

  core <- function(f) f[c("coefficients", "vcov", "loglik", "starts",
                          "start_values", "evaluations", "convergence")]
  ys <- list(a = fedfunds, b = fedfunds[1:150])
  setups <- lapply(ys, ms_regression, k = 2)
  many <- ms_fit_many(setups, starts = 2, seed = 3)
  expect_identical(lapply(ms_fit_many(setups, starts = 2, seed = 3, cl = cl), core),
                   lapply(many, core))
  # series 1 has the random stream of a single fit with the same seed
  expect_identical(core(ms_fit(setups$a, starts = 2, seed = 3)), core(many$a))
  expect_false(identical(many$a$start_values[2, ], many$b$start_values[2, ]))

  expect_warning(bad <- ms_fit_many(list(fedfunds, letters), setup$build,
                                    setup$start, x = setup$x), "1 of 2 fits failed")
  expect_s3_class(bad[[1]], "ms_fit")
  expect_s3_class(bad[[2]], "error")
})
