# Model setups: the object and its checks, the parameter registry and its
# transforms against finite differences, the Jacobian of the model's arrays,
# and a builder defined here, in one place, fitted, printed and forecast by
# the package's own code.

data(fedfunds, package = "dravon", envir = environment())

test_that("ms_setup checks its parts and ms_fit of a setup is the shim's fit", {
  s <- ms_regression(fedfunds, k = 2)
  own <- ms_setup(s$y, s$build, s$start, x = s$x)
  expect_s3_class(own, c("ms_setup_build", "ms_setup"), exact = TRUE)
  expect_output(print(own), "build\\(theta\\) with 5 parameters, 226 observations")
  a <- ms_fit(own, hessian = FALSE)
  b <- ms_fit(s$y, s$build, s$start, x = s$x, hessian = FALSE)
  a$call <- b$call <- NULL
  expect_identical(a, b)

  bad <- list(
    list(args = list(fedfunds, "f", s$start), msg = "ms_setup(): `build` must be a function"),
    list(args = list(fedfunds, s$build, "a"), msg = "ms_setup(): `start` must be a numeric vector"),
    list(args = list(fedfunds, s$build, c(1, NA)), msg = "ms_setup(): `start`"),
    list(args = list(fedfunds, s$build, s$start, natural = 1), msg = "ms_setup(): `natural` must be NULL or a function"),
    list(args = list(NULL, s$build, s$start), msg = "ms_setup(): `y` is required"),
    list(args = list(letters, s$build, s$start), msg = "ms_setup(): `y`"))
  for (b in bad) {
    expect_error(do.call(ms_setup, b$args), b$msg, fixed = TRUE,
                 class = "dravon_argument_error")
  }
  # a setup carries the arguments of its build; ms_fit takes none of its own
  scaled_build <- function(theta, scale) s$build(theta * scale)
  with_dots <- ms_setup(s$y, scaled_build, s$start, x = s$x, scale = 1)
  expect_identical(ms_fit(with_dots, hessian = FALSE)$coefficients, a$coefficients)
  expect_error(ms_fit(s, scale = 1), "ms_fit(): `scale` is not an argument here",
               fixed = TRUE, class = "dravon_argument_error")
  # a new build leaves only the generic methods
  expect_s3_class(ms_fit(s, build = s$build, hessian = FALSE)$setup,
                  c("ms_setup_build", "ms_setup"), exact = TRUE)
})

test_that("the options of the search are one ms_control(), or given by name", {
  s <- ms_regression(fedfunds, k = 2)
  by_name <- ms_fit(s, starts = 2, seed = 4, hessian = FALSE)
  by_control <- ms_fit(s, control = ms_control(starts = 2, seed = 4, hessian = FALSE))
  # a name overrides the control; a plain list is optim()'s controls
  mixed <- ms_fit(s, control = ms_control(starts = 2, seed = 4), hessian = FALSE)
  for (f in list(by_control, mixed)) {
    expect_identical(f$coefficients, by_name$coefficients)
    expect_identical(f$starts, by_name$starts)
  }
  short <- ms_fit(s, control = list(maxit = 2L), hessian = FALSE)
  expect_identical(short$counts[["gradient"]], 2L)
  expect_output(print(ms_control(starts = 3)), "BFGS from 3 starts")

  bad <- list(
    list(args = list(method = "Newton"), msg = "`method` must be one of"),
    list(args = list(lower = 0), msg = "`method` must be \"L-BFGS-B\" when `lower`"),
    list(args = list(starts = 0), msg = "`starts`"),
    list(args = list(seed = "a"), msg = "`seed` must be NULL or a single number"),
    list(args = list(cl = 1), msg = "`cl` must be NULL or a cluster"),
    list(args = list(optim = 1), msg = "`control` must be a list of optim() controls"))
  for (b in bad) {
    expect_error(do.call(ms_control, b$args), paste0("ms_control(): ", b$msg),
                 fixed = TRUE, class = "dravon_argument_error")
    expect_error(do.call(ms_fit, c(list(s), b$args)), paste0("ms_fit(): ", b$msg),
                 fixed = TRUE, class = "dravon_argument_error")
  }
  expect_error(ms_fit(s, control = "fast"), "ms_fit(): `control` must be NULL, an ms_control()",
               fixed = TRUE)
})

