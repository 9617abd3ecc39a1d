# The smoother of switching autoregressions against two independent oracles:
# every regime path of a short series enumerated in plain R, and the same
# model written with ms_model() in k^(order+1) composites (a switching
# regression on the lags, whose densities do not depend on the pair).

# Base-regime parameters: p[to, from], mu, phi (order x k), sigma2 (k).
ar_cases <- list(
  ar4_mean = list(p = matrix(c(0.75, 0.25, 0.1, 0.9), 2), mu = c(-0.4, 1.2),
                  phi = matrix(c(0.1, -0.05, -0.25, -0.2), 4, 2),
                  sigma2 = c(0.6, 0.6), switching = "mean"),
  ar1_ar = list(p = matrix(c(0.8, 0.2, 0.3, 0.7), 2), mu = c(0.5, -0.5),
                phi = matrix(c(0.9, -0.6), 1, 2), sigma2 = c(0.5, 0.5),
                switching = c("mean", "ar")),
  ar2_ar_variance = list(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), mu = c(1, -1),
                         phi = matrix(c(0.5, 0.3, -0.4, 0.2), 2, 2),
                         sigma2 = c(0.3, 1.5),
                         switching = c("mean", "ar", "variance"))
)

ar_series <- function(case, n, seed) {
  set.seed(seed)
  q <- nrow(case$phi)
  s <- integer(n); s[1] <- 1L
  for (t in 2:n) s[t] <- sample(2L, 1L, prob = case$p[, s[t - 1L]])
  z <- double(n)
  for (t in seq_len(n)) {
    lag <- if (t > q) sum(case$phi[, s[t]] * z[t - seq_len(q)]) else 0
    z[t] <- lag + rnorm(1, sd = sqrt(case$sigma2[s[t]]))
  }
  case$mu[s] + z
}

# theta of ms_ar(y, order, 2, switching) at the case's parameters.
ar_theta <- function(case) {
  sw <- case$switching
  p <- case$p
  c(log(p[2, 1] / p[1, 1]), log(p[1, 2] / p[2, 2]),
    if ("mean" %in% sw) case$mu else case$mu[1],
    if ("ar" %in% sw) as.vector(case$phi) else case$phi[, 1],
    log(if ("variance" %in% sw) case$sigma2 else case$sigma2[1]))
}

# Predicted, filtered and smoothed P(S[t] = b) for t = order+1 .. n by
# enumerating every path S[1..n]: the first `order` values start from the
# ergodic distribution of the oldest and move by p; each later y[t] has
# the density of the autoregression given the path.
brute_force <- function(case, y) {
  q <- nrow(case$phi)
  n <- length(y)
  p <- case$p
  paths <- as.matrix(expand.grid(rep(list(1:2), n)))
  pi <- c(p[1, 2], p[2, 1]) / (p[1, 2] + p[2, 1])
  logw <- matrix(0, nrow(paths), n)     # log weight of each path up to t
  lw <- log(pi[paths[, 1]])
  for (t in seq_len(q - 1L) + 1L) lw <- lw + log(p[cbind(paths[, t], paths[, t - 1])])
  logw[, q] <- lw
  step <- matrix(0, nrow(paths), n)     # log p of the move into t
  for (t in (q + 1):n) {
    s <- paths[, t]
    step[, t] <- log(p[cbind(s, paths[, t - 1])])
    m <- case$mu[s]
    for (l in seq_len(q)) {
      m <- m + case$phi[cbind(l, s)] * (y[t - l] - case$mu[paths[, t - l]])
    }
    dens <- dnorm(y[t], m, sqrt(case$sigma2[s]), log = TRUE)
    logw[, t] <- logw[, t - 1] + step[, t] + dens
  }
  prob <- function(lw, s) {
    w <- exp(lw - max(lw))
    c(sum(w[s == 1]), sum(w[s == 2])) / sum(w)
  }
  ts <- (q + 1):n
  list(
    predicted = t(sapply(ts, function(t) prob(logw[, t - 1] + step[, t], paths[, t]))),
    filtered = t(sapply(ts, function(t) prob(logw[, t], paths[, t]))),
    smoothed = t(sapply(ts, function(t) prob(logw[, n], paths[, t])))
  )
}

# The case as a switching regression of y[t] on (1, y[t-1], ..., y[t-q])
# in the composites (S[t], ..., S[t-q]), started at their ergodic
# probabilities, filtered over y[q+1 .. n].
expanded_filter <- function(case, y) {
  q <- nrow(case$phi)
  n <- length(y)
  nc <- 2^(q + 1)
  S <- sapply(seq_len(nc) - 1L, function(c) (c %/% 2^(0:q)) %% 2 + 1L)
  P <- matrix(0, nc, nc)
  for (i in seq_len(nc)) for (j in seq_len(nc)) {
    if (all(S[-1, j] == S[-(q + 1), i])) P[j, i] <- case$p[S[1, j], S[1, i]]
  }
  B <- lapply(seq_len(nc), function(c) {
    s <- S[, c]
    phi <- case$phi[, s[1]]
    matrix(c(case$mu[s[1]] - sum(phi * case$mu[s[-1]]), phi), 1)
  })
  pi <- c(case$p[1, 2], case$p[2, 1]) / (case$p[1, 2] + case$p[2, 1])
  prob <- pi[S[q + 1, ]]
  for (l in seq_len(q)) prob <- prob * case$p[cbind(S[l, ], S[l + 1, ])]
  model <- ms_model(p = P, B = B, R = as.list(case$sigma2[S[1, ]]))
  # the documented field: the base regime of each composite
  model$base <- factor(c("1", "2")[S[1, ]])
  X <- cbind(1, sapply(seq_len(q), function(l) y[(q + 1 - l):(n - l)]))
  ms_filter(model, y[-seq_len(q)], X, ms_init(prob = prob))
}

