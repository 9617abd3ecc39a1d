# What a fit tells a new user: how its regimes are numbered, messages that
# point to the right call, intervals of probabilities, fits on too little
# data, starts that never ran, and tables that stay readable.

test_that("print and summary say how a builder numbers the regimes that `names` label", {
  s <- ms_regression(fedfunds, names = c("before", "after"))
  fit <- ms_fit(s)
  rule <- "Regimes before, after: numbered by their starting means, lowest first \\(the order `names` follows\\)"
  expect_output(print(s), rule)
  expect_output(print(fit), rule)
  expect_output(print(summary(fit)), rule)
  v <- ms_regression(fedfunds, switching = "variance")
  expect_output(print(v), "Regimes 1, 2: numbered by their starting variances")
  expect_output(print(ms_ar(rgnp, names = c("down", "up"))), "Regimes down, up: numbered by their starting means")
})

test_that("messages point to the call the user needs", {
  s <- ms_regression(fedfunds)
  p <- matrix(c(0.5, 0.5000003, 0.3, 0.6999994), 2)
  cases <- list(
    list(quote(ms_fit(s, k = 3)),
         "ms_fit(): `k` is an argument of ms_regression(), which made the setup, not of ms_fit(): give it there, as in ms_fit(ms_regression(y, k = ...))"),
    list(quote(ms_fit(Nile)),
         "ms_fit(): `build` is needed with observations alone: a function(theta) returning the model; or fit a ready-made model of the series, as in ms_fit(ms_regression(y))"),
    list(quote(ms_model(p = p, R = 1)),
         "its column sums are 1.0000003, 0.9999994. To rescale its columns: sweep(p, 2, colSums(p), \"/\")"))
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, class = "dravon_argument_error")
  }
  # a name close to a search option is still suggested
  expect_error(ms_fit(s, strats = 3), "did you mean `starts`")
})

test_that("intervals of transition probabilities stay within [0, 1]", {
  set.seed(11)
  y <- c(rnorm(60, 0), rnorm(6, 4), rnorm(60, 0))
  fit <- ms_fit(ms_regression(y))
  est <- coef(fit, natural = TRUE)
  se <- fit$natural$se
  p <- startsWith(names(est), "p[")
  z <- qnorm(0.975)
  # the normal interval of some probability leaves [0, 1]
  expect_true(any(est[p] + z * se[p] > 1 | est[p] - z * se[p] < 0))
  tab <- summary(fit)$natural
  half <- z * se[p] / (est[p] * (1 - est[p]))
  expect_equal(tab[p, "2.5 %"], plogis(qlogis(est[p]) - half), tolerance = 1e-14)
  expect_equal(tab[p, "97.5 %"], plogis(qlogis(est[p]) + half), tolerance = 1e-14)
  expect_true(all(tab[p, 3:4] >= 0 & tab[p, 3:4] <= 1))
  expect_identical(tab[!p, 3:4], confint(fit)[!p, ])
  expect_identical(confint(fit, logit = TRUE), tab[, 3:4])
  expect_output(print(summary(fit)), "the intervals of probabilities are those of their logit")
})

test_that("a fit on few observations per parameter warns", {
  set.seed(2)
  y <- rnorm(12)
  expect_warning(fit <- ms_fit(ms_regression(y, switching = c("mean", "variance"))),
                 "ms_fit(): 6 parameters on 12 observations (2 per parameter): too few",
                 fixed = TRUE)
  expect_true(any(grepl("6 parameters on 12 observations", fit$status)))
  # 4 parameters on 15 observations pass
  enough <- suppressWarnings(ms_fit(ms_regression(rnorm(15))))
  expect_false(any(grepl("parameters on", enough$status)))
})

test_that("starts that never ran are counted as such, not as disagreeing maxima", {
  set.seed(1)
  y <- rnorm(30, 0.2)
  b <- function(theta) {
    if (abs(theta[1]) > 0.6) stop("outside the range")
    ms_model(p = 1, B = theta[1], R = 1)
  }
  fit <- ms_fit(y, b, c(mu = 0), x = rep(1, 30), starts = 4, seed = 2, method = "BFGS")
  expect_identical(fit$starts$ran, c(TRUE, TRUE, FALSE, TRUE))
  expect_false(any(grepl("starts disagree", fit$status)))
  expect_output(print(fit), "best of 3 starts that ran \\(1 never ran\\)")
})

test_that("summary's table keeps each estimate in plain notation", {
  fit <- ms_fit(ms_regression(fedfunds * 1e5, names = c("low", "high")))
  out <- capture.output(print(summary(fit)))
  row <- grep("^p\\[low->low\\]", out, value = TRUE)
  expect_match(row, "^p\\[low->low\\] +0\\.98")
  expect_false(grepl("e-0", row))
})

test_that("a data frame of many fits shows the reported parameters", {
  fits <- ms_fit_many(lapply(list(a = fedfunds, b = fedfunds[1:150]), ms_regression))
  df <- as.data.frame(fits)
  expect_true(all(c("p[1->1]", "(Intercept)[2]", "sigma") %in% names(df)))
  expect_false(any(c("eta[1->2]", "log_sigma2") %in% names(df)))
  expect_identical(df$sigma, unname(c(coef(fits$a, natural = TRUE)[["sigma"]],
                                       coef(fits$b, natural = TRUE)[["sigma"]])))
  expect_true("log_sigma2" %in% names(as.data.frame(fits, natural = FALSE)))
})

test_that("a regime has one name in parameters, probabilities, forecasts and plots", {
  fit <- ms_fit(ms_regression(fedfunds))
  rg <- colnames(ms_smooth(fit)$smoothed)
  expect_identical(rg, c("1", "2"))
  expect_true(all(sprintf("(Intercept)[%s]", rg) %in% names(coef(fit, natural = TRUE))))
  expect_identical(colnames(predict(fit, 2)$prob), rg)
  expect_identical(ms_filter(fit)$regimes, rg)
})