test_that("the registry names, places and transforms its blocks", {
  reg <- dravon:::param_registry(list(
    dravon:::param_block("eta", 6L, transform = dravon:::transform_transition(3L)),
    dravon:::param_block("mu", 1L, switching = TRUE),
    dravon:::param_block("ar", 2L, numbered = TRUE),
    dravon:::param_block("b", 2L, switching = TRUE, numbered = TRUE),
    dravon:::param_block("lv", 1L, transform = dravon:::transform_log_variance(),
                         label = "log_sigma2", natural = "sigma")), 3L)
  expect_identical(reg$names, c(
    "eta[1->2]", "eta[1->3]", "eta[2->1]", "eta[2->3]", "eta[3->1]", "eta[3->2]",
    "mu[1]", "mu[2]", "mu[3]", "ar1", "ar2",
    "b1[1]", "b2[1]", "b1[2]", "b2[2]", "b1[3]", "b2[3]", "log_sigma2"))
  expect_identical(reg$index$b, 12:17)
  theta <- dravon:::param_pack(reg, list(eta = c(-1, -2, 0.5, -1, 0.2, -0.3),
                                         mu = 1:3, ar = c(0.5, -0.2),
                                         b = 11:16, lv = log(4)))
  expect_identical(names(theta), reg$names)
  expect_identical(dravon:::param_per_regime(reg, theta, "ar"),
                   matrix(c(0.5, -0.2), 2, 3))
  expect_identical(dravon:::param_positions(reg, "b"), matrix(12:17, 2, 3))
  nat <- dravon:::param_natural(reg, theta)
  expect_identical(names(nat), c(sprintf("p[%d->%d]", rep(1:3, each = 3), rep(1:3, 3)),
                                 reg$names[7:17], "sigma"))
  p <- matrix(nat[1:9], 3)
  expect_equal(colSums(p), rep(1, 3), tolerance = 1e-15)
  expect_equal(log(p[2, 1] / p[1, 1]), -1, tolerance = 1e-14)
  expect_identical(nat[["sigma"]], 2)
  J <- dravon:::param_natural_jacobian(reg, theta)
  expect_equal(J, dravon:::jacobian(function(th) dravon:::param_natural(reg, th), theta),
               tolerance = 1e-8)
})

test_that("the builders' Jacobians agree with differences over build", {
  set.seed(2)
  x <- cbind(slope = stats::rnorm(80))
  y <- 1 + x[, 1] + stats::rnorm(80)
  default_model <- getS3method("model_jacobian", "ms_setup")
  default_natural <- getS3method("natural_jacobian", "ms_setup")
  cases <- list(
    mean = ms_regression(y, x, k = 2),
    all = ms_regression(y, x, k = 3, switching = c("coefficients", "variance")),
    ar = ms_ar(fedfunds, order = 2, k = 2, switching = c("mean", "ar", "variance")))
  for (nme in names(cases)) {
    s <- cases[[nme]]
    theta <- s$start + seq_along(s$start) / 20
    expect_equal(natural_jacobian(s, theta), default_natural(s, theta),
                 tolerance = 1e-7, label = nme)
    J <- model_jacobian(s, theta)
    expect_equal(J, default_model(s, theta), tolerance = 1e-7, label = nme)
    expect_identical(colnames(J$p), names(s$start), label = nme)
  }
  # the AR's starting values depend on theta too
  expect_true(all(c("prob", "state") %in% names(model_jacobian(cases$ar, cases$ar$start))))
  expect_gt(max(abs(model_jacobian(cases$ar, cases$ar$start)$prob)), 0)
})

# A builder in one place: a switching-variance AR(1) level around a mean,
#   a[t] = phi a[t-1] + u[t], u ~ N(0, q^2),  y[t] = mu + a[t] + e[t],
#   e[t] ~ N(0, sigma[S[t]]^2),
# made with the package's registry, its methods registered as a package's
# own would be. Nothing in the fit, print or forecast code knows about it.
ms_level <- function(y) {
  reg <- dravon:::param_registry(list(
    dravon:::param_block("eta", 2L, transform = dravon:::transform_transition(2L)),
    dravon:::param_block("mu"), dravon:::param_block("phi"),
    dravon:::param_block("log_q2", transform = dravon:::transform_log_variance(),
                         natural = "q"),
    dravon:::param_block("log_sigma2", switching = TRUE,
                         transform = dravon:::transform_log_variance(),
                         natural = "sigma")), 2L)
  start <- dravon:::param_pack(reg, list(eta = c(-2, -2), mu = mean(y), phi = 0.5,
                                         log_q2 = log(var(y) / 4),
                                         log_sigma2 = log(var(y) * c(0.2, 1))))
  build <- function(theta) {
    p <- dravon:::transition_from_eta(theta[reg$index$eta], 2L)
    s2 <- exp(theta[reg$index$log_sigma2])
    ms_model(p = p, H = theta[["phi"]], K = exp(theta[["log_q2"]]), W = 1,
             B = theta[["mu"]], R = as.list(s2), names = c("calm", "wild"))
  }
  dravon:::new_setup(kind = "level", y = y, x = matrix(1, length(y), 1L),
                     init = ms_init(cov = 1), build = build, dots = list(),
                     start = start,
                     natural = function(theta) dravon:::param_natural(reg, theta),
                     params = reg)
}
level_methods <- list(
  print = function(x, ...) {
    cat("Switching-variance level:", NROW(x$y), "observations\n")
    invisible(x)
  },
  natural_jacobian = function(setup, theta) {
    dravon:::param_natural_jacobian(setup$params, theta)
  },
  forecast_inputs = function(setup, x, newx, n.ahead) {
    if (is.null(newx)) matrix(1, n.ahead, 1L) else newx
  })
