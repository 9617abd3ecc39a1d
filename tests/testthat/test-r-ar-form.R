# ms_ar's fits evaluate the likelihood alone in a second form of the model:
# a switching regression on the lags over k^(order+1) composites, without
# a state. It must give the likelihood of the lagged-deviation form the
# results use, at any parameters, and the fit must not change.

gnp <- as.numeric(rgnp)

# Both forms' log-likelihoods at theta.
both_forms <- function(setup, theta, scaled) {
  b <- setup$build(theta)
  f <- dravon:::likelihood_form(setup, theta, b)
  c(lagged = ms_loglik(b$model, setup$y, setup$x, b$init, scaled = scaled),
    free = ms_loglik(f$model, f$y, f$x, f$init, scaled = scaled))
}

test_that("the form without a state gives the lagged form's log-likelihood at random parameters", {
  cases <- list(
    list(q = 1, k = 2, switching = "mean"),
    list(q = 1, k = 3, switching = "variance"),
    list(q = 2, k = 2, switching = c("mean", "ar")),
    list(q = 2, k = 3, switching = c("mean", "variance", "ar")),
    list(q = 4, k = 2, switching = "mean"),
    list(q = 4, k = 2, switching = c("variance", "ar")),
    list(q = 4, k = 3, switching = "mean"))
  set.seed(15)
  for (cs in cases) {
    setup <- ms_ar(gnp, order = cs$q, k = cs$k, switching = cs$switching)
    theta <- start_values(setup)
    for (draw in 1:2) {
      th <- theta + stats::rnorm(length(theta), sd = 0.3)
      f <- dravon:::likelihood_form(setup, th, setup$build(th))
      expect_identical(f$model$dims[["nm"]], as.integer(cs$k^(cs$q + 1)))
      expect_identical(f$model$dims[["nx"]], as.integer(cs$q + 1))
      for (scaled in c(FALSE, TRUE)) {
        ll <- both_forms(setup, th, scaled)
        expect_true(is.finite(ll[["lagged"]]))
        expect_equal(ll[["free"]], ll[["lagged"]], tolerance = 1e-12,
                     info = sprintf("order %d, k %d, %s, scaled %s", cs$q, cs$k,
                                    paste(cs$switching, collapse = "+"), scaled))
      }
    }
  }
})

# The gradient in theta of a form: its evaluator, through its Jacobian.
form_gradient <- function(setup, theta, built, J) {
  ev <- dravon:::gradient_evaluator(built$model, as.matrix(built$y), built$x, TRUE)
  dravon:::setup_gradient(setup, theta, built, ev, J)
}

test_that("the gradient through the form without a state is the lagged form's", {
  # a leading indicator for the probabilities that move with covariates
  Z <- cbind(const = 1, lead = c(gnp[-1], 0))
  cases <- list(
    list(q = 1, k = 3, switching = "variance"),
    list(q = 2, k = 2, switching = c("mean", "ar")),
    list(q = 2, k = 3, switching = c("mean", "variance", "ar")),
    list(q = 4, k = 2, switching = "mean"),
    list(q = 4, k = 2, switching = "mean", tvtp = TRUE),
    list(q = 2, k = 3, switching = c("mean", "ar"), tvtp = TRUE))
  set.seed(16)
  for (cs in cases) {
    setup <- ms_ar(gnp, order = cs$q, k = cs$k, switching = cs$switching,
                   tvtp = if (isTRUE(cs$tvtp)) Z)
    th <- start_values(setup) + stats::rnorm(length(start_values(setup)), sd = 0.2)
    b <- setup$build(th)
    lagged <- form_gradient(setup, th, c(b, list(y = setup$y, x = setup$x)),
                            dravon:::model_jacobian(setup, th))
    free <- form_gradient(setup, th, dravon:::likelihood_form(setup, th, b),
                          dravon:::form_jacobian(setup, th))
    info <- sprintf("order %d, k %d, %s, tvtp %s", cs$q, cs$k,
                    paste(cs$switching, collapse = "+"), isTRUE(cs$tvtp))
    expect_identical(dravon:::likelihood_form(setup, th, b)$model$dims[["nm"]],
                     as.integer(cs$k^(cs$q + 1)))
    expect_equal(free$loglik, lagged$loglik, tolerance = 1e-12, info = info)
    expect_equal(free$gradient, lagged$gradient, tolerance = 1e-9, info = info)
    expect_true(all(lagged$gradient != 0), info = info)
  }
})

test_that("a fit's value-only evaluations use the form without a state", {
  setup <- ms_ar(gnp, order = 2, k = 2, switching = c("mean", "ar"))
  ctl <- dravon:::fit_control("ms_fit", NULL, list())
  prob <- dravon:::fit_problem("ms_fit", setup, ctl)
  th <- start_values(setup) + 0.1
  b <- setup$build(th)
  expect_equal(dravon:::loglik_of(prob, th),
               ms_loglik(b$model, setup$y, setup$x, b$init), tolerance = 1e-12)
  # a build error in the lagged form is one in this form too
  bad <- th
  bad[["log_sigma2"]] <- -1e4
  expect_error(dravon:::loglik_of(prob, bad), "a variance is 0")
})

test_that("without an exact form without a state the fits keep the built model", {
  y <- gnp
  y[40] <- NA                   # a missing lag
  setups <- list(gap = ms_ar(y, order = 2),
                 x = ms_setup(ms_ar(gnp, order = 1), x = matrix(2, length(gnp) - 1L, 1L)))
  for (nme in names(setups)) {
    s <- setups[[nme]]
    th <- start_values(s)
    b <- dravon:::built_model(s, th)
    f <- dravon:::likelihood_form(s, th, b)
    expect_identical(f$model, b$model, info = nme)
    expect_identical(f$y, s$y, info = nme)
    expect_identical(f$x, s$x, info = nme)
  }
})

test_that("Hamilton's AR(4) fit from the defaults reaches the same maximum and standard errors", {
  setup <- ms_ar(rgnp, order = 4, k = 2)
  fit <- ms_fit(setup)
  lagged <- setup
  lagged$free <- NULL
  ref <- ms_fit(lagged)
  expect_equal(fit$loglik, -181.26339, tolerance = 1e-5 / 181.26339)
  expect_equal(fit$loglik, ref$loglik, tolerance = 1e-10)
  expect_equal(as.numeric(logLik(fit)), ms_loglik(fit$model, fit$y, fit$x, fit$init),
               tolerance = 1e-12)
  expect_equal(coef(fit), coef(ref), tolerance = 1e-5)
  expect_equal(fit$se, ref$se, tolerance = 1e-4)
})
