# ms_loglik's common call, checked and run by one compiled entry, and the
# form for models whose regime fixes the state (fixed_state = TRUE).

# The value of the full R path: the data and start as R shapes them, the
# likelihood entry.
full_path <- function(model, y, x = NULL, init = NULL, burn = 0, scaled = FALSE) {
  data <- dravon:::loglik_data(model, y, x, "ms_loglik")
  start <- dravon:::loglik_start(dravon:::resolve_init(init, model, "ms_loglik"))
  start$burn <- as.integer(burn)
  .Call(dravon:::C_dravon_loglik, data$dims, dravon:::model_arrays(model), start,
        data$yt, data$xt, list(scaled = scaled, filtered = FALSE, exact = TRUE))
}

compiled_call <- function(model, y, x = NULL, init = NULL, burn = 0, scaled = FALSE,
                          fixed_state = FALSE, filtered = FALSE, gradient = FALSE,
                          exact = TRUE) {
  .Call(dravon:::C_dravon_loglik_user, model, y, x, burn, init,
        list(scaled, filtered, gradient, exact, fixed_state))
}

# ms_loglik without its compiled entry: R's full path, shapes and messages
# included.
r_path <- ms_loglik
body(r_path) <- body(ms_loglik)[-2L]

entry_cases <- function() {
  set.seed(27)
  nt <- 60
  y1 <- rnorm(nt)
  p2 <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  p3 <- matrix(c(0.8, 0.1, 0.1, 0.2, 0.7, 0.1, 0.1, 0.2, 0.7), 3)
  ar <- ms_ar(cumsum(rnorm(nt)) / 4, order = 2, switching = c("mean", "variance"))
  b <- ar$build(start_values(ar))
  state3 <- ms_model(p3, H = list(matrix(c(0.5, 0.1, 0, 0.3), 2), diag(0.2, 2), diag(0.7, 2)),
                     K = diag(2), W = matrix(c(1, 0.5), 1), R = list(1, 2, 0.5))
  y_gaps <- y1
  y_gaps[c(4, 9)] <- c(NA, NaN)
  tvtp <- array(p2, c(2, 2, nt))
  tvtp[, , 7] <- matrix(c(0.5, 0.5, 0.4, 0.6), 2)
  x2 <- cbind(1, rnorm(nt))
  state_gk <- ms_model(p3, H = list(matrix(c(0.5, 0, 0, 0.3), 2), diag(0.2, 2), diag(c(-0.6, 0.8))),
                       K = list(matrix(c(1, 0.3, 0.3, 2), 2), diag(2), diag(c(0.5, 2))),
                       G = matrix(c(1, 0.2, 0, 1), 2), c = list(c(0.1, 0.2), c(0, 1), c(-1, 0)),
                       W = matrix(c(1, 0.5), 1), R = list(1, 2, 0.5))
  list(
    # no state, one input (fedfunds' shape)
    regression = list(model = ms_model(p2, B = list(-1, 1), R = 2), y = y1, x = rep(1, nt)),
    # an autoregression as ms_ar builds it, its ts and its start
    ar = list(model = b$model, y = ar$y, x = ar$x, init = b$init),
    # three regimes (the ergodic start by least squares), gaps, burn-in
    gaps = list(model = state3, y = y_gaps, burn = 5),
    # two inputs, given probabilities, a shared state and a diagonal covariance
    inputs = list(model = ms_model(p2, H = 0.5, K = 1, W = 1, B = list(matrix(c(1, 2), 1), matrix(c(0, -1), 1)),
                                   R = 1),
                  y = y1, x = x2,
                  init = ms_init(prob = c(0.3, 0.7), state = 0.5, cov = matrix(2))),
    shared_cov = list(model = state3, y = ts(y1, start = 1990, frequency = 4),
                      init = ms_init(state = c(1, -1), cov = diag(c(3, 0)))),
    # a transition matrix per time point, a plain list as the start, scaled
    tvtp = list(model = ms_model(tvtp, H = 0.3, K = 1, W = 1, R = list(1, 3)), y = y1,
                init = list(prob = c(0.5, 0.5), state = matrix(c(1, 2), 1),
                            cov = array(0, c(1, 1, 2))),
                scaled = TRUE),
    # two series, one with gaps
    series2 = list(model = ms_model(p2, H = diag(0.5, 2), K = diag(2), W = diag(2),
                                    R = list(diag(2), diag(c(2, 3)))),
                   y = cbind(a = y_gaps, b = rev(y1)), init = ms_init(cov = diag(2))),
    # time-varying H
    varying = list(model = ms_model(p2, H = array(rep(c(0.2, 0.6), each = 2 * nt) *
                                                    rep(seq_len(nt) / nt, each = 2), c(1, 1, 2, nt)),
                                    K = 1, W = 1, R = 1),
                   y = y1, init = ms_init(cov = 0)),
    # stationary starts: H not symmetric (an autoregression's companion) ...
    stationary_ar = list(model = b$model, y = ar$y, x = ar$x, init = ms_init(stationary = TRUE)),
    # ... with G, K and c, on a short series; H symmetric in one regime,
    # and both H's norms above 1 (their eigenvalues decide)
    stationary = list(model = ms_model(p2, H = list(matrix(c(0.5, 0.6, 0.6, 0.1), 2),
                                                    matrix(c(0.9, 0.3, 0.2, -0.5), 2)),
                                       K = list(diag(2), matrix(c(1, 0.3, 0.3, 2), 2)),
                                       G = matrix(c(1, 0.2, 0, 1), 2), c = list(c(1, 0), c(0, -1)),
                                       W = matrix(c(1, 0.5), 1), R = list(1, 2)),
                      y = y1[1:4], init = ms_init(stationary = TRUE)),
    # H's norms below 1
    stationary_norms = list(model = state_gk, y = y1[1:4], init = ms_init(stationary = TRUE)),
    # a diffuse first element (the second solved alone), given probabilities
    # and kappa
    stationary_diffuse = list(model = state_gk, y = y1[1:4],
                              init = ms_init(prob = c(0.2, 0.3, 0.5), stationary = TRUE,
                                             diffuse = 1, kappa = 10)),
    # a state equation shared by the regimes (one solve serves them all)
    stationary_shared = list(model = ms_model(p3, H = matrix(c(0.5, 0.2, 0.1, 0.3), 2),
                                              K = matrix(c(1, 0.3, 0.3, 2), 2),
                                              c = list(c(1, 0), c(1, 0), c(0, 2)),
                                              W = matrix(c(1, 0.5), 1), R = list(1, 2, 0.5)),
                             y = y1[1:4], init = ms_init(stationary = TRUE)),
    # a random walk found diffuse, a stationary block beside it
    stationary_walk = list(model = ms_model(p2, H = list(diag(c(0.5, 1)), matrix(c(0.3, 0.2, 0, 1), 2)),
                                            K = diag(2), W = matrix(1, 1, 2), R = 1),
                           y = y1[1:4], init = ms_init(stationary = TRUE)),
    # covariances that are not diagonal, shared, by regime in a list and in
    # an array; states in a list with integers; integer probabilities
    cov_shared = list(model = state3, y = y1[1:4], init = ms_init(cov = matrix(c(2, 0.5, 0.5, 1), 2))),
    # positive semi-definite but singular: decided by R's eigenvalues
    cov_singular = list(model = state3, y = y1[1:4], init = ms_init(cov = matrix(1, 2, 2))),
    cov_list = list(model = state3, y = y1[1:4],
                    init = list(state = list(1:2, c(0, 1), c(3, -4)),
                                cov = list(diag(2), matrix(c(2, 0.5, 0.5, 1), 2),
                                           matrix(c(1, -0.9, -0.9, 1), 2)))),
    cov_array = list(model = state3, y = y1[1:4],
                     init = ms_init(prob = c(0L, 1L, 0L), state = array(1:6, c(2, 1, 3)),
                                    cov = array(c(diag(2), 2, 0.5, 0.5, 1, diag(3, 2)), c(2, 2, 3)))))
}

