# The regime-switching filter kfilter_timeloop against its plain-R oracle
# (helper-oracle.R), hand-worked cases and published results.

garbage <- 12345.678

# A one-regime scalar model with one time point; `...` overrides fields.
scalar_model <- function(...) {
  m <- c(list(nt = 1L, nm = 1L, ne = 1L, ny = 1L, nx = 1L,
              c = 1, H = 0.5, B = 0, K = 1, G = 1, R = 1, W = 2, p = 1,
              y = 3, x = 0, pr = c(1, garbage), auc = c(2, garbage),
              Puc = c(1, garbage)),
         filter_output_arrays(1, 1, 1, 1))
  utils::modifyList(m, list(...))
}

test_that("worked examples give the hand-computed values", {
  r <- run_kfilter(scalar_model())
  expect_identical(r$ap, 2)
  expect_identical(r$Pp, 1.25)
  expect_identical(r$v, -1)
  expect_identical(r$F, 6)
  expect_equal(r$au, 19 / 12, tolerance = 1e-14)
  expect_equal(r$Pu, 5 / 24, tolerance = 1e-14)
  expect_equal(r$loglik, log(dnorm(-1, sd = sqrt(6))), tolerance = 1e-14)

  # two regimes, every pair with v = 0 and F = 1, all weights 0.5
  m <- c(list(nt = 1L, nm = 2L, ne = 1L, ny = 1L, nx = 0L,
              c = c(0, 0), H = c(0, 0), B = double(0), K = c(0, 0),
              G = c(0, 0), R = c(1, 1), W = c(0, 0), p = rep(0.5, 4),
              y = 0, x = double(0), pr = c(0.5, 0.5, garbage, garbage),
              auc = c(0, 0, garbage, garbage), Puc = c(0, 0, garbage, garbage)),
         filter_output_arrays(1, 2, 1, 1))
  r <- run_kfilter(m)
  expect_identical(r$v, rep(0, 4))
  expect_identical(r$F, rep(1, 4))
  expect_identical(r$tpr, rep(0.25, 4))
  expect_equal(r$loglik, -0.5 * log(2 * pi), tolerance = 1e-15)
  expect_equal(r$utpr, rep(0.25, 4), tolerance = 1e-15)
  expect_equal(r$pr[3:4], c(0.5, 0.5), tolerance = 1e-15)
})

test_that("every output is bitwise the oracle's over a table of dimensions", {
  cases <- filter_cases
  for (k in seq_len(nrow(cases))) for (na in c(FALSE, TRUE)) {
    d <- cases[k, ]
    m <- random_model(d$nt, d$nm, d$ne, d$ny, d$nx, seed = 100 + k, na = na)
    label <- sprintf("nm=%d ne=%d ny=%d nx=%d nt=%d na=%s: ",
                     d$nm, d$ne, d$ny, d$nx, d$nt, na)
    expect_filter_matches(run_kfilter(m), oracle_kfilter(m), label)
  }
})

test_that("degenerate models run and match the oracle", {
  # no state (ne = 0): F = R and v = y - B x; no bound is ever violated
  m <- random_model(4, 2, 0, 2, 1, seed = 7, na = TRUE)
  r <- run_kfilter(m)
  expect_filter_matches(r, oracle_kfilter(m), "ne=0: ")
  expect_true(is.finite(r$loglik))

  # no regime (nm = 0): every complete time point adds log(0)
  m <- c(list(nt = 2L, nm = 0L, ne = 1L, ny = 1L, nx = 0L, c = double(0),
              H = double(0), B = double(0), K = double(0), G = double(0),
              R = double(0), W = double(0), p = double(0), y = c(1, NA),
              x = double(0), pr = double(0), auc = double(0), Puc = double(0)),
         filter_output_arrays(2, 0, 1, 1))
  r <- run_kfilter(m)
  expect_identical(r$loglik, -Inf)
  expect_filter_matches(r, oracle_kfilter(m), "nm=0: ")

  # regime 1 has F = R = [1 2; 2 1], not positive definite: the inverse
  # stops at its second pivot, detF = 0 and the densities of its pairs are
  # infinite; the infinities and NaNs run on without an error
  m <- random_model(3, 2, 2, 2, 1, seed = 6)
  m$R[5:8] <- c(1, 2, 2, 1)
  m$W[5:8] <- 0
  r <- run_kfilter(m)
  expect_identical(r$jd[c(2, 4)], c(Inf, Inf))
  expect_true(is.nan(r$loglik))
  expect_identical(r[filter_outputs], oracle_kfilter(m)[filter_outputs])
})

