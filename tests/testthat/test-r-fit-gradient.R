# Fits with the exact gradient: the derivative of the ergodic start, the
# gradient with respect to theta through each kind of setup against central
# differences of the likelihood, the maxima and standard errors against the
# numerical path, and penalised points.

data(fedfunds, package = "dravon", envir = environment())

# Hamilton's (1989) GNP growth, the package's data set.
rgnp_growth <- function() {
  e <- new.env()
  utils::data("rgnp", package = "dravon", envir = e)
  as.numeric(e$rgnp)
}

central <- function(f, theta, h = 1e-5) {
  vapply(seq_along(theta), function(k) {
    up <- dn <- theta
    up[k] <- up[k] + h * max(1, abs(theta[k]))
    dn[k] <- dn[k] - h * max(1, abs(theta[k]))
    (f(up) - f(dn)) / (up[k] - dn[k])
  }, double(1))
}

fit_problem_of <- function(setup, ...) {
  dravon:::fit_problem("ms_fit", setup, dravon:::fit_control("ms_fit", NULL, list(...)))
}

loglik_at <- function(prob) {
  function(theta) dravon:::loglik_of(prob, theta)
}

test_that("the ergodic distribution's derivative agrees with differences", {
  set.seed(5)
  random_p <- function(k) {
    p <- matrix(stats::runif(k * k), k)
    sweep(p, 2L, colSums(p), "/")
  }
  # the composite chain of an AR(2): zeros where the moves are not allowed
  composite <- ms_ar(fedfunds, order = 2, k = 2)$build(
    ms_ar(fedfunds, order = 2, k = 2)$start)$model$p
  ps <- list(two = random_p(2), three = random_p(3), five = random_p(5),
             sticky = matrix(c(0.999, 0.001, 1e-4, 0.9999), 2),
             composite = composite)
  for (nme in names(ps)) {
    p <- ps[[nme]]
    k <- nrow(p)
    # directions that keep every column's sum, zero where p is
    dp <- matrix(stats::rnorm(k * k * 3), k * k) * as.vector(p > 0)
    for (j in 1:3) {
      d <- matrix(dp[, j], k)
      dp[, j] <- sweep(d, 2L, colSums(d) / colSums(p > 0), "-") * (p > 0)
    }
    pi <- dravon:::ergodic_or_null(p)
    h <- 1e-6 * min(p[p > 0])
    fd <- vapply(1:3, function(j) {
      (dravon:::ergodic_or_null(p + h * matrix(dp[, j], k)) -
         dravon:::ergodic_or_null(p - h * matrix(dp[, j], k))) / (2 * h)
    }, double(k))
    tangent <- dravon:::ergodic_tangent(p, pi, dp)
    expect_equal(tangent, fd, tolerance = 1e-7, label = nme)
    # the adjoint is the transpose of the tangent map
    g <- stats::rnorm(k)
    expect_equal(drop(crossprod(as.vector(dravon:::ergodic_adjoint(p, pi, g)), dp)),
                 drop(crossprod(g, tangent)), tolerance = 1e-12, label = nme)
  }
})

test_that("the gradient with respect to theta agrees with central differences", {
  growth <- rgnp_growth()
  set.seed(3)
  x <- cbind(slope = stats::rnorm(120))
  y <- ifelse(seq_len(120) %% 40 < 20, 1, -1) * (1 + x[, 1]) + stats::rnorm(120)
  y[c(7, 50)] <- NA
  ar1 <- ms_ar(growth, order = 1, k = 2, switching = c("mean", "variance", "ar"))
  ar4 <- ms_ar(growth, order = 4, k = 2)
  # build's model alone: the filter starts from the composite chain's ergodic
  # distribution, the Jacobian comes from differences over build
  model_only <- function(s) ms_setup(s$y, function(th) s$build(th)$model, s$start, x = s$x)
  # starting values from build without probabilities: the ergodic ones, in
  # the differenced Jacobian
  ff <- ms_regression(fedfunds, k = 2)
  with_cov <- ms_setup(fedfunds, function(th) list(model = ff$build(th), init = ms_init(cov = 2)),
                       ff$start, x = ff$x)
  # a state without inputs (nx = 0): an AR(1) level whose noise switches
  level <- function(th) {
    ms_model(p = matrix(c(stats::plogis(th[1]), 1 - stats::plogis(th[1]),
                          1 - stats::plogis(th[2]), stats::plogis(th[2])), 2),
             H = th[3], K = list(exp(th[4]), exp(th[5])), W = 1, R = exp(th[6]))
  }
  no_inputs <- ms_setup(growth, level, c(2, 1, 0.5, -1, 0, -1), init = ms_init(cov = 1))
  cases <- list(
    no_inputs = list(setup = no_inputs),
    mean = list(setup = ff),
    mean_exact = list(setup = ff, scaled = FALSE),
    mean_variance_3 = list(setup = ms_regression(fedfunds, k = 3, switching = c("mean", "variance"))),
    given_prob = list(setup = ms_setup(ff$y, ff$build, ff$start, x = ff$x,
                                       init = ms_init(prob = c(0.3, 0.7)))),
    coefficients_missing = list(setup = ms_regression(y, x, k = 2,
                                  switching = c("coefficients", "variance"))),
    build_init = list(setup = with_cov),
    ar1_all = list(setup = ar1),
    ar1_model_only = list(setup = model_only(ar1)),
    ar4 = list(setup = ar4),
    ar4_exact = list(setup = ar4, scaled = FALSE),
    ar4_model_only = list(setup = model_only(ar4)))
  for (nme in names(cases)) {
    cs <- cases[[nme]]
    prob <- fit_problem_of(cs$setup, scaled = if (is.null(cs$scaled)) TRUE else cs$scaled)
    theta <- prob$start + 0.1 * sin(seq_along(prob$start))
    got <- dravon:::fit_gradient(prob, theta)
    # the gradient's pass is the likelihood form's, as the value's (ms_ar's
    # without a state where it has one): the built model's likelihood to
    # the last bits
    b <- dravon:::evaluate_build(prob, theta)
    built <- ms_loglik(b$model, prob$obs$y, prob$x, b$init, scaled = prob$scaled)
    f <- dravon:::likelihood_form(prob$setup, theta, b)
    expect_identical(got$loglik, ms_loglik(f$model, f$y, f$x, f$init, scaled = prob$scaled),
                     label = nme)
    expect_equal(got$loglik, built, tolerance = 1e-13, label = nme)
    expect_equal(loglik_at(prob)(theta), built, tolerance = 1e-13, label = nme)
    expect_identical(names(got$gradient), names(prob$start), label = nme)
    expect_equal(unname(got$gradient), central(loglik_at(prob), theta),
                 tolerance = 1e-6, label = nme)
  }
})