test_that("the compiled common call gives the bits of the full path", {
  for (nme in names(cases <- entry_cases())) {
    a <- cases[[nme]]
    args <- list(model = a$model, y = a$y, x = a$x, init = a$init,
                 burn = if (is.null(a$burn)) 0 else a$burn,
                 scaled = isTRUE(a$scaled))
    ref <- do.call(full_path, args)
    expect_true(is.finite(ref), label = nme)
    # the compiled entry takes it (no hand-over to R) ...
    expect_identical(do.call(compiled_call, args), ref, label = nme)
    # ... and it is what ms_loglik returns
    expect_identical(do.call(ms_loglik, args), ref, label = nme)
  }
})

test_that("the compiled entry hands to R what R reports or shapes", {
  a <- entry_cases()$gaps
  m <- a$model
  explosive <- replace(m, "H", list(m$H * 3))
  bad <- list(
    altered_dims = list(model = replace(m, "dims", list(m$dims[1:3]))),
    short_H = list(model = replace(m, "H", list(m$H[1:5]))),
    integer_regimes = list(model = replace(m, "regimes", list(1:3))),
    infinite_y = list(y = c(a$y[-1], Inf)),
    y_matrix = list(y = cbind(a$y)),
    y_mts = list(model = entry_cases()$series2$model, y = ts(cbind(a$y, a$y))),
    burn = list(burn = length(a$y) + 1),
    prob_sum = list(init = ms_init(prob = c(0.5, 0.4, 0.2))),
    prob_range = list(init = ms_init(prob = c(1.5, -0.5, 0))),
    # a diffuse element that drives a stationary one
    stationary_driven = list(init = ms_init(stationary = TRUE, diffuse = 1)),
    explosive = list(model = explosive, init = ms_init(stationary = TRUE)),
    # stable, but I - H so near singular that solve() stops
    ill_conditioned = list(model = replace(m, "H", list(array(c(0.5, 0, 1e17, 0.5), c(2, 2, 3)))),
                           init = ms_init(stationary = TRUE)),
    asymmetric = list(init = ms_init(cov = matrix(c(1, 0.5, 0, 1), 2))),
    indefinite = list(init = ms_init(cov = matrix(c(1, 2, 2, 1), 2))),
    cov_regimes = list(init = ms_init(cov = list(diag(2), diag(2)))),
    unknown = list(init = list(prob = c(1, 0, 0), covariance = diag(2))),
    stray_x = list(x = rep(1, length(a$y))),
    # base regimes that R refuses or takes by a partial name, a ts() that
    # rounds its frequency
    base_unused = list(model = replace(m, "base", list(factor(c(1, 1, 1), levels = 1:2))),
                       filtered = TRUE),
    base_partial = list(model = replace(m, "baseline", list(factor(c(1, 1, 2)))),
                        filtered = TRUE),
    ts_rounded = list(y = structure(a$y, tsp = c(1, 1 + 59 / (4 + 1e-7), 4 + 1e-7),
                                    class = "ts"), filtered = TRUE),
    # R refuses these pairs of flags
    gradient_filtered = list(gradient = TRUE, filtered = TRUE),
    gradient_inexact = list(gradient = TRUE, exact = FALSE))
  for (nme in names(bad)) {
    args <- modifyList(list(model = m, y = a$y), bad[[nme]])
    expect_null(do.call(compiled_call, args), label = nme)
  }
  # and R's messages stay as they were
  expect_error(ms_loglik(m, a$y, init = ms_init(prob = c(0.5, 0.4, 0.2))),
               "`init\\$prob` must sum to 1", class = "dravon_argument_error")
  expect_error(ms_loglik(m, a$y, burn = length(a$y) + 1), "`burn` must be a whole number",
               class = "dravon_argument_error")
  expect_error(ms_loglik(replace(m, "H", list(array(c(0.5, 0, 1e17, 0.5), c(2, 2, 3)))), a$y,
                         init = ms_init(stationary = TRUE)), "computationally singular")
  expect_error(ms_loglik(explosive, a$y, init = ms_init(stationary = TRUE)),
               "`model` has no stationary start: H of regime 1", class = "dravon_argument_error")
  expect_error(ms_loglik(m, a$y, init = ms_init(cov = matrix(c(1, 2, 2, 1), 2))),
               "`init\\$cov` must be a positive semi-definite", class = "dravon_argument_error")
  expect_error(ms_loglik(replace(m, "H", list(m$H[1:5])), a$y), "H must have 12 elements")
})