test_that("one NA makes a time point missing; a NaN does not", {
  m <- random_model(4, 2, 2, 3, 1, seed = 11)
  t <- 2                                  # 0-based time point
  m$y[3 + 3 * t] <- NA_real_              # last row of column t only
  r <- run_kfilter(m)
  expect_filter_matches(r, oracle_kfilter(m))
  pair <- function(n) (n * t) + seq_len(n)  # slice t of an array with n per t
  expect_identical(r$v[pair(3 * 4)], rep(garbage, 12))
  expect_identical(r$jd[pair(4)], rep(garbage, 4))
  expect_false(any(r$F[pair(9 * 4)] %in% garbage))
  expect_identical(r$au[pair(2 * 4)], r$ap[pair(2 * 4)])
  expect_identical(r$Pu[pair(4 * 4)], r$Pp[pair(4 * 4)])
  tpr <- array(r$tpr, c(2, 2, 4))[, , t + 1]
  utpr <- array(r$utpr, c(2, 2, 4))[, , t + 1]
  expect_identical(utpr, t(tpr))
  P <- matrix(m$p, 2)
  prt <- matrix(r$pr, 2)[, t + 1]
  for (j in 1:2) {
    expect_identical(matrix(r$pr, 2)[j, t + 2], (0 + P[j, 1] * prt[1]) + P[j, 2] * prt[2])
  }
  # the time point adds nothing to the log-likelihood
  complete <- utils::modifyList(m, list(nt = 2L))
  complete$y <- m$y[1:6]
  expect_identical(run_kfilter(complete)$loglik,
                   run_kfilter(utils::modifyList(m, list(nt = 3L)))$loglik)

  all_na <- random_model(3, 2, 1, 2, 0, seed = 12)
  all_na$y[] <- NA_real_
  r <- run_kfilter(all_na)
  expect_identical(r$loglik, 0)
  expect_identical(r$v, all_na$v)
  expect_identical(r$jd, all_na$jd)

  nan <- random_model(4, 2, 2, 2, 1, seed = 13)
  nan$y[2 + 2 * 1] <- NaN
  r <- run_kfilter(nan)
  expect_true(is.nan(r$loglik))
  expect_false(any(r$v[8 + 1:8] %in% garbage))
  expect_true(all(is.nan(matrix(r$pr, 2)[, 3:5])))
  expect_identical(r[filter_outputs], oracle_kfilter(nan)[filter_outputs])
})

test_that("nt = 0 writes nothing but loglik = 0", {
  m <- random_model(0, 2, 2, 1, 1, seed = 21)
  # arrays longer than declared: the filter must not touch any element
  for (a in c("v", "F", "tpr", "utpr", "jd", "au", "ap", "Pu", "Pp")) {
    m[[a]] <- rep(garbage, 3)
  }
  m$pr <- c(m$pr, garbage); m$auc <- c(m$auc, garbage); m$Puc <- c(m$Puc, garbage)
  m$loglik <- 777
  r <- run_kfilter(m)
  expect_identical(r$loglik, 0)
  for (a in setdiff(filter_outputs, "loglik")) expect_identical(r[[a]], m[[a]], label = a)
})