test_that("ms_ar's exact Jacobian agrees with differences over its build", {
  growth <- rgnp_growth()
  default_model <- getS3method("model_jacobian", "ms_setup")
  for (s in list(ms_ar(growth, order = 3, k = 2, switching = c("mean", "ar")),
                 ms_ar(growth, order = 1, k = 3, switching = "variance"))) {
    theta <- s$start + 0.1 * cos(seq_along(s$start))
    expect_equal(model_jacobian(s, theta), default_model(s, theta), tolerance = 1e-7)
  }
})

test_that("fits with the gradient reach the numerical fits' maxima and standard errors", {
  max_rel <- function(a, b) max(abs(a / b - 1))
  s <- ms_regression(fedfunds, k = 2)
  exact <- ms_fit(s)
  numerical <- ms_fit(s, gradient = FALSE)
  bounded <- ms_fit(s, method = "L-BFGS-B", lower = -20, upper = 20,
                    optim = list(factr = 10))
  for (f in list(exact, numerical, bounded)) {
    expect_equal(f$loglik, -508.63592, tolerance = 1e-5 / 508.63592)
  }
  expect_lt(max_rel(exact$se, numerical$se), 1e-4)
  expect_lt(max_rel(bounded$se, numerical$se), 1e-4)
  expect_lt(max_rel(exact$natural$se, numerical$natural$se), 1e-4)
  expect_gt(exact$gradients, 0L)
  expect_identical(numerical$gradients, 0L)
  expect_lt(exact$evaluations, numerical$evaluations / 3)

  # Hamilton's AR(4): his maximum
  ar4 <- ms_ar(rgnp_growth(), order = 4, k = 2)
  exact <- ms_fit(ar4)
  numerical <- ms_fit(ar4, gradient = FALSE)
  for (f in list(exact, numerical)) {
    expect_equal(f$loglik, -181.26339, tolerance = 1e-5 / 181.26339)
  }
  expect_lt(max_rel(exact$se, numerical$se), 1e-4)
})

test_that("penalised points have a zero gradient and the search backs off from them", {
  s <- ms_regression(fedfunds, k = 2)
  fails <- function(theta) {
    if (theta[[3]] < 3.8) stop("mu[1] must be at least 3.8")
    s$build(theta)
  }
  setup <- ms_setup(fedfunds, fails, replace(s$start, 3L, 4.3), x = s$x)
  below <- setup$start - c(0, 0, 1, 0, 0)
  # on the edge build's differences fail: the gradient is the numerical one
  edge <- replace(setup$start, 3L, 3.8)
  passes <- function(ev) c(value = ev$evaluations, gradient = ev$gradients)
  # BFGS takes the value alone, L-BFGS-B the value with the gradient
  for (cs in list(list(method = "BFGS", value = c(value = 1L, gradient = 0L)),
                  list(method = "L-BFGS-B", value = c(value = 0L, gradient = 1L)))) {
    prob <- fit_problem_of(setup, method = cs$method)
    ev <- dravon:::new_counter()
    f <- dravon:::make_objective(prob, ev)
    expect_identical(f(setup$start), -loglik_at(prob)(setup$start), label = cs$method)
    expect_identical(passes(ev), cs$value, label = cs$method)
    expect_identical(attr(f, "gradient")(setup$start),
                     -dravon:::fit_gradient(prob, setup$start)$gradient, label = cs$method)
    expect_identical(passes(ev)[["gradient"]], 1L, label = cs$method)

    expect_identical(f(below), 1e10, label = cs$method)
    expect_identical(attr(f, "gradient")(below), 0 * below, label = cs$method)
    expect_gt(ev$penalties, 0L, label = cs$method)
    expect_identical(ev$last_error, "mu[1] must be at least 3.8", label = cs$method)

    numerical <- dravon:::make_objective(prob, dravon:::new_counter(), gradient = FALSE)
    expect_identical(attr(f, "gradient")(edge), dravon:::jacobian(numerical, edge)[1L, ],
                     label = cs$method)

    for (from in list(setup$start, edge)) {
      out <- ms_fit(setup, start = from, method = cs$method, hessian = FALSE)
      expect_gt(out$penalties, 0L, label = cs$method)
      expect_gte(coef(out)[[3]], 3.8, label = cs$method)
      expect_lt(coef(out)[[3]], 3.81, label = cs$method)
      expect_true(is.finite(out$loglik), label = cs$method)
    }
  }
  expect_identical(ms_fit(setup, gradient = FALSE, hessian = FALSE)$gradients, 0L)
  expect_error(ms_control(gradient = "exact"),
               "ms_control(): `gradient` must be TRUE or FALSE", fixed = TRUE,
               class = "dravon_argument_error")
})