ar_filter <- function(case, y) {
  setup <- ms_ar(y, order = nrow(case$phi), k = 2, switching = case$switching)
  built <- setup$build(ar_theta(case))
  ms_filter(built$model, setup$y, setup$x, built$init)
}

test_that("the pair step gives the exact smoothed probabilities of switching autoregressions; Kim's does not", {
  for (name in names(ar_cases)) {
    case <- ar_cases[[name]]
    y <- ar_series(case, nrow(case$phi) + 12L, seed = 11)
    exact <- brute_force(case, y)
    f <- ar_filter(case, y)
    got <- list(predicted = f$predicted, filtered = f$filtered,
                smoothed = ms_smooth(f)$smoothed)
    for (what in names(exact)) {
      expect_equal(unname(got[[what]]), exact[[what]], tolerance = 1e-10,
                   label = paste(name, what))
    }
    kim <- ms_smooth(f, method = "kim")$smoothed
    expect_gt(max(abs(kim - exact$smoothed)), 1e-3)
  }
})

test_that("the pair step agrees with Kim's smoother of the model in k^(order+1) composites", {
  for (name in names(ar_cases)) {
    case <- ar_cases[[name]]
    y <- ar_series(case, 120L, seed = 5)
    ar <- ar_filter(case, y)
    ex <- expanded_filter(case, y)
    expect_equal(ar$loglik, ex$loglik, tolerance = 1e-12)
    for (what in c("filtered", "predicted")) {
      expect_equal(ar[[what]], ex[[what]], tolerance = 1e-10,
                   label = paste(name, what))
    }
    kim <- ms_smooth(ex)
    expect_equal(ms_smooth(ar)$smoothed, kim$smoothed, tolerance = 1e-10,
                 label = name)
    # in the expanded form the densities do not depend on the pair: the two
    # steps are the same up to rounding
    expect_equal(ms_smooth(ex, method = "pair")$smoothed, kim$smoothed,
                 tolerance = 1e-12)
  }
})

# The backward probability step as a plain scalar loop over every pair, in
# the compiled order (sums from 0.0, ascending), without skipping any pair.
probability_loop <- function(f, pair) {
  raw <- f$raw
  nm <- dim(raw$tpr)[1]; nt <- dim(raw$tpr)[3]
  prob <- matrix(0, nm, nt + 1)
  joint <- array(0, c(nm, nm, nt))
  prob[, nt + 1] <- raw$pr[, nt + 1]
  weight <- function(j, k, t) if (pair) raw$utpr[j, k, t] else raw$tpr[k, j, t]
  for (t in nt:1) {
    for (k in 1:nm) {
      s <- 0
      for (j in 1:nm) s <- s + weight(j, k, t)
      r <- if (s == 0) 0 else prob[k, t + 1] / s
      for (j in 1:nm) joint[j, k, t] <- weight(j, k, t) * r
    }
    for (j in 1:nm) {
      s <- 0
      for (k in 1:nm) s <- s + joint[j, k, t]
      prob[j, t] <- s
    }
  }
  list(prob = prob, joint = joint)
}

test_that("skipping the pairs of transition probability 0 leaves the smoothed probabilities bit for bit", {
  case <- ar_cases$ar2_ar_variance
  y <- ar_series(case, 60L, seed = 2)
  f <- ar_filter(case, y)
  expect_true(any(f$model$p == 0))
  for (pair in c(FALSE, TRUE)) {
    s <- ms_smooth(f, method = if (pair) "pair" else "kim")
    loop <- probability_loop(f, pair)
    expect_identical(unname(s$raw$prob), loop$prob)
    expect_identical(unname(s$raw$joint), loop$joint)
  }
})

test_that("ms_smooth takes the model's step unless told, and checks `method`", {
  case <- ar_cases$ar1_ar
  f <- ar_filter(case, ar_series(case, 40L, seed = 3))
  expect_identical(ms_smooth(f)$smoothed, ms_smooth(f, method = "pair")$smoothed)
  f$model$pair_dependent <- FALSE
  expect_identical(ms_smooth(f)$smoothed, ms_smooth(f, method = "kim")$smoothed)
  expect_error(ms_smooth(f, method = "exact"), "`method` must be NULL")
  expect_error(ms_smooth(f, methd = "kim"), "`methd` is not an argument")
})

test_that("the smoother says which step it used", {
  f <- ar_filter(ar_cases$ar1_ar, ar_series(ar_cases$ar1_ar, 30L, seed = 4))
  expect_identical(ms_smooth(f)$method, "pair")
  expect_output(print(ms_smooth(f)), "exact pair step")
  expect_output(print(ms_smooth(f, method = "kim")), "^Kim smoother")
})
