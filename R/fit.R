# Maximum-likelihood estimation: a setup (ms_setup(), ms_regression(),
# ms_ar()) gives the data, build(theta) and starting values; the
# log-likelihood of build(theta) is maximised over theta (the search,
# search.R), with standard errors from the Hessian at the optimum and, for
# the reported parameters, by the delta method.
#
# ms_fit(y, build, start, ...) is the same as
# ms_fit(ms_setup(y, build, start, ...)): the further arguments go to build,
# except the options of the search (ms_control()), which may also be given
# by name.

ms_fit <- function(setup, build, start, x = NULL, init = NULL, natural = NULL,
                   ..., control = NULL, burn = NULL) {
  fun <- "ms_fit"
  call <- match.call()
  args <- split_options(list(...))
  ctl <- fit_control(fun, control, args$options)
  setup <- setup_from(fun, if (missing(setup)) NULL else setup,
                      if (missing(build)) NULL else build,
                      if (missing(start)) NULL else start, x, init, natural,
                      args$rest, burn = burn)
  prob <- fit_problem(fun, setup, ctl)
  plan <- start_plan(fun, prob, ctl$starts, ctl$spread)
  screen <- screens(ctl, !missing(start))
  stream <- base_stream(ctl$seed, plan$random, fun)
  if (screen) {
    s <- screened_search(prob, plan, stream$stream)
    prob <- s$prob
    plan <- s$plan
  }
  fit_series(prob, plan, stream$stream, stream$seed, ctl$cl, ctl$progress, call)
}

# Check the setup once more against the options and gather what every
# evaluation needs: the data with the checks of the filter (each evaluation
# then receives plain matrices), the inputs, the likelihood at the start.
fit_problem <- function(fun, setup, ctl, arg = "y") {
  start <- start_values(setup)
  for (a in c("lower", "upper")) {
    v <- ctl[[a]]
    if (!length(v) %in% c(1L, length(start))) {
      arg_error(fun, a, sprintf(
        "must be a number or a vector of %d bounds (one per parameter); got %s",
        length(start), describe(v)))
    }
  }
  obs <- as_observations(setup$y, NCOL(setup$y), fun, arg = arg)
  x <- align_inputs(setup$x, obs$tsp, fun)
  prob <- list(setup = setup, y = setup$y, obs = obs, start = start,
               method = ctl$method, scaled = ctl$scaled,
               control = optim_controls(ctl), lower = ctl$lower,
               upper = ctl$upper, penalty = ctl$penalty,
               hessian = ctl$hessian, gradient = ctl$gradient, tol = ctl$tol)
  at_start <- tryCatch({
    built <- evaluate_build(prob, start)
    c(built, list(form = likelihood_form(setup, start, built)))
  }, error = function(e) if (ends_fit(e)) stop(e) else e)
  if (inherits(at_start, "error")) {
    stop(structure(class = c("dravon_fit_error", "error", "condition"),
      list(message = sprintf("%s(): `build` fails at `start`: %s", fun,
                             conditionMessage(at_start)), call = NULL)))
  }
  prob$x <- as_inputs(x, nrow(obs$y), at_start$model$dims[["nx"]], fun)
  # the data are checked once; each evaluation passes only the model
  form <- at_start$form
  fobs <- as_observations(form$y, NCOL(form$y), fun, arg = arg)
  fx <- as_inputs(align_inputs(form$x, fobs$tsp, fun), nrow(fobs$y),
                  form$model$dims[["nx"]], fun)
  prob$loglik <- loglik_evaluator(form$model, fobs$y, fx, scaled = prob$scaled,
                                  burn = setup_burn(setup))
  ll <- prob$loglik(form$model, form$init)
  if (!is.finite(ll)) {
    hint <- if (!prob$scaled) " (with scaled = TRUE observations far in the tails do not underflow)" else ""
    stop(structure(class = c("dravon_fit_error", "error", "condition"),
      list(message = sprintf("%s(): the log-likelihood at `start` is %s; choose other starting values%s",
                             fun, format(ll), hint), call = NULL)))
  }
  # the complete time points the log-likelihood sums
  complete <- !apply(is.na(obs$y), 1L, any)
  prob$nobs <- sum(complete[seq_along(complete) > setup_burn(setup)])
  prob
}

check_flag <- function(val, fun, arg) {
  if (!is.logical(val) || length(val) != 1L || is.na(val)) {
    arg_error(fun, arg, sprintf("must be TRUE or FALSE; got %s", describe(val)))
  }
  val
}

evaluate_build <- function(prob, theta) built_model(prob$setup, theta)

# The log-likelihood alone at theta, in the setup's likelihood form.
loglik_of <- function(prob, theta) {
  form <- likelihood_form(prob$setup, theta, evaluate_build(prob, theta))
  prob$loglik(form$model, form$init)
}