test_that("the compiled call gives the gradient and filtered probabilities R's path gives", {
  expect_identical(body(r_path)[[2L]], quote(fun <- "ms_loglik"))
  cases <- entry_cases()
  base <- cases$gaps$model
  base$base <- factor(c("low", "high", "low"), levels = c("low", "high"))
  one <- ms_model(matrix(1), H = 0.5, K = 1, W = 1, R = 1)
  extra <- list(
    # y's time stamps, with base regimes and without, one regime (a ts of
    # one column)
    ts_base = list(model = base, y = ts(cases$gaps$y, start = c(2001, 3), frequency = 12),
                   burn = 5),
    base = list(model = base, y = cases$gaps$y),
    ts_one = list(model = one, y = ts(cases$gaps$y, start = 1990.5, frequency = 365.25)))
  for (nme in names(cases <- c(cases, extra))) {
    a <- cases[[nme]]
    args <- list(model = a$model, y = a$y, x = a$x, init = a$init,
                 burn = if (is.null(a$burn)) 0 else a$burn, scaled = isTRUE(a$scaled))
    for (flag in c("gradient", "filtered")) {
      args[[flag]] <- TRUE
      fast <- do.call(compiled_call, args)
      expect_false(is.null(fast), label = paste(nme, flag))
      expect_identical(fast, do.call(r_path, args), label = paste(nme, flag))
      expect_identical(do.call(ms_loglik, args), fast, label = paste(nme, flag))
      args[[flag]] <- NULL
    }
  }
  # what R refuses, R's messages on both paths
  a <- cases$gaps
  bad <- list(
    init_cov = list(init = ms_init(cov = matrix(c(1, 2, 2, 1), 2))),
    init_state = list(init = ms_init(state = 1:3)),
    short_y = list(model = cases$series2$model, y = 1:5 + 0.5),
    short_H = list(model = replace(a$model, "H", list(a$model$H[1:5]))))
  flagged <- list(
    base = list(model = replace(a$model, "base", list(factor(1:2))), filtered = TRUE),
    filtered = list(gradient = TRUE, filtered = TRUE),
    exact = list(gradient = TRUE, exact = FALSE))
  for (nme in names(bad)) {
    flagged[[paste(nme, "gradient")]] <- c(bad[[nme]], gradient = TRUE)
    flagged[[paste(nme, "filtered")]] <- c(bad[[nme]], filtered = TRUE)
  }
  message_of <- function(f, args) tryCatch(do.call(f, args), error = conditionMessage)
  for (nme in names(flagged)) {
    args <- modifyList(list(model = a$model, y = a$y), flagged[[nme]])
    msg <- message_of(ms_loglik, args)
    expect_type(msg, "character")
    expect_identical(msg, message_of(r_path, args), label = nme)
  }
})

