# Default likelihoods that break down, fits that claim more than they found,
# reports that leak internals, as a careful user meets them.

# A plain-R oracle for a model without a state: the log-likelihood of
# regime means mu and a common variance s2, each term by log-sum-exp.
mean_switch_loglik <- function(y, p, mu, s2, prob) {
  L <- 0
  for (t in seq_along(y)) {
    pred <- as.vector(p %*% prob)
    ld <- log(pred) + stats::dnorm(y[t], mu, sqrt(s2), log = TRUE)
    top <- max(ld)
    L <- L + top + log(sum(exp(ld - top)))
    prob <- exp(ld - top) / sum(exp(ld - top))
  }
  L
}

test_that("ms_loglik's default gives the finite value where the exact path breaks down", {
  y <- c(0.3, -1.1, 0.8, 2.0, -0.4, 0.1, 1.3, -0.9)
  x <- rep(1, length(y))
  p <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  absorbing <- matrix(c(1, 0, 0.2, 0.8), 2)
  cases <- list(
    far_regime = list(p = p, mu = c(0, 40), y = y),
    absorbing = list(p = absorbing, mu = c(0, 1), y = y),
    tails = list(p = p, mu = c(0, 1), y = y + 1e5))
  for (nme in names(cases)) {
    cs <- cases[[nme]]
    m <- ms_model(p = cs$p, B = as.list(cs$mu), R = 1)
    want <- mean_switch_loglik(cs$y, cs$p, cs$mu, 1, ms_ergodic(m))
    expect_no_warning(got <- ms_loglik(m, cs$y, x))
    expect_equal(got, want, tolerance = 1e-10, info = nme)
    expect_identical(got, ms_filter(m, cs$y, x)$loglik, info = nme)
    expect_identical(ms_loglik(m, cs$y, x, filtered = TRUE)$loglik, got, info = nme)
  }
  # where the exact path holds, its own bits
  m <- ms_model(p = p, B = list(0, 1), R = 1)
  expect_identical(ms_loglik(m, y, x), ms_filter(m, y, x, scaled = FALSE)$loglik)

  # no finite value: -Inf or NaN, with the filter's reason
  expect_warning(ll <- ms_loglik(m, c(1e200, 1), x[1:2]),
                 "ms_loglik\\(\\): the likelihood is exactly 0 at time point 1")
  expect_identical(ll, -Inf)
  bad <- m
  bad$R[] <- -1
  expect_warning(ll <- ms_loglik(bad, y, x),
                 "ms_loglik\\(\\): the innovation covariance F .* is not positive definite")
  expect_true(is.nan(ll))
})

hostile_build <- function(theta) {
  ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), B = list(theta[[1]], theta[[2]]),
           R = exp(theta[[3]]))
}

test_that("fits that could only claim success are refused, naming what is wrong", {
  set.seed(11)
  y <- c(rnorm(30), rnorm(30, 3))
  x <- rep(1, 60)
  start <- c(mu1 = 0, mu2 = 3, log_s2 = 0)
  sums <- function(a, b) function(theta) {
    m <- hostile_build(theta)
    m$p[, 1] <- c(a, 1 - a + (b - 1))
    m
  }
  s <- ms_setup(y, hostile_build, start, x = x)
  cases <- list(
    all_missing = list(quote(ms_fit(rep(NA_real_, 20), hostile_build, start, x = x[1:20])),
                       "`y` must have at least one complete observation to fit; all 20 time points are missing"),
    p_sums = list(quote(ms_fit(y, sums(0.9, 1.1), start, x = x)),
                  "`build` fails at `start`: `build` returns a transition matrix p whose columns do not sum to 1: its column sums are 1.1, 1$"),
    p_sums_close = list(quote(ms_fit(y, sums(0.9, 1 + 1e-7), start, x = x)),
                        "column sums are 1.0000001, 1$"),
    maxit_negative = list(quote(ms_fit(s, optim = list(maxit = -1))),
                          "`control` must have `maxit` a whole number of at least 0; got the number -1"),
    maxit_nelder = list(quote(ms_fit(s, method = "Nelder-Mead", optim = list(maxit = 0))),
                        "`maxit` a whole number of at least 1 with Nelder-Mead"),
    bounds_crossed = list(quote(ms_fit(s, method = "L-BFGS-B", lower = 1, upper = -1)),
                          "`lower` must not exceed `upper`; lower bound 1 is 1, above its upper bound -1"),
    control_name = list(quote(ms_fit(s, optim = list(maxiter = 5))),
                        "`control` must hold optim\\(\\) controls by name .*; got `maxiter`"),
    control_report = list(quote(ms_fit(s, method = "L-BFGS-B", optim = list(REPORT = 0))),
                          "`control` must have `REPORT` a whole number of at least 1"),
    control_fnscale = list(quote(ms_fit(s, optim = list(fnscale = NA))),
                           "`control` must have `fnscale` a single positive number"),
    control_parscale = list(quote(ms_fit(s, optim = list(parscale = c(1, 2)))),
                            "`control` must have `parscale` one value or 3 values \\(one per parameter\\); got 2"),
    natural_fails = list(quote(ms_fit(s, natural = function(theta) stop("no such parameter"))),
                         "`natural` fails at `start`: no such parameter"),
    natural_type = list(quote(ms_fit(s, natural = function(theta) "sigma")),
                        "`natural` fails at `start`: it must return a numeric vector"),
    duplicate_names = list(quote(ms_fit(s, start = c(mu = 0, mu = 3, log_s2 = 0))),
                           "`start` must have one name per parameter; \"mu\" is given 2 times"),
    seed_range = list(quote(ms_fit(s, starts = 2, seed = 1e10)),
                      "`seed` must be NULL or a single number within \\+-2147483647"),
    every_start_fails = list(quote(ms_fit(s, starts = matrix(c(0, 3, 800), 1))),
                             "no start reached a finite log-likelihood: .* \\(last: "))
  for (nme in names(cases)) {
    expect_error(eval(cases[[nme]][[1]]), cases[[nme]][[2]], info = nme)
  }
  # among many series, the missing one is an error, not a fit
  expect_warning(many <- ms_fit_many(list(y, rep(NA_real_, 60)), hostile_build, start,
                                     x = x, hessian = FALSE), "1 of 2 fits failed \\(series 2\\)")
  expect_false(inherits(many[[1]], "error"))
  expect_match(conditionMessage(many[[2]]), "at least one complete observation")
})

