# The gradient of the log-likelihood, from the compiled adjoint (reverse-mode)
# pass over the filter's recursion: one array per model component, shaped as
# the model's own, and the gradients for the starting values.

# `call` holds the compiled entry's arguments: dims, arrays, start, yt, xt,
# scaled, and optionally zero_p: TRUE makes the elements of the p gradient
# where p is 0 exactly 0 instead of their derivatives (for callers that
# never use them), which saves the backward pass their pairs. start$burn:
# the time points not summed (0 without it).
loglik_with_gradient <- function(model, call, fun) {
  out <- .Call(C_dravon_loglik_gradient, call$dims, call$arrays, call$start,
               call$yt, call$xt,
               list(scaled = call$scaled, zero_p = isTRUE(call$zero_p)))
  g <- out$gradient
  for (nme in c("c", "H", "G", "K", "W", "B", "R", "p"))
    dim(g[[nme]]) <- dim(model[[nme]])
  names(g$prob) <- model$regimes
  d <- model$dims
  dim(g$state) <- c(d[["ne"]], d[["nm"]])
  dim(g$cov) <- c(d[["ne"]], d[["ne"]], d[["nm"]])
  g <- g[c("c", "H", "G", "K", "W", "B", "R", "p", "prob", "state", "cov")]
  gradient_warning(out$outcome, regime_labels(model), fun)
  structure(out$loglik, gradient = g)
}

# Say why the gradient is NaN.
gradient_warning <- function(outcome, regimes, fun) {
  if (outcome[1L] == 1L) {
    warning(sprintf("%s(): the log-likelihood is not finite, so its gradient is NaN; ms_filter() tells where the arithmetic broke down",
                    fun), call. = FALSE)
  } else if (outcome[1L] == 2L) {
    warning(sprintf("%s(): regime %s has probability exactly 0 after time point %d and its collapsed estimate feeds the likelihood, which is not differentiable there: the gradient is NaN",
                    fun, regimes[outcome[2L] + 1L], outcome[3L]), call. = FALSE)
  }
}

# The gradient with respect to a setup's parameters --------------------------
#
# By the chain rule through build(theta): d log L / d theta is the sum over
# the model's arrays A (and the starting values build returns) of
# J_A' vec(d log L / d A), J_A = d vec(A) / d theta from model_jacobian().
# A filter that starts from the ergodic distribution of p (no starting
# probabilities given) carries that dependence into the gradient of p.
# Where J_p's rows at p's zeros are all 0 (structural zeros, as in ms_ar's
# composite p) those derivatives are never used, and the compiled pass skips
# them (zero_p).
# `gradient` is the fit's gradient_evaluator(), J the Jacobian of `built`'s
# arrays (an element may be a function, J' applied to the gradient of its
# array, where the matrix would be large).
setup_gradient <- function(setup, theta, built, gradient,
                           J = model_jacobian(setup, theta)) {
  ll <- quietly(gradient(built, structural_zeros(J$p, built$model$p)))
  g <- attr(ll, "gradient")
  jacobian_adjoint(J, g, built$model$p, built$init$prob, theta, as.vector(ll))
}

# d log L / d theta from g, the gradients of the arrays and starting values
# (shaped or flat), and J their Jacobians. Starting probabilities that are
# not given (prob NULL) and have no Jacobian are the ergodic ones of p,
# whose dependence goes into p's gradient.
jacobian_adjoint <- function(J, g, p, prob, theta, loglik) {
  if (is.null(J$prob) && is.null(prob)) {
    p <- first_transition(p)
    nm <- nrow(p)
    g$p[seq_len(nm * nm)] <- g$p[seq_len(nm * nm)] +
      ergodic_adjoint(p, ergodic_or_null(p), g$prob)
  }
  grad <- double(length(theta))
  for (nme in names(J)) grad <- grad + jacobian_product(J[[nme]], g[[nme]])
  list(loglik = loglik, gradient = stats::setNames(grad, names(theta)))
}

# A Jacobian kept by the rows that can be non-zero, d vec(A)[rows] / d
# theta, for an array whose dense Jacobian is mostly zeros (ms_ar's
# transition matrix per time point).
sparse_jacobian <- function(rows, values) {
  structure(list(rows = rows, values = values), class = "sparse_jacobian")
}

