# Hamilton's AR(4) as a user meets it: every result, message and simulation
# of an ms_ar model speaks of the base regimes (recession, expansion), the
# 16 composites behind them only on request.

gnp_regimes <- c("recession", "expansion")

# The parameter vector of the AR(4) near Hamilton's (1989) estimates.
hamilton_theta <- function() {
  p <- matrix(c(0.755, 0.245, 0.095, 0.905), 2)
  c(eta_from_transition(p), -0.358, 1.164, 0.013, -0.058, -0.247, -0.213,
    log(0.591))
}

gnp_ar4 <- function() ms_ar(rgnp, order = 4, k = 2, names = gnp_regimes)

# A composite name of these regimes, as "recession/expansion/..." (or
# "recession.expansion...." as a data frame's column).
leaks <- function(s) {
  any(grepl("(recession|expansion)[/.](recession|expansion)", s))
}

# Every name a result carries (names, dimnames, factor levels, at any
# depth), leaving out the parts that hold the model's own form.
names_in <- function(x, skip = c("composite", "model", "raw", "init", "setup")) {
  if (!is.list(x) && !is.atomic(x)) return(character())
  out <- c(names(x), unlist(dimnames(x), use.names = FALSE), levels(x))
  if (is.list(x)) {
    keep <- if (is.null(names(x))) seq_along(x) else which(!names(x) %in% skip)
    for (i in keep) out <- c(out, names_in(x[[i]], skip))
  }
  out
}

# The texts a base-graphics plot writes (labels, titles, legends).
plot_texts <- function(draw) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  draw()
  strings <- function(x) {
    if (is.character(x)) return(x)
    if (is.list(x) || is.pairlist(x)) unlist(lapply(as.list(x), strings))
  }
  strings(grDevices::recordPlot()[[1L]])
}

test_that("no result of an AR(4) fit names a composite regime unless asked", {
  setup <- gnp_ar4()
  fit <- ms_fit(setup, start = hamilton_theta())
  expect_equal(fit$loglik, -181.26339, tolerance = 1e-5 / 181.26339)
  f <- ms_filter(fit)
  s <- ms_smooth(fit)
  b <- setup$build(coef(fit))
  newx <- rep(1, 4)
  results <- list(
    fit = fit, coef = coef(fit), natural = coef(fit, natural = TRUE),
    vcov = vcov(fit, natural = TRUE), summary = summary(fit),
    confint = confint(fit), frame = as.data.frame(fit),
    simulate = attr(simulate(fit, nsim = 2, seed = 1), "regime"),
    fitted = fitted(fit), residuals = residuals(fit),
    predict = predict(fit, n.ahead = 4), filter = f, smooth = s,
    filter_summary = summary(f), filter_frame = as.data.frame(f),
    smooth_frame = as.data.frame(s),
    loglik = ms_loglik(b$model, setup$y, setup$x, b$init, filtered = TRUE),
    simulation = ms_simulate(b$model, 40, x = rep(1, 40), init = b$init,
                             seed = 1))
  for (nme in names(results)) {
    expect_false(leaks(names_in(results[[nme]])), label = nme)
  }
  texts <- list(
    fit = capture.output(print(fit)),
    summary = capture.output(print(summary(fit))),
    filter = capture.output(print(f)),
    filter_summary = capture.output(print(summary(f))),
    smooth = capture.output(print(s)),
    simulation = capture.output(print(results$simulation)),
    plot_fit = plot_texts(function() plot(fit)),
    plot_smooth = plot_texts(function() plot(s)))
  for (nme in names(texts)) {
    expect_false(leaks(texts[[nme]]), label = nme)
  }
  for (nme in setdiff(names(texts), "fit")) {
    expect_true(any(grepl("recession", texts[[nme]])), label = nme)
  }
  # one probability panel per base regime
  expect_setequal(grep("^P\\(", texts$plot_fit, value = TRUE),
                  sprintf("P(%s | y[1..t])", gnp_regimes))

  # the composites, on request
  asked <- list(
    predict = predict(fit, n.ahead = 4, composite = TRUE),
    filter_frame = as.data.frame(f, composite = TRUE),
    smooth_frame = as.data.frame(s, composite = TRUE),
    filter_summary = summary(f, composite = TRUE),
    simulate = attr(simulate(fit, nsim = 2, seed = 1, composite = TRUE), "regime"),
    simulation = ms_simulate(b$model, 40, x = rep(1, 40), init = b$init,
                             seed = 1, composite = TRUE))
  for (nme in names(asked)) {
    expect_true(leaks(names_in(asked[[nme]])), label = nme)
  }
  asked_texts <- list(
    filter = capture.output(print(f, composite = TRUE)),
    smooth = capture.output(print(s, composite = TRUE)),
    plot_fit = plot_texts(function() plot(fit, composite = TRUE)))
  for (nme in names(asked_texts)) {
    expect_true(leaks(asked_texts[[nme]]), label = nme)
  }
  expect_identical(asked$predict$mean, results$predict$mean)
  expect_identical(tsp(results$predict$prob), tsp(results$predict$mean))
  expect_identical(tsp(results$loglik$filtered), tsp(f$filtered))
})