# The objective of the optimiser: minus the log-likelihood. Where the model
# fails (build() signals an error, or the log-likelihood is not finite), a
# large finite penalty instead, so that the line search backs off rather
# than stopping; the counter in `ev` keeps the number of evaluations and of
# penalties. Interrupts, time limits and R's own resource errors end the fit.
# With `gradient` (the default where the method uses one), the objective
# carries its exact gradient (gradient_objective).
make_objective <- function(prob, ev,
                           gradient = prob$gradient && prob$method != "Nelder-Mead") {
  if (gradient) return(gradient_objective(prob, ev))
  nms <- names(prob$start)
  function(theta) {
    names(theta) <- nms
    ev$evaluations <- ev$evaluations + 1L
    ll <- tryCatch(loglik_of(prob, theta),
                   error = function(e) {
                     if (ends_fit(e)) stop(e)
                     ev$last_error <- conditionMessage(e)
                     NA_real_
                   })
    if (!is.finite(ll)) {
      ev$penalties <- ev$penalties + 1L
      return(prob$penalty)
    }
    -ll
  }
}

# The objective with its exact gradient (the attribute "gradient", for
# optim's `gr`). The value alone is the cheaper pass: BFGS and CG ask for
# it at every trial point of a line search and for the gradient only where
# they accept one. L-BFGS-B asks for both at every point, so there
# (`joint`) the value comes with the gradient, from one pass. A point's
# gradient pass is kept until the next point. Where the value is the
# penalty the gradient is zero, the gradient of that constant, and a line
# search backs off as from any rise; where the likelihood is finite but its
# exact gradient is not (build's differences fail, a probability of exactly
# 0 in the exact recursion), the gradient is taken by central differences
# of the value. `ev` counts the evaluations of the likelihood alone and the
# gradients apart.
gradient_objective <- function(prob, ev, joint = prob$method == "L-BFGS-B") {
  nms <- names(prob$start)
  value <- make_objective(prob, ev, gradient = FALSE)
  last <- NULL
  at <- function(theta) {
    names(theta) <- nms
    if (!is.null(last) && identical(last$theta, theta)) return(last)
    ev$gradients <- ev$gradients + 1L
    out <- tryCatch(fit_gradient(prob, theta), error = function(e) {
      if (ends_fit(e)) stop(e)
      ev$last_error <- conditionMessage(e)
      NULL
    })
    last <<- if (!is.null(out) && is.finite(out$loglik) && all(is.finite(out$gradient))) {
      list(theta = theta, value = -out$loglik, gradient = -out$gradient)
    } else {
      v <- value(theta)
      list(theta = theta, value = v, gradient = if (v == prob$penalty) 0 * theta
           else stats::setNames(jacobian(value, theta)[1L, ], nms))
    }
    last
  }
  structure(if (joint) function(theta) at(theta)$value else value,
            gradient = function(theta) at(theta)$gradient)
}

fit_gradient <- function(prob, theta) {
  setup_gradient(prob$setup, theta, evaluate_build(prob, theta), prob$obs$y,
                 prob$x, prob$scaled)
}

# Errors that are not the model's: a time limit (setTimeLimit), memory or
# stack exhausted. Interrupts are not errors and pass through anyway.
ends_fit <- function(e) {
  inherits(e, c("stackOverflowError", "CStackOverflowError")) ||
    any(startsWith(conditionMessage(e), fatal_prefixes()))
}

fatal_prefixes <- function() {
  ids <- c("reached elapsed time limit", "reached CPU time limit",
           "reached session elapsed time limit", "reached session CPU time limit",
           "cannot allocate vector of size %0.1f Gb",
           "cannot allocate vector of size %0.1f Mb",
           "cannot allocate vector of size %0.f Kb",
           "vector memory exhausted (limit reached?)",
           "evaluation nested too deeply: infinite recursion / options(expressions=)?",
           "C stack usage  %ld is too close to the limit",
           "protect(): protection stack overflow", "node stack overflow")
  msgs <- c(ids, vapply(ids, gettext, character(1), domain = "R", USE.NAMES = FALSE))
  unique(sub("%.*$", "", msgs))
}

new_counter <- function() {
  ev <- new.env(parent = emptyenv())
  ev$evaluations <- 0L
  ev$penalties <- 0L
  ev$gradients <- 0L
  ev$last_error <- NULL
  ev
}

