# The likelihood-only filter skips pairs of zero transition probability,
# shares covariances across regimes with equal H, G K G', W and R, and takes
# a shortcut for a state that stays zero; both filters drop the terms of
# H Puc H' that have a zero factor of a finite sparse H. Each must leave the
# log-likelihood and the filtered probabilities bit for bit as the full
# filter gives them (lean_loglik and random_model: test-loglik.R and
# helper-oracle.R).

lean_matches_full <- function(m, label) {
  full <- run_kfilter(m)
  lean <- lean_loglik(m)
  expect_identical(lean$loglik, full$loglik, label = label)
  pr <- matrix(full$pr, m$nm)[, -1, drop = FALSE]
  expect_identical(lean$filtered, t(pr), label = label)
  invisible(full)
}

# Regime j's H, K, G, W and R made those of regime `from[j]`.
share_regimes <- function(m, from) {
  ne <- m$ne; ny <- m$ny
  slice <- function(x, n, j) x[(j - 1) * n + seq_len(n)]
  for (nm in c("H", "K", "G")) {
    m[[nm]] <- unlist(lapply(from, function(j) slice(m[[nm]], ne * ne, j)))
  }
  m$W <- unlist(lapply(from, function(j) slice(m$W, ny * ne, j)))
  m$R <- unlist(lapply(from, function(j) slice(m$R, ny * ny, j)))
  m
}

test_that("pairs of zero transition probability are skipped without changing a bit", {
  # columns of p with zeros, as in a composite autoregression; NA time points
  cases <- list(list(nm = 3, zeros = cbind(c(1, 3), c(2, 1))),
                list(nm = 4, zeros = cbind(c(1, 2, 3, 4, 2), c(2, 3, 4, 1, 1))))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    for (na in c(FALSE, TRUE)) {
      m <- random_model(7, cs$nm, 2, 2, 1, seed = 70 + k, na = na)
      P <- matrix(m$p, cs$nm)
      P[cs$zeros] <- 0
      m$p <- as.double(sweep(P, 2, colSums(P), "/"))
      lean_matches_full(m, sprintf("case %d, na = %s", k, na))
    }
  }
})

test_that("Hamilton's AR(4) composite model keeps its bits with 32 of 256 pairs", {
  set.seed(11)
  y <- as.numeric(arima.sim(list(ar = 0.3), 80)) + rep(c(1, -0.5), each = 20, length.out = 80)
  s <- ms_ar(y, order = 4, k = 2)
  b <- s$build(s$start)
  expect_equal(sum(b$model$p != 0), 32)
  ll <- ms_loglik(b$model, s$y, s$x, b$init, filtered = TRUE)
  f <- ms_filter(b$model, s$y, s$x, b$init, scaled = FALSE)
  expect_identical(ll$loglik, f$loglik)
  expect_identical(unclass(ll$filtered), unclass(f$filtered), ignore_attr = TRUE)
})

test_that("a regime that can never be entered gives the reduced model's likelihood", {
  # regime 3 has a zero row and column in p and starts at probability 0: the
  # full filter forms 0/0 for its collapse and turns NaN, the lean one skips
  # its pairs and equals the filter of the two-regime model bit for bit
  m <- random_model(6, 3, 2, 1, 1, seed = 5)
  P <- matrix(m$p, 3)
  P[3, ] <- 0; P[, 3] <- c(0.5, 0.5, 0)
  P[, 1:2] <- sweep(P[, 1:2], 2, colSums(P[, 1:2]), "/")
  m$p <- as.double(P)
  m$pr[1:3] <- c(0.4, 0.6, 0)
  expect_true(is.nan(run_kfilter(m)$loglik))
  two <- random_model(6, 2, 2, 1, 1, seed = 5)
  keep <- function(x, n) x[seq_len(2 * n)]
  for (nm in c("H", "K", "G")) two[[nm]] <- keep(m[[nm]], 4)
  two$c <- keep(m$c, 2); two$B <- keep(m$B, 1); two$R <- keep(m$R, 1)
  two$W <- keep(m$W, 2); two$y <- m$y; two$x <- m$x
  two$p <- as.double(P[1:2, 1:2])
  two$pr[1:2] <- c(0.4, 0.6)
  two$auc[1:4] <- m$auc[1:4]
  two$Puc[1:8] <- m$Puc[1:8]
  lean <- lean_loglik(m)
  full_two <- run_kfilter(two)
  expect_true(is.finite(lean$loglik))
  expect_identical(lean$loglik, full_two$loglik)
  expect_identical(lean$filtered[, 1:2], t(matrix(full_two$pr, 2)[, -1]))
})

