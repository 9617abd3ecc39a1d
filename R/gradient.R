# The gradient of the log-likelihood, from the compiled adjoint (reverse-mode)
# pass over the filter's recursion: one array per model component, shaped as
# the model's own, and the gradients for the starting values.

# `call` holds the compiled entry's arguments: dims, arrays, start, yt, xt,
# scaled.
loglik_with_gradient <- function(model, init, call, fun) {
  out <- .Call(C_dravon_loglik_gradient, call$dims, call$arrays, call$start,
               call$yt, call$xt, call$scaled)
  g <- out$gradient
  for (nme in c("c", "H", "G", "K", "W", "B", "R", "p"))
    dim(g[[nme]]) <- dim(model[[nme]])
  names(g$prob) <- model$regimes
  d <- model$dims
  dim(g$state) <- c(d[["ne"]], d[["nm"]])
  dim(g$cov) <- c(d[["ne"]], d[["ne"]], d[["nm"]])
  g <- g[c("c", "H", "G", "K", "W", "B", "R", "p", "prob", "state", "cov")]
  gradient_warning(out$outcome, model$regimes, fun)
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