test_that("the compiled call gives the filtered probabilities R gives", {
  a <- entry_cases()$gaps
  fast <- compiled_call(a$model, a$y, burn = 5, filtered = TRUE)
  expect_identical(ms_loglik(a$model, a$y, burn = 5, filtered = TRUE), fast)
  # R's path, for a ts
  r <- ms_loglik(a$model, ts(a$y), burn = 5, filtered = TRUE)
  expect_identical(fast$loglik, r$loglik)
  expect_identical(fast$filtered, matrix(r$filtered, ncol = 3, dimnames = list(NULL, a$model$regimes)))
})

# Hamilton's filter for an autoregression with switching mean and variance
# written from its equations: composites (S[t], ..., S[t-q+1]), the first q
# observations given, the start at pi[S[1]] prod p[S[l+1], S[l]].
hamilton_oracle <- function(y, p, mu, phi, s2, burn = 0) {
  k <- nrow(p); q <- length(phi); nc <- k^q
  S <- sapply(seq_len(nc) - 1L, function(c) (c %/% k^(seq_len(q) - 1L)) %% k + 1L)
  S <- matrix(S, q)
  pi <- Re(eigen(p)$vectors[, 1]); pi <- pi / sum(pi)
  pr <- apply(S, 2L, function(s) {
    v <- pi[s[q]]
    for (l in seq_len(q - 1L)) v <- v * p[s[l], s[l + 1L]]
    v
  })
  ll <- 0
  for (t in (q + 1):length(y)) {
    joint <- matrix(0, nc, nc)
    for (i in seq_len(nc)) for (s in seq_len(k)) {
      now <- c(s, S[-q, i])  # the composite of t from S[t] = s and i's lags
      j <- which(colSums(S == now) == q)
      lags <- c(S[, i])      # S[t-1], ..., S[t-q]
      m <- mu[s] + sum(phi * (y[t - seq_len(q)] - mu[lags]))
      joint[j, i] <- p[s, S[1, i]] * pr[i] * dnorm(y[t], m, sqrt(s2[s]))
    }
    f <- sum(joint)
    if (t - q > burn) ll <- ll + log(f)
    pr <- rowSums(joint) / f
  }
  ll
}

