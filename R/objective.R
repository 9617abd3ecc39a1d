# The objective an optimiser minimises for a fit problem, its gradient, the
# evaluation counter and the fit object built from the runs.

evaluate_build <- function(problem, theta) {
  built <- built_model(problem$setup, theta)
  check_built_transition(built$model$p)
  built
}

# The likelihood takes p as numbers (its gradient's domain); a fit's model
# needs columns of transition probabilities that sum to 1.
check_built_transition <- function(p) {
  nm <- NROW(p)
  sums <- transition_sums(p)
  bad <- which(!(abs(sums - 1) <= 1e-8))
  if (!length(bad)) return(invisible(p))
  first <- (bad[1L] - 1L) %/% nm
  at <- if (length(dim(p)) == 3L) sprintf(" at time point %d", first + 1L) else ""
  cols <- sums[first * nm + seq_len(nm)]
  stop(sprintf("`build` returns a transition matrix p whose columns do not sum to 1%s: its column sums are %s",
               at, paste(as.character(cols), collapse = ", ")), call. = FALSE)
}

# Whether the columns of a built p sum to 1 (as check_built_transition asks).
transition_sums_ok <- function(p) isTRUE(all(abs(transition_sums(p) - 1) <= 1e-8))

transition_sums <- function(p) {
  nm <- NROW(p)
  .colSums(p, nm, length(p) %/% nm)
}

# The log-likelihood alone at theta, in the setup's likelihood form.
loglik_of <- function(problem, theta) {
  form <- likelihood_form(problem$setup, theta, evaluate_build(problem, theta))
  problem$loglik(form$model, form$init)
}