# The MS-AR written directly: S[t] ~ p[, S[t-1]],
# y[t] = mu[S[t]] + sum_l phi_l (y[t-l] - mu[S[t-l]]) + sigma e[t], with the
# random draws in the order of ms_simulate's composite form: the lags'
# regimes (S[0], ..., S[1-q]) as one draw from their joint distribution, q
# normals for the starting state (of variance 0), then per time point the
# regime, q normals for the state (the first drives y) and one for the
# observation noise (of variance 0).
msar_path <- function(n, y0, p, mu, phi, sigma, seed) {
  set.seed(seed)
  k <- length(mu); q <- length(phi)
  lags <- function(c) as.integer(((c - 1L) %/% k^(seq_len(q) - 1L)) %% k + 1L)
  pi <- ms_ergodic(p)
  joint <- vapply(seq_len(k^q), function(c) {
    s <- lags(c)
    v <- pi[s[q]]
    for (l in seq_len(q - 1L)) v <- v * p[s[l], s[l + 1L]]
    v
  }, double(1))
  s <- lags(sample.int(k^q, 1L, prob = joint / sum(joint)))
  z <- y0 - mu[s]
  stats::rnorm(q)
  S <- integer(n); y <- double(n)
  prev <- s[1L]
  for (t in seq_len(n)) {
    S[t] <- sample.int(k, 1L, prob = p[, prev])
    e <- sigma * stats::rnorm(q)[1L]
    stats::rnorm(1L)
    zt <- sum(phi * z) + e
    z <- c(zt, z[-q])
    y[t] <- mu[S[t]] + zt
    prev <- S[t]
  }
  list(y = y, regime = S, start = s)
}

test_that("simulating an AR(4) draws Hamilton's process in base regimes, composites on request", {
  setup <- gnp_ar4()
  theta <- hamilton_theta()
  b <- setup$build(theta)
  nat <- setup$natural(theta)
  n <- 300
  sim <- ms_simulate(b$model, n, x = rep(1, n), init = b$init, seed = 7)
  ref <- msar_path(n, as.vector(rgnp[4:1]), matrix(nat[1:4], 2), nat[5:6],
                   nat[7:10], nat[[11]], seed = 7)
  expect_identical(levels(sim$regime), gnp_regimes)
  expect_identical(as.integer(sim$regime), ref$regime)
  expect_identical(as.integer(sim$start$regime), ref$start[1L])
  expect_equal(as.vector(sim$y), ref$y, tolerance = 1e-13)

  comp <- ms_simulate(b$model, n, x = rep(1, n), init = b$init, seed = 7,
                      composite = TRUE)
  expect_identical(comp$y, sim$y)
  expect_identical(levels(comp$regime), b$model$regimes)
  expect_null(comp$composite)
  expect_identical(comp$regime, sim$composite$regime)
  # the composite at t is (S[t], S[t-1], S[t-2], S[t-3]) of the base path
  lag_of <- array(as.integer(setup$composite_regimes), dim(setup$composite_regimes))
  path <- c(rev(ref$start), ref$regime)
  at <- as.integer(comp$regime)
  for (l in 1:4) {
    expect_identical(lag_of[l, at], path[(5:(n + 4)) - l + 1L], label = l)
  }
  expect_identical(lag_of[, as.integer(comp$start$regime)], ref$start)
  expect_error(ms_simulate(b$model, 5, x = rep(1, 5), composite = NA),
               "`composite` must be TRUE or FALSE")
})

test_that("a model without base regimes simulates in its own regimes", {
  m <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), B = list(0, 2), R = 1,
                names = c("low", "high"))
  sim <- ms_simulate(m, 20, x = rep(1, 20), seed = 3)
  expect_identical(levels(sim$regime), c("low", "high"))
  expect_null(sim$composite)
  expect_identical(ms_simulate(m, 20, x = rep(1, 20), seed = 3,
                               composite = TRUE)[c("y", "regime")],
                   sim[c("y", "regime")])
})

test_that("the filter's and the gradient's warnings name the base regime and its composite", {
  set.seed(2)
  y <- c(stats::rnorm(30), 40, stats::rnorm(10))
  setup <- ms_ar(y, order = 2, k = 2, switching = "variance",
                 names = c("calm", "wild"))
  theta <- setup$start
  nt <- length(theta)
  outlier <- replace(theta, c(nt - 1L, nt), log(c(0.25, 100)))
  stuck <- replace(theta, 1L, -Inf)   # calm never leaves: p[wild, calm] = 0
  cases <- list(
    list(theta = outlier, scaled = FALSE, gradient = FALSE,
         warn = "the filtered probability of regime calm (composite calm/calm) underflowed to exactly 0 at time point 29"),
    list(theta = stuck, scaled = FALSE, gradient = FALSE,
         warn = "the predicted probability of regime wild (composite wild/calm) is exactly 0 at time point 1"),
    list(theta = outlier, scaled = TRUE, gradient = TRUE,
         warn = "regime calm (composite calm/calm) has probability exactly 0 after time point 30"))
  for (cs in cases) {
    b <- setup$build(cs$theta)
    run <- if (cs$gradient) {
      function() ms_loglik(b$model, setup$y, setup$x, b$init, scaled = cs$scaled,
                           gradient = TRUE)
    } else function() ms_filter(b$model, setup$y, setup$x, b$init, scaled = cs$scaled)
    expect_warning(run(), cs$warn, fixed = TRUE)
  }
  # a base regime behind a single regime of the model is named alone
  m <- ms_model(p = matrix(0.5, 2, 2), B = list(0, 10), R = 0.01,
                names = c("low", "high"))
  m$base <- factor(c("down", "up"))
  expect_warning(ms_filter(m, c(0, 0, 0), rep(1, 3), scaled = FALSE),
                 "probability of regime up underflowed", fixed = TRUE)
})
