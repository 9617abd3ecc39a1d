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
  problem <- fit_problem(fun, setup, ctl)
  plan <- start_plan(fun, problem, ctl$starts, ctl$spread)
  screen <- screens(ctl, !missing(start))
  stream <- base_stream(ctl$seed, plan$random, fun)
  if (screen) {
    s <- screened_search(problem, plan, stream$stream)
    problem <- s$problem
    plan <- s$plan
  }
  fit_series(problem, plan, stream$stream, stream$seed, ctl$cl, ctl$progress, call)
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
  for (a in intersect(c("parscale", "ndeps"), names(ctl$optim))) {
    if (!length(ctl$optim[[a]]) %in% c(1L, length(start))) {
      arg_error(fun, "control", sprintf(
        "must have `%s` one value or %d values (one per parameter); got %d",
        a, length(start), length(ctl$optim[[a]])))
    }
    ctl$optim[[a]] <- rep_len(as.double(ctl$optim[[a]]), length(start))
  }
  obs <- as_observations(setup$y, NCOL(setup$y), fun, arg = arg)
  nobs <- sum(!apply(is.na(obs$y), 1L, any))
  if (nobs == 0L) {
    arg_error(fun, arg, sprintf(
      "must have at least one complete observation to fit; all %d time points are missing, so the log-likelihood is 0 whatever the parameters",
      nrow(obs$y)))
  }
  x <- align_inputs(setup$x, obs$tsp, fun)
  problem <- list(setup = setup, y = setup$y, obs = obs, start = start,
               method = ctl$method, scaled = ctl$scaled,
               control = optim_controls(ctl), lower = ctl$lower,
               upper = ctl$upper, penalty = ctl$penalty,
               hessian = ctl$hessian, gradient = ctl$gradient, tol = ctl$tol)
  at_start <- tryCatch({
    built <- evaluate_build(problem, start)
    c(built, list(form = likelihood_form(setup, start, built)))
  }, error = function(e) if (ends_fit(e)) stop(e) else e)
  if (inherits(at_start, "error")) {
    stop(structure(class = c("dravon_fit_error", "error", "condition"),
      list(message = sprintf("%s(): `build` fails at `start`: %s", fun,
                             conditionMessage(at_start)), call = NULL)))
  }
  # the reported parameters, before the search rather than after it
  nat <- tryCatch(natural_parameters(setup, start), error = function(e) {
    if (ends_fit(e)) stop(e)
    e
  })
  if (inherits(nat, "error") || !(is.null(nat) || is.numeric(nat))) {
    stop(structure(class = c("dravon_fit_error", "error", "condition"),
      list(message = sprintf("%s(): `natural` fails at `start`: %s", fun,
                             if (inherits(nat, "error")) conditionMessage(nat)
                             else sprintf("it must return a numeric vector; it returned %s",
                                          describe(nat))), call = NULL)))
  }
  problem$x <- as_inputs(x, nrow(obs$y), at_start$model$dims[["nx"]], fun)
  # the data are checked once; each evaluation passes only the model
  form <- at_start$form
  fobs <- as_observations(form$y, NCOL(form$y), fun, arg = arg)
  fx <- as_inputs(align_inputs(form$x, fobs$tsp, fun), nrow(fobs$y),
                  form$model$dims[["nx"]], fun)
  problem$loglik <- loglik_evaluator(form$model, fobs$y, fx,
                                     scaled = problem$scaled,
                                     burn = setup_burn(setup))
  problem$value <- value_evaluator(problem, fobs$y, fx, form$model)
  # the gradient's pass is the form's; a model at `start` it cannot
  # take leaves each gradient to fail, and the fit to take differences
  checked <- TRUE
  problem$loglik_gradient <- tryCatch(
    gradient_evaluator(form$model, fobs$y, fx, problem$scaled,
                       setup_burn(setup)),
    error = function(e) {
      if (ends_fit(e)) stop(e)
      checked <<- FALSE
      function(built, zero_p) stop(e)
    })
  # with the model and data checked, the fill's gradients skip the checks
  if (checked)
    problem$fill_gradient <- gradient_fill_evaluator(problem, fobs$y, fx, form$model,
                                                     function(theta) form_gradient(problem, theta))
  ll <- problem$loglik(form$model, form$init)
  if (!is.finite(ll)) {
    hint <- if (!problem$scaled) " (with scaled = TRUE observations far in the tails do not underflow)" else ""
    stop(structure(class = c("dravon_fit_error", "error", "condition"),
      list(message = sprintf("%s(): the log-likelihood at `start` is %s; choose other starting values%s",
                             fun, format(ll), hint), call = NULL)))
  }
  # the complete time points the log-likelihood sums
  complete <- !apply(is.na(obs$y), 1L, any)
  problem$nobs <- sum(complete[seq_along(complete) > setup_burn(setup)])
  problem
}