for (g in names(level_methods)) {
  registerS3method(g, "ms_setup_level", level_methods[[g]],
                   envir = asNamespace("dravon"))
}

test_that("a builder defined in one place is fitted, printed and forecast", {
  truth <- ms_model(p = matrix(c(0.95, 0.05, 0.1, 0.9), 2), H = 0.7, K = 0.25,
                    W = 1, B = 2, R = list(0.1, 2))
  sim <- ms_simulate(truth, 200, x = rep(1, 200), init = ms_init(cov = 1), seed = 9)
  s <- ms_level(sim$y[, 1])
  expect_output(print(s), "Switching-variance level: 200 observations")
  fit <- ms_fit(s)
  expect_identical(fit$convergence, 0L)
  expect_identical(names(coef(fit)), s$params$names)
  nat <- coef(fit, natural = TRUE)
  expect_identical(names(nat), c("p[1->1]", "p[1->2]", "p[2->1]", "p[2->2]", "mu",
                                 "phi", "q", "sigma[1]", "sigma[2]"))
  # the registry's Jacobian serves the delta method: the standard error of
  # sigma[j] = sqrt(exp(theta)) is sigma[j] / 2 times that of theta
  j <- "log_sigma2[2]"
  expect_equal(fit$natural$se[["sigma[2]"]], nat[["sigma[2]"]] / 2 * fit$se[[j]],
               tolerance = 1e-12)
  expect_output(print(fit), "sigma\\[2\\]")
  expect_identical(predict(fit, n.ahead = 3),
                   predict(ms_filter(fit), n.ahead = 3, newx = matrix(1, 3, 1)))
})

test_that("builders speak of their own arguments when the data overflow", {
  cases <- list(
    list(call = quote(ms_regression(fedfunds * 1e300)),
         msg = "ms_regression(): `y` is too large in magnitude"),
    list(call = quote(ms_regression(fedfunds * 1e300, x = seq_along(fedfunds), switching = "variance")),
         msg = "ms_regression(): `y` is too large in magnitude for double precision: the starting values of log_sigma2[1], log_sigma2[2] are not finite; rescale `y` and `x`"),
    list(call = quote(ms_ar(fedfunds * 1e300, order = 2)),
         msg = "ms_ar(): `y` is too large in magnitude"))
  for (cs in cases) {
    err <- tryCatch(eval(cs$call), error = function(e) e)
    expect_s3_class(err, "dravon_argument_error")
    expect_true(startsWith(conditionMessage(err), cs$msg), label = deparse(cs$call))
    expect_false(grepl("`R`", conditionMessage(err), fixed = TRUE))
  }
})

test_that("the model's Jacobian carries the likelihood's gradient to theta", {
  s <- ms_regression(fedfunds, k = 2, switching = c("mean", "variance"))
  init <- ms_init(prob = c(0.3, 0.7))
  loglik <- function(theta, gradient = FALSE) {
    ms_loglik(s$build(theta), fedfunds, s$x, init, gradient = gradient)
  }
  theta <- s$start + c(0.1, -0.2, 0.3, -0.1, 0.05, -0.05)
  g <- attr(loglik(theta, gradient = TRUE), "gradient")
  J <- model_jacobian(s, theta)
  chain <- Reduce(`+`, lapply(names(J), function(n) drop(as.double(g[[n]]) %*% J[[n]])))
  expect_equal(chain, dravon:::jacobian(function(th) loglik(th), theta)[1, ],
               tolerance = 1e-6)
})