# The objective of the optimiser: minus the log-likelihood. Where the model
# fails (build() signals an error, or the log-likelihood is not finite), a
# large finite penalty instead, so that the line search backs off rather
# than stopping; the counter in `ev` keeps the number of evaluations and of
# penalties. Interrupts, time limits and R's own resource errors end the fit.
# With `gradient` (the default where the method uses one), the objective
# carries its exact gradient (gradient_objective).
make_objective <- function(problem, ev,
                           gradient = problem$gradient && problem$method != "Nelder-Mead") {
  if (gradient) return(gradient_objective(problem, ev))
  nms <- names(problem$start)
  value <- problem$value
  # the evaluation's first step, where it has one that raises no error of
  # the model's: only the generic way needs the guard (a handler costs as
  # much as a fill)
  fast <- attr(value, "fast")
  if (!is.null(fast)) value <- function(theta) loglik_of(problem, theta)
  function(theta) {
    ev$evaluations <- ev$evaluations + 1L
    # the fills read theta by position, the generic way by name
    ll <- if (!is.null(fast)) fast(theta)
    if (is.null(ll)) {
      names(theta) <- nms
      ll <- tryCatch(value(theta), error = function(e) {
        if (ends_fit(e)) stop(e)
        ev$last_error <- conditionMessage(e)
        NA_real_
      })
    }
    if (!is.finite(ll)) {
      ev$penalties <- ev$penalties + 1L
      return(problem$penalty)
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
gradient_objective <- function(problem, ev, joint = problem$method == "L-BFGS-B") {
  nms <- names(problem$start)
  value <- make_objective(problem, ev, gradient = FALSE)
  last <- NULL
  at <- function(theta) {
    names(theta) <- nms
    if (!is.null(last) && identical(last$theta, theta)) return(last)
    ev$gradients <- ev$gradients + 1L
    out <- tryCatch(fit_gradient(problem, theta), error = function(e) {
      if (ends_fit(e)) stop(e)
      ev$last_error <- conditionMessage(e)
      NULL
    })
    last <<- if (!is.null(out) && is.finite(out$loglik) && all(is.finite(out$gradient))) {
      list(theta = theta, value = -out$loglik, gradient = -out$gradient)
    } else {
      v <- value(theta)
      list(theta = theta, value = v, gradient = if (v == problem$penalty) 0 * theta
           else stats::setNames(jacobian(value, theta)[1L, ], nms))
    }
    last
  }
  structure(if (joint) function(theta) at(theta)$value else value,
            gradient = function(theta) at(theta)$gradient)
}

# The gradient in the likelihood form, through that form's Jacobian: from
# the setup's fill where it has one, else from its built model.
fit_gradient <- function(problem, theta) {
  if (!is.null(problem$fill_gradient)) problem$fill_gradient(theta)
  else form_gradient(problem, theta)
}

form_gradient <- function(problem, theta) {
  setup <- problem$setup
  form <- likelihood_form(setup, theta, evaluate_build(problem, theta))
  setup_gradient(setup, theta, form, problem$loglik_gradient,
                 form_jacobian(setup, theta))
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
finish_fit <- function(problem, plan, runs, seed, call) {
  values <- vapply(runs, function(r) r$value, double(1))
  if (all(values == problem$penalty)) {
    why <- runs[[length(runs)]]$last_error
    stop(structure(class = c("dravon_fit_error", "error", "condition"),
      list(message = sprintf("ms_fit(): no start reached a finite log-likelihood: the likelihood at every one of the %d starts, and everywhere the search went, could not be computed%s",
                             length(runs), if (is.null(why)) "" else sprintf(" (last: %s)", why)),
           call = NULL)))
  }
  best <- which.min(values)
  run <- runs[[best]]
  theta <- run$par
  np <- length(theta)
  ev <- new_counter()
  H <- NULL
  vc <- matrix(NA_real_, np, np, dimnames = list(names(theta), names(theta)))
  # the optimiser's value, checked against the likelihood at its estimates
  value <- make_objective(problem, ev, gradient = FALSE)(theta)
  if (!isTRUE(abs(value - run$value) <= 1e-8 * max(1, abs(value)))) run$value <- value
  bound <- active_bounds(problem, theta)
  if (problem$hessian) {
    # with the exact gradient: its central differences, symmetrised
    f <- make_objective(problem, ev, gradient = problem$gradient)
    ctl <- problem$control[intersect(names(problem$control), c("ndeps", "parscale", "fnscale"))]
    # differences of the exact gradient take steps relative to a parameter
    # smaller than 1 (a coefficient of a covariate in large units), so that
    # the step is not larger than the parameter's own scale
    if (problem$gradient && is.null(ctl$ndeps) && is.null(ctl$parscale))
      ctl$ndeps <- 1e-3 * ifelse(theta == 0, 1, pmin(1, abs(theta)))
    H <- stats::optimHess(theta, f, attr(f, "gradient"), control = ctl)
    dimnames(H) <- list(names(theta), names(theta))
    vc <- bounded_vcov(H, ev$penalties, bound)
  }
  built <- evaluate_build(problem, theta)
  nat <- natural_table(problem$setup, theta, vc, bound)
  vc[bound, ] <- NA_real_
  vc[, bound] <- NA_real_
  starts <- data.frame(
    start_loglik = vapply(runs, function(r) r$start_loglik, double(1)),
    # a start that never left the penalty has no log-likelihood
    loglik = ifelse(values == problem$penalty, NA_real_, -values),
    convergence = vapply(runs, function(r) r$convergence, integer(1)),
    evaluations = vapply(runs, function(r) r$evaluations, integer(1)),
    penalties = vapply(runs, function(r) r$penalties, integer(1)),
    ran = values < problem$penalty)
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
    on_bound = theta[bound],
    starts = starts,
    start_values = do.call(rbind, lapply(runs, function(r) r$start)),
    end_values = do.call(rbind, lapply(runs, function(r) r$par)),
    several_starts = plan$asked > 1L,
    best = best,
    seed = seed,
    method = problem$method,
    scaled = problem$scaled,
    model = built$model,
    init = built$init,
    y = problem$y,
    x = problem$x,
    nobs = problem$nobs,
    build = problem$setup$build,
    dots = problem$setup$dots,
    setup = problem$setup,
    call = call
  ), class = c(problem$setup$fit_class, "ms_fit")), problem$tol)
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

# The estimates within 1e-8 (relative) of a bound of L-BFGS-B's search.
active_bounds <- function(problem, theta) {
  np <- length(theta)
  lo <- rep_len(problem$lower, np)
  up <- rep_len(problem$upper, np)
  near <- function(b) is.finite(b) & abs(theta - b) <= 1e-8 * pmax(1, abs(b))
  stats::setNames(near(lo) | near(up), names(theta))
}

# The covariance of the estimates inside the bounds, with those on a bound
# held fixed (rows and columns of 0, NA once the delta method has run): the
# curvature of an interior maximum says nothing about an estimate on a bound.
bounded_vcov <- function(H, penalties, bound) {
  if (!any(bound)) return(hessian_vcov(H, penalties))
  vc <- matrix(0, nrow(H), ncol(H), dimnames = dimnames(H))
  if (all(bound)) return(vc)
  free <- hessian_vcov(H[!bound, !bound, drop = FALSE], penalties)
  vc[!bound, !bound] <- free
  attr(vc, "why") <- attr(free, "why")
  vc
}

# The reported parameters (probabilities, means, standard deviations, ...)
# with standard errors by the delta method: vcov = J V J', J their Jacobian;
# NA for those that depend on an estimate on a bound.
natural_table <- function(setup, theta, vc, bound = logical(length(theta))) {
  est <- natural_parameters(setup, theta)
  if (is.null(est)) return(NULL)
  J <- natural_jacobian(setup, theta)
  cv <- J %*% vc %*% t(J)
  fixed <- rowSums(J[, bound, drop = FALSE] != 0) > 0
  cv[fixed, ] <- NA_real_
  cv[, fixed] <- NA_real_
  se <- sqrt(pmax(diag(cv), 0))
  se[!is.finite(diag(cv))] <- NA_real_
  cv <- matrix(cv, length(est), length(est), dimnames = list(names(est), names(est)))
  list(estimate = est, se = stats::setNames(se, names(est)), vcov = cv)
}
