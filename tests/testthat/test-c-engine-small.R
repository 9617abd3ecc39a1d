# The likelihood-only filter's own time points for state-free models (no
# state, or one that stays exactly zero): per time point one density factor
# per regime, per pair only the weight. The log-likelihood and the filtered
# probabilities must be the full filter's bit for bit, and where the full
# recursion leaves the zero state (a NaN, a density sum of 0, a regime of
# probability 0) the general time point takes over.

# A switching regression in the filter's raw form: ne = 1 and a state that
# is zero (c, H, K, W zero, a zero start), B of every regime random.
state_free_model <- function(nt, nm, ny, nx, seed, zero_p = NULL) {
  m <- random_model(nt, nm, 1, ny, nx, seed = seed, na = TRUE)
  m$c[] <- 0; m$H[] <- 0; m$K[] <- 0; m$W[] <- 0
  m$auc[seq_len(nm)] <- 0
  m$Puc[seq_len(nm)] <- 0
  if (!is.null(zero_p)) {
    P <- matrix(m$p, nm)
    P[zero_p] <- 0
    m$p <- as.double(sweep(P, 2, colSums(P), "/"))
  }
  m
}

# The full .Call filter (kfilter_timeloop's arithmetic, scaled optional),
# whose p may have one matrix per time point.
full_filter <- function(m, scaled) {
  out <- .Call(dravon:::C_dravon_filter, as.integer(c(m$nt, m$nm, m$ne, m$ny, m$nx)),
               lapply(m[c("c", "H", "B", "K", "G", "R", "W", "p")], as.double),
               list(pr = m$pr[seq_len(m$nm)], auc = m$auc[seq_len(m$nm)],
                    Puc = m$Puc[seq_len(m$nm)]),
               as.double(m$y), as.double(m$x), list(scaled = scaled, trace = 0L))
  list(loglik = out$loglik, filtered = t(matrix(out$pr, m$nm)[, -1, drop = FALSE]))
}

expect_lean_is_full <- function(m, label, scaled_only = FALSE) {
  for (scaled in if (scaled_only) TRUE else c(FALSE, TRUE)) {
    lab <- sprintf("%s, scaled = %s", label, scaled)
    lean <- lean_loglik(m, scaled = scaled)
    full <- if (scaled || length(m$p) > m$nm^2) full_filter(m, scaled)
            else run_kfilter(m)
    expect_identical(lean$loglik, full$loglik, label = lab)
    want <- if (is.null(full$filtered)) t(matrix(full$pr, m$nm)[, -1, drop = FALSE])
            else full$filtered
    expect_identical(lean$filtered, want, label = lab)
  }
}

test_that("state-free time points give the full filter's bits", {
  # NA time points in every case; zeros in p as in a composite form
  cases <- list(
    list(nm = 2, ny = 1, nx = 1),
    list(nm = 3, ny = 1, nx = 0),
    list(nm = 3, ny = 2, nx = 3, zero_p = cbind(c(1, 3, 2), c(2, 1, 3))),
    list(nm = 4, ny = 1, nx = 2, zero_p = cbind(c(1, 2, 3, 4), c(2, 3, 4, 1))))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    m <- state_free_model(25, cs$nm, cs$ny, cs$nx, seed = 40 + k, zero_p = cs$zero_p)
    expect_lean_is_full(m, sprintf("case %d", k))
  }
})

test_that("the general time point takes over where the state leaves zero", {
  base <- state_free_model(20, 3, 1, 1, seed = 9)
  edits <- list(
    # the start is not zero: general time points until the state is zero
    "non-zero start" = function(m) { m$Puc[1] <- 2; m$auc[2] <- 1; m },
    # a NaN observation (not NA): NaN innovations, au NaN from there on
    "NaN observation" = function(m) { m$y[7] <- NaN; m },
    # an observation far out: every density underflows, jm = 0
    "underflow" = function(m) { m$y[5] <- 1e5; m },
    # a singular R: |F| = 0 and infinite densities
    "singular R" = function(m) { m$R[2] <- 0; m },
    # a transition matrix per time point, with zeros that move
    "p per time point" = function(m) {
      P <- array(m$p, c(3, 3, m$nt))
      P[1, 2, seq(1, m$nt, 3)] <- 0; P[3, 1, seq(2, m$nt, 4)] <- 0
      m$p <- as.double(sweep(P, c(2, 3), apply(P, c(2, 3), sum), "/")); m })
  for (nm in names(edits)) {
    m <- edits[[nm]](base)
    expect_lean_is_full(m, nm)
  }
  # a regime that cannot be entered and starts at probability 0: the
  # unscaled full filter turns 0/0 into NaN, the scaled one and the lean
  # one (which skips the regime's pairs) keep it at the zero state
  m <- base
  P <- matrix(m$p, 3); P[3, ] <- 0
  P[, 1:2] <- sweep(P[, 1:2], 2, colSums(P[, 1:2]), "/")
  m$p <- as.double(P); m$pr[1:3] <- c(0.3, 0.7, 0)
  expect_lean_is_full(m, "unreachable regime", scaled_only = TRUE)
  expect_equal(lean_loglik(m)$loglik, full_filter(m, TRUE)$loglik, tolerance = 1e-12)
})