test_that("a fit reports what it found: bounds, stuck starts, evaluations, unbounded maxima", {
  set.seed(11)
  y <- c(rnorm(30), rnorm(30, 3))
  s <- ms_setup(y, hostile_build, c(mu1 = 0, mu2 = 3, log_s2 = 0), x = rep(1, 60))
  free <- ms_fit(s, method = "L-BFGS-B")
  expect_output(print(free), sprintf("converged by L-BFGS-B, %d likelihood evaluations \\(%d with the gradient\\)",
                                     free$evaluations + free$gradients, free$gradients))
  expect_gt(free$gradients, 0L)

  # an estimate held on its bound has no standard error; the others are
  # those of the fit with it fixed there
  expect_warning(held <- ms_fit(s, method = "L-BFGS-B", upper = c(Inf, 2, Inf)),
                 "estimates on a bound of the search, without standard errors .*: mu2 = 2")
  expect_identical(coef(held)[["mu2"]], 2)
  expect_true(is.na(held$se[["mu2"]]))
  fixed <- ms_fit(ms_setup(y, function(th) hostile_build(c(th[[1]], 2, th[[2]])),
                           c(mu1 = 0, log_s2 = 0), x = rep(1, 60)))
  expect_equal(held$se[c("mu1", "log_s2")], fixed$se, tolerance = 1e-4)

  # a start where every value is the penalty found nothing to compare
  stuck <- function(theta) if (theta[[1]] > 50) stop("out of the model") else hostile_build(theta)
  pts <- rbind(c(0, 3, 0), c(0.1, 2.9, 0.1), c(60, 3, 0))
  expect_no_warning(f <- ms_fit(ms_setup(y, stuck, c(mu1 = 0, mu2 = 3, log_s2 = 0), x = rep(1, 60)),
                                starts = pts))
  expect_identical(is.na(f$starts$loglik), c(FALSE, FALSE, TRUE))

  # a variance collapsing onto a series of two values: no maximum
  two <- rep(c(0, 1), 20)
  w <- capture_warnings(
    u <- ms_fit(ms_regression(two, k = 2, switching = c("mean", "variance")), starts = 1))
  expect_match(w, "the likelihood is unbounded, so this is no maximum: the variance R\\[1, 1\\] of regime",
               all = FALSE)
  expect_output(print(u), "NOT a maximum \\(an unbounded likelihood\\)")
  # a constant series: the screen's weighted least squares fails, the
  # search goes on from the setup's start
  w <- capture_warnings(ms_fit(ms_regression(rep(1, 40), k = 2, switching = "variance")))
  expect_match(w, "the likelihood is unbounded", all = FALSE)
  expect_false(generics::glance(u)$converged)
})

