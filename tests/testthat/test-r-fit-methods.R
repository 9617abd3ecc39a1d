# Results in the user's terms and the methods of a fit.

fed <- ms_fit(ms_regression(fedfunds, names = c("low", "high")))

test_that("parameters are named by the regimes in coef, vcov, confint and summary", {
  nat <- c("p[low->low]", "p[low->high]", "p[high->low]", "p[high->high]",
           "(Intercept)[low]", "(Intercept)[high]", "sigma")
  theta <- c("eta[low->high]", "eta[high->low]", "(Intercept)[low]",
             "(Intercept)[high]", "log_sigma2")
  expect_identical(names(coef(fed)), theta)
  expect_identical(names(coef(fed, natural = TRUE)), nat)
  expect_identical(dimnames(vcov(fed, natural = TRUE)), list(nat, nat))
  expect_identical(rownames(confint(fed)), nat)
  expect_identical(rownames(summary(fed)$natural), nat)
  # the move from low to high is the reported p[low->high] (Stata: 1 - 0.9820939)
  expect_equal(coef(fed, natural = TRUE)[["p[low->high]"]], 1 - 0.9820939, tolerance = 1e-3)
  expect_identical(coef(fed, natural = TRUE)[["p[low->high]"]], fed$model$p[2, 1])
  # without names, the regimes' numbers
  ar <- ms_fit(ms_ar(fedfunds, order = 1, switching = c("mean", "variance")))
  expect_identical(names(coef(ar, natural = TRUE)),
                   c("p[1->1]", "p[1->2]", "p[2->1]", "p[2->2]", "mu[1]", "mu[2]",
                     "ar1", "sigma[1]", "sigma[2]"))
  expect_identical(names(coef(ar))[1:2], c("eta[1->2]", "eta[2->1]"))
})

test_that("summary leads with the natural scale, confint is on it by default", {
  out <- capture.output(print(summary(fed)))
  expect_match(out[4], "Parameters \\(standard errors by the delta method, 95% intervals\\)")
  expect_false(any(grepl("transformed scale", out)))
  expect_true(any(grepl("transformed scale", capture.output(print(summary(fed, transformed = TRUE))))))
  ci <- confint(fed, level = 0.9)
  est <- coef(fed, natural = TRUE)
  se <- fed$natural$se
  expect_equal(ci[, 1], est - qnorm(0.95) * se, tolerance = 1e-14)
  expect_equal(ci[, 2], est + qnorm(0.95) * se, tolerance = 1e-14)
  expect_identical(colnames(ci), c("5 %", "95 %"))
  expect_identical(rownames(confint(fed, natural = FALSE)), names(coef(fed)))
  expect_identical(confint(fed, "sigma"), confint(fed)["sigma", , drop = FALSE])
  expect_error(confint(fed, "mu"), "`parm` must name parameters of the fit")
  expect_error(confint(fed, level = 95), "`level` must be a single number between 0 and 1")
})

test_that("fitted values, residuals and the fit's filter speak of the user's series and call", {
  f <- fitted(fed)
  r <- residuals(fed)
  expect_identical(colnames(f), "fedfunds")
  expect_identical(colnames(r), "fedfunds")
  expect_equal(as.vector(f + r), as.vector(fedfunds), tolerance = 1e-14)
  expect_identical(tsp(f), tsp(fedfunds))
  flt <- ms_filter(fed)
  expect_output(print(flt), "Call: ms_filter\\(fed\\)")
  expect_identical(attr(logLik(flt), "df"), 5L)
  fixed <- ms_filter(fed$model, fedfunds, fed$x)
  expect_identical(attr(logLik(fixed), "df"), 0L)
  expect_output(print(logLik(fixed)), "df=0")
  expect_equal(AIC(fed), -2 * fed$loglik + 2 * 5)
  expect_equal(BIC(fed), -2 * fed$loglik + log(226) * 5)
})