test_that("fixed_state agrees with the default and with Hamilton's filter", {
  y <- as.numeric(rgnp)
  p <- matrix(c(0.754673, 0.245327, 0.095915, 0.904085), 2)
  mu <- c(-0.358811, 1.163516)
  phi <- c(0.013486, -0.057521, -0.246983, -0.212923)
  s2 <- c(0.59, 0.81)
  s <- ms_ar(rgnp, order = 4, switching = c("mean", "variance"))
  theta <- c(dravon:::eta_from_transition(p), mu, phi, log(s2))
  b <- s$build(theta)
  for (burn in c(0, 7)) {
    fixed <- ms_loglik(b$model, s$y, s$x, b$init, burn = burn, fixed_state = TRUE)
    expect_identical(compiled_call(b$model, s$y, s$x, b$init, burn = burn, fixed_state = TRUE),
                     fixed)
    expect_equal(fixed, ms_loglik(b$model, s$y, s$x, b$init, burn = burn), tolerance = 1e-12)
    expect_equal(fixed, hamilton_oracle(y, p, mu, phi, s2, burn), tolerance = 1e-10)
  }
  # covariates in the transition probabilities: p per time point
  set.seed(5)
  z <- cbind(1, rnorm(80))
  w <- cumsum(rnorm(80)) / 3
  tv <- ms_ar(w, order = 2, k = 3, tvtp = z)
  bt <- tv$build(start_values(tv))
  expect_equal(ms_loglik(bt$model, tv$y, tv$x, bt$init, fixed_state = TRUE),
               ms_loglik(bt$model, tv$y, tv$x, bt$init), tolerance = 1e-12)
})

test_that("fixed_state refuses a model whose regime does not fix its state", {
  e <- entry_cases()
  expect_error(ms_loglik(e$gaps$model, e$gaps$y, fixed_state = TRUE),
               "`fixed_state` needs a model whose regime fixes its state.*; its W is not \\(1, 0, ..., 0\\)",
               class = "dravon_argument_error")
  expect_error(ms_loglik(e$inputs$model, e$inputs$y, e$inputs$x, fixed_state = TRUE),
               "its R is not 0", class = "dravon_argument_error")
  a <- e$ar
  init <- a$init
  init$state[1, 1] <- init$state[1, 1] + 1
  expect_error(ms_loglik(a$model, a$y, a$x, init, fixed_state = TRUE),
               "different lagged states \\(at time point 1\\)", class = "dravon_argument_error")
  expect_error(ms_loglik(a$model, a$y, a$x, a$init, fixed_state = TRUE, filtered = TRUE),
               "`fixed_state` cannot be TRUE together with `filtered`",
               class = "dravon_argument_error")
  expect_error(ms_loglik(a$model, a$y, a$x, a$init, fixed_state = NA),
               "`fixed_state` must be TRUE or FALSE", class = "dravon_argument_error")
})