test_that("costs stay in proportion: starts are bounded, ms_ar's time-varying p has a sparse Jacobian", {
  expect_error(ms_control(starts = 1e9),
               "`starts` must be at most 100000 .*; got 1,000,000,000",
               class = "dravon_argument_error")
  expect_error(ms_fit(ms_regression(fedfunds, k = 2), starts = 1e9), "at most 100000",
               class = "dravon_argument_error")

  # three regimes of order 2: 9 composites, 27 of a slice's 81 moves
  # allowed; only they are stored (the dense Jacobian has 81 rows a slice)
  set.seed(8)
  z <- cbind(1, rnorm(40))
  s <- ms_ar(cumsum(rnorm(40)) / 4, order = 2, k = 3, tvtp = z)
  theta <- start_values(s)
  J <- dravon:::model_jacobian(s, theta)
  nf <- 40 - 2
  expect_lte(sum(lengths(unclass(J$p))), 27 * nf * (length(theta) + 1))
  built <- dravon:::built_model(s, theta)
  g <- dravon:::setup_gradient(s, theta, built,
    dravon:::gradient_evaluator(built$model, s$y, s$x, TRUE))$gradient
  num <- dravon:::jacobian(function(th) {
    b <- dravon:::built_model(s, th)
    ms_loglik(b$model, s$y, s$x, b$init, scaled = TRUE)
  }, theta)
  expect_equal(unname(g), unname(drop(num)), tolerance = 1e-6)
})

test_that("observations on a scale near the smallest double keep a finite likelihood", {
  y <- c(0.1, -0.3, 0.2, 0.05, -0.1)
  p <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
  x <- rep(1, 5)
  cases <- list(R_tiny = list(y = 3 + y * 1e-155, mu = c(3, 3 + 1e-155), R = 1e-310),
                y_tiny = list(y = y * 1e-155, mu = c(0, 1e-155), R = 4e-310),
                y_huge = list(y = y * 1e150, mu = c(0, 1e150), R = 1e300))
  for (nme in names(cases)) {
    cs <- cases[[nme]]
    m <- ms_model(p = p, B = as.list(cs$mu), R = cs$R)
    want <- mean_switch_loglik(cs$y, p, cs$mu, cs$R, ms_ergodic(m))
    expect_true(is.finite(want), info = nme)
    for (scaled in c(FALSE, TRUE)) {
      expect_no_warning(got <- ms_loglik(m, cs$y, x, scaled = scaled))
      expect_equal(got, want, tolerance = 1e-12, info = nme)
    }
    expect_equal(ms_loglik(m, cs$y, x, filtered = TRUE)$loglik, want, tolerance = 1e-12)
    expect_no_warning(f <- ms_filter(m, cs$y, x))
    expect_equal(f$loglik, want, tolerance = 1e-12, info = nme)
    # the innovations in the user's units
    expect_equal(f$raw$v[1, 2, 2, ], cs$y - cs$mu[2], tolerance = 1e-12, info = nme)
    expect_equal(f$raw$F[1, 1, 1, 1, ], rep(cs$R, 5), tolerance = 1e-12, info = nme)
  }
  # a fit's evaluator in tiny units: the likelihood moved by the units' log
  set.seed(4)
  u <- c(rnorm(30), rnorm(30, 3))
  s1 <- ms_regression(u, k = 2)
  s2 <- ms_regression(u * 1e-155, k = 2)
  theta <- s1$start
  tiny <- theta * c(1, 1, 1e-155, 1e-155, 1) + c(0, 0, 0, 0, 2 * log(1e-155))
  m2 <- s2$build(tiny)
  ll2 <- dravon:::loglik_evaluator(m2, u * 1e-155, s2$x, scaled = TRUE)(m2)
  expect_equal(ll2, ms_loglik(s1$build(theta), u, s1$x) - 60 * log(1e-155),
               tolerance = 1e-12)
  expect_true(is.finite(ms_fit(s2, hessian = FALSE)$loglik))
})

test_that("the Hessian's steps follow each parameter's scale", {
  # a covariate of the transition probabilities in units a million times
  # larger: the same maximum, its coefficients' standard errors a million
  # times smaller
  set.seed(21)
  n <- 200
  z <- rnorm(n)
  s <- numeric(n); s[1] <- 1
  for (t in 2:n) s[t] <- if (runif(1) < plogis(1.5 + 0.8 * z[t])) s[t - 1] else 3 - s[t - 1]
  y <- ifelse(s == 1, 0, 2) + rnorm(n, sd = 0.7)
  a <- ms_fit(ms_regression(y, k = 2, tvtp = cbind(1, z)))
  b <- ms_fit(ms_regression(y, k = 2, tvtp = cbind(1, z * 1e6)))
  expect_equal(b$loglik, a$loglik, tolerance = 1e-9)
  units <- ifelse(grepl(":z", names(a$se)), 1e6, 1)
  expect_equal(unname(b$se * units), unname(a$se), tolerance = 1e-4)
})

test_that("the help of the raw routines says they cannot be checked and names the checked entries", {
  rd <- tools::Rd_db("dravon")
  text <- function(page) {
    paste(utils::capture.output(tools::Rd2txt(rd[[page]], options = list(underline_titles = FALSE))),
          collapse = " ")
  }
  for (page in c("dravon-package.Rd", "ms_filter.Rd")) {
    words <- gsub("\\s+", " ", text(page))
    expect_match(words, "carr(y|ies) no (array )?lengths", info = page)
    expect_match(words, "ms_loglik", info = page)
  }
})