# J' vec(g), J dense, sparse or its adjoint map (a function of g).
jacobian_product <- function(J, g) {
  if (is.function(J)) return(J(g))
  if (inherits(J, "sparse_jacobian")) return(drop(crossprod(J$values, g[J$rows])))
  drop(crossprod(J, as.double(g)))
}

# Whether no parameter moves p where it is 0: J_p's rows there all 0. A
# J_p given as its adjoint map says so in its attribute "structural".
structural_zeros <- function(Jp, p) {
  if (is.null(Jp)) return(TRUE)
  if (is.function(Jp)) return(isTRUE(attr(Jp, "structural")))
  if (inherits(Jp, "sparse_jacobian"))
    return(!any(Jp$values[p[Jp$rows] == 0, , drop = FALSE] != 0))
  !any(Jp[as.vector(p) == 0, , drop = FALSE] != 0)
}

# ms_loglik(gradient = TRUE) for the built models of one fit, with the
# compiled pass's zero_p: the model of the dimensions of `model`, y, x and
# the flag are checked once; each evaluation, gradient(built, zero_p),
# passes the built model's arrays and starting values, whose lengths the
# compiled entry checks.
gradient_evaluator <- function(model, y, x, scaled, burn = 0L) {
  fun <- "ms_loglik"
  check_model(model, fun)
  data <- loglik_data(model, y, x, fun)
  burn <- check_burn(burn, data$dims[1L], fun)
  check_flag(scaled, fun, "scaled")
  dims <- model$dims
  function(built, zero_p) {
    model <- built$model
    check_same_dims(model, dims, fun)
    start <- default_start(built$init, model)
    if (is.null(start)) start <- loglik_start(resolve_init(built$init, model, fun))
    start$burn <- burn
    loglik_with_gradient(model, list(dims = data$dims,
      arrays = model_arrays(model), start = start, yt = data$yt,
      xt = data$xt, scaled = scaled, zero_p = zero_p), fun)
  }
}

# A NaN gradient says why in a warning; a fit counts it as a penalty instead.
quietly <- function(expr) {
  withCallingHandlers(expr, warning = function(w) invokeRestart("muffleWarning"))
}

# The ergodic distribution pi of p solves A pi = (0, 1)' with
# A = (I - p; 1'). Along a change dp that keeps p's columns summing to 1
# the system stays consistent, and A d(pi) = (dp pi; 0), so
# d(pi) = M dp pi with M the first nm columns of (A'A)^-1 A'.
ergodic_solver <- function(p) {
  nm <- nrow(p)
  A <- rbind(diag(nm) - p, rep(1, nm))
  solve(crossprod(A), t(A))[, seq_len(nm), drop = FALSE]
}

# d(pi) / d(theta) from dp = d vec(p) / d(theta) (nm^2 x n); the columns
# of the parameters that do not move p stay 0.
ergodic_tangent <- function(p, pi, dp) {
  if (is.double(p) && is.double(pi) && is.double(dp) && is.matrix(dp) && !is.matrix(pi) &&
      getOption("matprod", "default") %in% c("default", "blas")) {
    # the same calls in compiled code; NULL where R stops or loops itself
    out <- .Call(C_dravon_ergodic_tangent, p, pi, dp)
    if (!is.null(out)) return(out)
  }
  nm <- nrow(p)
  M <- ergodic_solver(p)
  out <- matrix(0, nm, ncol(dp))
  zero <- .colSums(dp == 0 & !is.na(dp), nrow(dp), ncol(dp)) == nrow(dp)
  for (j in which(!zero))
    out[, j] <- M %*% (matrix(dp[, j], nm, nm) %*% pi)
  out
}

# The gradient with respect to p that a gradient g with respect to pi
# carries: g' d(pi) = (M' g)' dp pi, so element [a, b] is (M' g)[a] pi[b].
ergodic_adjoint <- function(p, pi, g) {
  tcrossprod(crossprod(ergodic_solver(p), as.double(g)), pi)
}