test_that("regimes with equal covariances share them without changing a bit", {
  # sources: each regime's H, K, G, W and R those of the regime named
  sources <- list(c(1, 1), c(1, 2, 1), c(1, 1, 2, 2), c(1, 2, 1, 2))
  for (k in seq_along(sources)) {
    from <- sources[[k]]
    for (na in c(FALSE, TRUE)) {
      m <- share_regimes(random_model(6, length(from), 3, 2, 1, seed = 80 + k, na = na), from)
      label <- sprintf("sources %s, na = %s", paste(from, collapse = ""), na)
      full <- lean_matches_full(m, label)
      # the full filter shares too, at every untraced time point
      expect_filter_matches(full, oracle_kfilter(m), paste0(label, ": "))
    }
  }
  # sharing and zero pairs together, the source pair itself of probability 0
  m <- share_regimes(random_model(6, 3, 2, 1, 1, seed = 9), c(1, 1, 1))
  P <- matrix(m$p, 3); P[1, 2] <- 0; P[2, 3] <- 0
  m$p <- as.double(sweep(P, 2, colSums(P), "/"))
  lean_matches_full(m, "shared and sparse")
})

test_that("H Puc H' from H's pattern equals the oracle, with Inf and NaN taking the full loops", {
  # a block-companion H (two AR(2) blocks) and a diagonal one; the last
  # cases put an overflowing, an infinite and a NaN value in, which the
  # pattern may not drop
  companion <- function(phi) {
    H <- matrix(0, 4, 4)
    H[1, 1:2] <- phi[1:2]; H[2, 1] <- 1
    H[3, 3:4] <- phi[3:4]; H[4, 3] <- 1
    H
  }
  cases <- list(
    list(H = list(companion(c(0.5, 0.2, -0.3, 0.1)), companion(c(0.1, 0, 0.4, 0.2)))),
    list(H = list(diag(c(0.5, 0.9, 0, -0.2)), companion(c(0.3, 0.1, 0.2, 0.1)))),
    list(H = list(companion(c(1e300, 0.2, -0.3, 0.1)), diag(0.5, 4)), puc = 1e10),
    list(H = list(companion(c(Inf, 0.2, -0.3, 0.1)), diag(0.5, 4))),
    list(H = list(companion(c(0.5, 0.2, -0.3, 0.1)), diag(0.5, 4)), puc = NaN))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    m <- random_model(4, 2, 4, 2, 1, seed = 90 + k)
    m$H <- unlist(cs$H)
    if (!is.null(cs$puc)) m$Puc[1] <- cs$puc
    full <- run_kfilter(m)
    expect_filter_matches(full, oracle_kfilter(m), sprintf("case %d: ", k))
    lean <- lean_loglik(m)
    expect_identical(lean$loglik, full$loglik, label = sprintf("case %d", k))
  }
})

test_that("a state-free model takes the shortcut without changing a bit", {
  # ms_regression's form: ne = 1, c = 0, H = 0, K = 0, W = 0; NA and NaN
  # observations (a NaN innovation makes au NaN, which ends the shortcut);
  # a singular R, whose |F| = 0 makes the likelihood non-finite
  set.seed(3)
  nt <- 30
  y <- rnorm(nt); y[5] <- NA; y[9] <- NaN
  x <- rbind(1, rnorm(nt))
  base <- list(nt = nt, nm = 2, ne = 1, ny = 1, nx = 2, c = c(0, 0), H = c(0, 0),
               K = c(0, 0), G = c(1, 1), W = c(0, 0), B = c(1, 0.5, -1, 0.2),
               p = c(0.9, 0.1, 0.3, 0.7), y = y, x = as.double(x),
               pr = c(0.5, 0.5, double(2 * nt)), auc = double(2 * (nt + 1)),
               Puc = double(2 * (nt + 1)))
  for (R in list(c(1, 4), c(1, 0))) {
    m <- c(base, list(R = R), filter_output_arrays(nt, 2, 1, 1))
    m$y[9] <- if (R[2] == 0) 0.3 else NaN
    label <- sprintf("R = %s", paste(R, collapse = ", "))
    full <- lean_matches_full(m, label)
    expect_filter_matches(full, oracle_kfilter(m), paste0(label, ": "))
  }
  # the fedfunds regression through ms_loglik and ms_filter
  data(fedfunds, package = "dravon", envir = environment())
  model <- ms_model(p = matrix(c(0.98, 0.02, 0.05, 0.95), 2), B = list(3.7, 9.6),
                    R = list(4, 9))
  one <- rep(1, length(fedfunds))
  ll <- ms_loglik(model, fedfunds, one, filtered = TRUE)
  f <- ms_filter(model, fedfunds, one, scaled = FALSE)
  expect_identical(ll$loglik, f$loglik)
  expect_identical(unclass(ll$filtered), unclass(f$filtered), ignore_attr = TRUE)
})