# The fit from the runs of every start: the best of them, the Hessian there.
finish_fit <- function(prob, plan, runs, seed, call) {
  values <- vapply(runs, function(r) r$value, double(1))
  best <- which.min(values)
  run <- runs[[best]]
  theta <- run$par
  np <- length(theta)
  ev <- new_counter()
  H <- NULL
  vc <- matrix(NA_real_, np, np, dimnames = list(names(theta), names(theta)))
  if (prob$hessian) {
    # with the exact gradient: its central differences, symmetrised
    f <- make_objective(prob, ev, gradient = prob$gradient)
    ctl <- prob$control[intersect(names(prob$control), c("ndeps", "parscale", "fnscale"))]
    H <- stats::optimHess(theta, f, attr(f, "gradient"), control = ctl)
    dimnames(H) <- list(names(theta), names(theta))
    vc <- hessian_vcov(H, ev$penalties)
  }
  built <- evaluate_build(prob, theta)
  nat <- natural_table(prob$setup, theta, vc)
  starts <- data.frame(
    start_loglik = vapply(runs, function(r) r$start_loglik, double(1)),
    loglik = -values,
    convergence = vapply(runs, function(r) r$convergence, integer(1)),
    evaluations = vapply(runs, function(r) r$evaluations, integer(1)),
    penalties = vapply(runs, function(r) r$penalties, integer(1)))
  se <- sqrt(diag(vc))
  names(se) <- names(theta)
  evals <- sum(starts$evaluations) + ev$evaluations
  grads <- sum(vapply(runs, function(r) r$gradients, integer(1))) + ev$gradients
  pens <- sum(starts$penalties) + ev$penalties
  last_error <- run$last_error
  if (!is.null(ev$last_error)) last_error <- ev$last_error
  check_fit(structure(list(
    coefficients = theta,
    se = se,
    vcov = vc,
    hessian = H,
    loglik = -run$value,
    convergence = run$convergence,
    message = run$message,
    counts = run$counts,
    evaluations = evals,
    gradients = grads,
    penalties = pens,
    hessian_penalties = ev$penalties,
    last_error = last_error,
    natural = nat,
    starts = starts,
    start_values = do.call(rbind, lapply(runs, function(r) r$start)),
    end_values = do.call(rbind, lapply(runs, function(r) r$par)),
    several_starts = plan$asked > 1L,
    best = best,
    seed = seed,
    method = prob$method,
    scaled = prob$scaled,
    model = built$model,
    init = built$init,
    y = prob$y,
    x = prob$x,
    nobs = prob$nobs,
    build = prob$setup$build,
    dots = prob$setup$dots,
    setup = prob$setup,
    call = call
  ), class = "ms_fit"), prob$tol)
}

# Covariance of the estimates from the Hessian of minus the log-likelihood:
# its inverse when it is positive definite, else NA with a warning.
hessian_vcov <- function(H, penalties) {
  np <- nrow(H)
  na <- matrix(NA_real_, np, np, dimnames = dimnames(H))
  why <- NULL
  if (penalties > 0L) {
    why <- sprintf("%d evaluation%s of the Hessian met an invalid parameter value",
                   penalties, if (penalties == 1L) "" else "s")
  } else if (!all(is.finite(H))) {
    why <- "the Hessian is not finite"
  } else {
    Hs <- (H + t(H)) / 2
    ch <- tryCatch(chol(Hs), error = function(e) NULL)
    if (is.null(ch)) {
      why <- not_definite(Hs)
    } else {
      vc <- chol2inv(ch)
      dimnames(vc) <- dimnames(H)
      return(vc)
    }
  }
  warning(sprintf("ms_fit(): no standard errors: %s", why), call. = FALSE)
  structure(na, why = why)
}

# The reported parameters (probabilities, means, standard deviations, ...)
# with standard errors by the delta method: vcov = J V J', J their Jacobian.
natural_table <- function(setup, theta, vc) {
  est <- natural_parameters(setup, theta)
  if (is.null(est)) return(NULL)
  J <- natural_jacobian(setup, theta)
  cv <- J %*% vc %*% t(J)
  se <- sqrt(pmax(diag(cv), 0))
  se[!is.finite(diag(cv))] <- NA_real_
  cv <- matrix(cv, length(est), length(est), dimnames = list(names(est), names(est)))
  list(estimate = est, se = stats::setNames(se, names(est)), vcov = cv)
}

# Central differences of f at theta, a column per parameter.
jacobian <- function(f, theta) {
  f0 <- f(theta)
  J <- matrix(0, length(f0), length(theta),
              dimnames = list(names(f0), names(theta)))
  for (k in seq_along(theta)) {
    h <- 1e-6 * max(1, abs(theta[[k]]))
    up <- theta; up[k] <- up[k] + h
    dn <- theta; dn[k] <- dn[k] - h
    J[, k] <- (f(up) - f(dn)) / (up[k] - dn[k])
  }
  J
}