test_that("ms_regression's models take the state-free path and keep their bits", {
  data(fedfunds, package = "dravon", envir = environment())
  s <- ms_regression(fedfunds, k = 3, switching = c("mean", "variance"))
  model <- s$build(s$start)
  for (scaled in c(FALSE, TRUE)) {
    ll <- ms_loglik(model, s$y, s$x, scaled = scaled, filtered = TRUE)
    f <- ms_filter(model, s$y, s$x, scaled = scaled)
    expect_identical(ll$loglik, f$loglik)
    expect_identical(unclass(ll$filtered), unclass(f$filtered), ignore_attr = TRUE)
  }
})

test_that("ms_loglik's one-pass data path reads the data as the full checks do", {
  set.seed(2)
  nt <- 40
  y <- rnorm(nt); y[c(4, 11)] <- c(NA, NaN)
  X <- cbind(1, rnorm(nt))
  one <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), B = list(0.5, -0.5), R = 1)
  two <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2),
                  B = list(matrix(c(0.5, 1), 1), matrix(c(-0.5, 0.2), 1)), R = 1)
  cases <- list(
    list(model = one, y = y, x = rep(1, nt)),
    list(model = one, y = ts(y, start = 1990, frequency = 4), x = rep(1, nt)),
    list(model = one, y = y, x = matrix(1, nt, 1)),
    list(model = two, y = y, x = X))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    # the data given as a data frame and a one-column matrix take the full checks
    slow <- ms_loglik(cs$model, matrix(cs$y), as.data.frame(cs$x))
    expect_identical(ms_loglik(cs$model, cs$y, cs$x), slow, label = sprintf("case %d", k))
    expect_identical(ms_filter(cs$model, cs$y, cs$x, scaled = FALSE)$loglik, slow)
  }
  bad <- list(list(y = replace(y, 7, Inf), x = rep(1, nt), arg = "y"),
              list(y = replace(y, 7, -Inf), x = rep(1, nt), arg = "y"),
              list(y = y, x = replace(rep(1, nt), 3, NA), arg = "x"),
              list(y = y, x = replace(rep(1, nt), 3, Inf), arg = "x"),
              list(y = y, x = rep(1, nt - 1), arg = "x"))
  for (b in bad) {
    msg <- sub("ms_filter", "ms_loglik",
               tryCatch(ms_filter(one, b$y, b$x), error = conditionMessage))
    expect_error(ms_loglik(one, b$y, b$x), msg, fixed = TRUE)
  }
})

test_that("the unrolled pair step of small models gives the oracle's bits", {
  # one observed variable, states of one and two elements; NA and NaN
  # observations, an F that is not positive (R < 0: |F| = 0, F^-1 = 0)
  cases <- expand.grid(ne = 1:2, nm = c(1, 3), nx = c(0, 2), edit = c("none", "nan", "negative R"),
                       stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    m <- random_model(12, cs$nm, cs$ne, 1, cs$nx, seed = 200 + k, na = TRUE)
    if (cs$edit == "nan") m$y[6] <- NaN
    if (cs$edit == "negative R") { m$R[1] <- -50; m$H[] <- 0; m$G[] <- 0 }
    label <- sprintf("ne=%d nm=%d nx=%d %s: ", cs$ne, cs$nm, cs$nx, cs$edit)
    full <- run_kfilter(m)
    expect_filter_matches(full, oracle_kfilter(m), label)
    expect_identical(lean_loglik(m)$loglik, full$loglik, label = label)
  }
})

test_that("ms_loglik's usual starting values are those ms_filter resolves", {
  set.seed(4)
  y <- rnorm(30)
  lvl <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), H = diag(2), W = matrix(c(1, 0.5), 1),
                  K = list(diag(c(0.5, 0.1)), diag(c(1, 0.2))), R = 1)
  inits <- list(NULL, ms_init(prob = c(0.3, 0.7)),
                ms_init(state = matrix(c(1, 2, -1, 0), 2)),
                ms_init(prob = c(0.5, 0.5), state = matrix(c(1, 2, -1, 0), 2),
                        cov = matrix(0, 2, 2)),
                ms_init(cov = diag(2)), list(prob = c(0.4, 0.6)))
  for (k in seq_along(inits)) {
    want <- ms_filter(lvl, y, init = inits[[k]], scaled = FALSE)$loglik
    expect_identical(ms_loglik(lvl, y, init = inits[[k]]), want, label = sprintf("init %d", k))
  }
  bad <- list(ms_init(prob = c(0.3, 0.6)), ms_init(prob = c(0.3, 0.3, 0.4)),
              ms_init(state = matrix(1, 2, 3)))
  for (b in bad) {
    msg <- sub("ms_filter", "ms_loglik",
               tryCatch(ms_filter(lvl, y, init = b), error = conditionMessage))
    expect_error(ms_loglik(lvl, y, init = b), msg, fixed = TRUE)
  }
})
