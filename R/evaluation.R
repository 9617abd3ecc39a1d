# A fit's evaluation of the log-likelihood alone at theta, which an
# optimiser asks for at every trial point. A builder may give a fill
# (value_fill): the compiled likelihood's arrays and start straight from
# theta, through index maps made once per fit, with no model object and
# none of the checks the fit made once (the data, the dimensions, the
# options). Where the fill cannot tell that the generic way would give the
# same arrays (a check of build's fails: NULL) and where a scaled value is
# not finite (to rescale), the evaluation takes the generic way, loglik_of,
# which gives the same value or the same error. Where the fill is safe
# (safe_fill), the evaluation carries that first step as the attribute
# "fast": the value, or NULL where it takes the generic way, raising no
# error of the model's, so that the objective guards the generic way alone.
value_evaluator <- function(problem, y, x, model) {
  slow <- function(theta) loglik_of(problem, theta)
  fill <- value_fill(problem$setup)
  if (is.null(fill)) return(slow)
  data <- fill_data(problem, y, x, model)
  dims <- data$dims
  yt <- data$yt
  xt <- data$xt
  burn <- data$burn
  scaled <- problem$scaled
  options <- list(scaled = scaled, exact = TRUE)
  fast <- function(theta) {
    a <- fill(theta)
    if (is.null(a)) return(NULL)
    # none is the likelihood's default
    if (burn) a$start$burn <- burn
    ll <- .Call(C_dravon_loglik, dims, a$arrays, a$start, yt, xt, options)
    if (scaled && !is.finite(ll)) NULL else ll
  }
  value <- function(theta) {
    ll <- fast(theta)
    if (is.null(ll)) slow(theta) else ll
  }
  if (isTRUE(attr(fill, "safe"))) attr(value, "fast") <- fast
  value
}

# A fill that raises no error of the model's: where a check fails it gives
# NULL, and the error, if any, comes from the generic way.
safe_fill <- function(fill) structure(fill, safe = TRUE)

# The data of a fit's fills as the compiled likelihood takes them, and
# the setup's burn-in, checked once per fit.
fill_data <- function(problem, y, x, model) {
  data <- loglik_data(model, y, x, "ms_loglik")
  data$burn <- check_burn(setup_burn(problem$setup), data$dims[1L], "ms_loglik")
  data
}

# NULL, or the setup's fill: function(theta) giving list(arrays, start),
# the arrays of likelihood_form's model in the order of model_arrays() and
# the start (pr, auc, Puc) that the fit's evaluator would pass for it, or
# NULL where a check of the generic way fails. The fill raises only the
# errors that the generic way raises at the same point.
value_fill <- function(setup) UseMethod("value_fill")
value_fill.ms_setup <- function(setup) NULL

# The start the fit's evaluator gives a model of dimensions d whose regimes
# start at the ergodic distribution of p (default_start with no init), as
# a function of p; NULL where p has none.
ergodic_start <- function(d) {
  start <- default_start_parts(d)
  function(p) {
    prob <- ergodic_or_null(first_transition(p))
    if (is.null(prob)) return(NULL)
    start$pr <- as.double(prob)
    start
  }
}

# That start without its probabilities: zero states and the default
# covariance.
default_start_parts <- function(d) {
  list(pr = NULL, auc = double(d[["ne"]] * d[["nm"]]),
       Puc = as.double(identity_cov(1e6, d[["ne"]], d[["nm"]])))
}

# A fit's gradient at theta through the setup's fill: the arrays and start
# of the value evaluations, the compiled pass on them and the product with
# the form's Jacobian, without the model object of fit_gradient's generic
# way, the same arithmetic (setup_gradient's) and so the same bits.
# `slow` is that generic way: where the fill cannot tell that the generic
# way would give the same arrays (NULL) the evaluation takes it. NULL where
# the setup has no gradient fill.
gradient_fill_evaluator <- function(problem, y, x, model, slow) {
  setup <- problem$setup
  fill <- gradient_fill(setup)
  if (is.null(fill)) return(NULL)
  ergodic <- isTRUE(attr(fill, "ergodic"))
  jacobian <- attr(fill, "jacobian")
  if (is.null(jacobian)) jacobian <- function(theta) form_jacobian(setup, theta)
  data <- fill_data(problem, y, x, model)
  burn <- data$burn
  scaled <- problem$scaled
  pdim <- dim(model$p)
  function(theta) {
    a <- fill(theta)
    if (is.null(a)) return(slow(theta))
    J <- jacobian(theta)
    p <- a$arrays$p
    dim(p) <- pdim
    a$start$burn <- burn
    out <- .Call(C_dravon_loglik_gradient, data$dims, a$arrays, a$start, data$yt,
                 data$xt, list(scaled = scaled, zero_p = structural_zeros(J$p, p)))
    jacobian_adjoint(J, out$gradient, p, if (!ergodic) a$start$pr, theta, out$loglik)
  }
}

# NULL, or the setup's value_fill for its gradient evaluations, with the
# attribute "ergodic" TRUE where the start's probabilities are the ergodic
# ones of p that build leaves to the filter (no init$prob), and optionally
# "jacobian", form_jacobian as a function of theta made once per fit.
gradient_fill <- function(setup) UseMethod("gradient_fill")
gradient_fill.ms_setup <- function(setup) NULL