test_that("as.data.frame and augment give the time, the series, fits and probabilities", {
  d <- as.data.frame(fed)
  expect_identical(names(d), c("time", "fedfunds", "fitted", "residual", "smoothed_low",
                               "smoothed_high", "filtered_low", "filtered_high"))
  expect_equal(d$time, as.vector(time(fedfunds)))
  expect_equal(d$fitted, as.vector(fitted(fed)))
  expect_equal(d$smoothed_low + d$smoothed_high, rep(1, 226), tolerance = 1e-12)
  expect_equal(d$smoothed_low, as.vector(ms_smooth(fed)$smoothed[, "low"]))
  skip_if_not_installed("generics")
  a <- generics::augment(fed)
  expect_identical(names(a)[3:5], c(".fitted", ".resid", ".smoothed_low"))
  expect_identical(a$.fitted, d$fitted)
})

test_that("simulate draws from the fitted model, reproducibly from the seed", {
  s <- simulate(fed, nsim = 3, seed = 11)
  expect_identical(dim(s), c(226L, 3L))
  expect_identical(names(s), paste0("sim_", 1:3))
  expect_identical(simulate(fed, nsim = 3, seed = 11), s)
  expect_identical(levels(attr(s, "regime")$sim_1), c("low", "high"))
  # the first series is ms_simulate's from the same seed
  one <- ms_simulate(fed$model, 226, fed$x, seed = 11)
  expect_identical(s$sim_1, as.vector(one$y))
  expect_identical(attr(s, "regime")$sim_1, one$regime)
  ar <- ms_fit(ms_ar(fedfunds, order = 2))
  sa <- simulate(ar, seed = 1)
  expect_identical(nrow(sa), 224L)
  expect_true(all(is.finite(sa$sim_1)))
  expect_error(simulate(fed, nsim = 0), "`nsim`")
})

test_that("tidy and glance give the natural-scale table and the fit's summary", {
  skip_if_not_installed("generics")
  tt <- generics::tidy(fed, conf.int = TRUE)
  expect_identical(tt$term, names(coef(fed, natural = TRUE)))
  expect_identical(tt$estimate, unname(coef(fed, natural = TRUE)))
  expect_identical(unname(as.matrix(tt[c("conf.low", "conf.high")])), unname(confint(fed)))
  expect_identical(generics::tidy(fed, natural = FALSE)$term, names(coef(fed)))
  g <- generics::glance(fed)
  expect_identical(g$AIC, AIC(fed))
  expect_identical(g$df, 5L)
  expect_true(g$converged)
})

test_that("unknown arguments are errors naming them", {
  f <- ms_filter(fed)
  cases <- list(
    list(quote(predict(fed, n.ahaed = 8)), "`n.ahaed` is not an argument of predict.ms_fit\\(\\).*did you mean `n.ahead`"),
    list(quote(predict(f, n.ahaed = 8)), "`n.ahaed` is not an argument of predict.ms_filter\\(\\)"),
    list(quote(ms_smooth(f, filterd = FALSE)), "ms_smooth\\(\\): `filterd` is not an argument"),
    list(quote(ms_smooth(fed, foo = 1)), "ms_smooth\\(\\): `foo` is not an argument"),
    list(quote(fitted(fed, type = "x")), "`type` is not an argument of fitted.ms_fit"),
    list(quote(summary(fed, transfomred = TRUE)), "did you mean `transformed`"),
    list(quote(ms_fit(ms_regression(fedfunds), strats = 3)), "`strats` is not an argument here.*did you mean `starts`"),
    list(quote(ms_fit(fed$y, fed$build, fed$coefficients, x = fed$x, strats = 3)),
         "ms_fit\\(\\): `strats` is neither an option of the search .* nor an argument of `build`.*did you mean `starts`"),
    list(quote(ms_setup(fed$y, fed$build, fed$coefficients, x = fed$x, scale = 2)),
         "ms_setup\\(\\): `scale` is not an argument of `build`"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  # arguments of build itself still reach it
  b <- function(theta, shift) fed$build(theta - shift)
  expect_equal(ms_loglik(ms_setup(fed$y, b, fed$coefficients, x = fed$x, shift = 0)$build(fed$coefficients, 0),
                         fed$y, fed$x), fed$loglik, tolerance = 1e-10)
})