test_that("a single regime is the Kalman filter: local level on the Nile", {
  y <- as.double(datasets::Nile)
  nt <- length(y)
  m <- c(list(nt = nt, nm = 1L, ne = 1L, ny = 1L, nx = 0L, c = 0, H = 1,
              B = double(0), K = 1469.1, G = 1, R = 15099, W = 1, p = 1, y = y,
              x = double(0), pr = c(1, rep(garbage, nt)),
              auc = c(0, rep(garbage, nt)), Puc = c(1e7, rep(garbage, nt))),
         filter_output_arrays(nt, 1, 1, 1))
  r <- run_kfilter(m)
  expect_identical(round(r$loglik, 4), -641.5856)
  expect_filter_matches(r, oracle_kfilter(m))
  # stats::KalmanLike predicts before it updates, as here, except that at
  # the first observation it takes mod$Pn as the prediction variance: so Pn
  # is the filter's first Pp, 1e7 + 1469.1. It reports the likelihood
  # concentrated over a scale, Lik = 0.5 (log(s2) + sum(log F) / n) with
  # s2 = sum(v^2 / F) / n, from which the full Gaussian log-likelihood is
  # -0.5 (n log(2 pi) + sum(log F) + sum(v^2 / F)).
  mod <- list(T = matrix(1), Z = 1, h = 15099, V = matrix(1469.1), a = 0,
              P = matrix(0), Pn = matrix(1e7 + 1469.1))
  kl <- stats::KalmanLike(y, mod, nit = 0L)
  sumlogF <- nt * (2 * kl$Lik - log(kl$s2))
  expect_equal(r$loglik, -0.5 * (nt * log(2 * pi) + sumlogF + nt * kl$s2),
               tolerance = 1e-12)
})

test_that("a two-regime switching mean reproduces the federal funds fit", {
  env <- new.env()
  data("fedfunds", "fedfunds_mswitch", package = "dravon", envir = env)
  y <- as.double(env$fedfunds)
  ms <- env$fedfunds_mswitch
  nt <- length(y)
  expect_identical(nt, 226L)
  p00 <- 0.9820939; p10 <- 0.0503587        # P(0 -> 0), P(1 -> 0)
  ergodic0 <- p10 / (p10 + 1 - p00)
  m <- c(list(nt = nt, nm = 2L, ne = 1L, ny = 1L, nx = 1L,
              c = c(0, 0), H = c(0, 0), B = c(3.70877, 9.556793), K = c(0, 0),
              G = c(0, 0), R = rep(2.107562^2, 2), W = c(0, 0),
              p = c(p00, 1 - p00, p10, 1 - p10), y = y, x = rep(1, nt),
              pr = c(ergodic0, 1 - ergodic0, rep(garbage, 2 * nt)),
              auc = c(0, 0, rep(garbage, 2 * nt)),
              Puc = c(0, 0, rep(garbage, 2 * nt))),
         filter_output_arrays(nt, 2, 1, 1))
  r <- run_kfilter(m)
  expect_equal(r$loglik, -508.63592, tolerance = 1e-5 / 508.63592)
  filtered <- matrix(r$pr, 2)[, -1]
  expect_lt(max(abs(filtered[1, ] - ms$filtered0)), 1e-6)
  expect_lt(max(abs(filtered[2, ] - ms$filtered1)), 1e-6)
  # predicted P(S_t = j | y_1..y_{t-1}) = sum over i of tpr[j, i, t]
  tpr <- array(r$tpr, c(2, 2, nt))
  expect_lt(max(abs(tpr[1, 1, ] + tpr[1, 2, ] - ms$predicted0)), 1e-6)
  expect_lt(max(abs(tpr[2, 1, ] + tpr[2, 2, ] - ms$predicted1)), 1e-6)
  expect_filter_matches(r, oracle_kfilter(m))
})

test_that("invalid dimensions are rejected before any work", {
  m <- random_model(3, 2, 2, 1, 1, seed = 31)
  bad <- list(list(ny = 0L, msg = "ny must be at least 1, got 0"),
              list(nt = -1L, msg = "nt must be at least 0, got -1"),
              list(nm = -2L, msg = "nm must be at least 0, got -2"),
              list(ne = -1L, msg = "ne must be at least 0, got -1"),
              list(nx = -3L, msg = "nx must be at least 0, got -3"))
  for (b in bad) {
    msg <- paste0("kfilter_timeloop: ", b$msg)
    mm <- utils::modifyList(m, b[names(b) != "msg"])
    # with a trace switched on, not even the input echo appears
    expect_output(expect_error(run_kfilter(mm, trace = 1L), msg, fixed = TRUE), NA)
  }
})
