# The log-likelihood alone, for optimisers: the same recursion as ms_filter
# through a lean compiled entry whose memory does not grow with the series.

ms_loglik <- function(model, y, x = NULL, init = NULL, scaled = FALSE,
                      filtered = FALSE, gradient = FALSE) {
  fun <- "ms_loglik"
  if (missing(model)) model <- NULL
  check_model(model, fun)
  if (missing(y)) y <- NULL
  d <- model$dims
  obs <- as_observations(y, d[["ny"]], fun)
  nt <- nrow(obs$y)
  x <- align_inputs(x, obs$tsp, fun)
  x <- as_inputs(x, nt, d[["nx"]], fun)
  check_transition_time(model, nt, fun)
  init <- resolve_init(init, model, fun)
  check_flag(scaled, fun, "scaled")
  check_flag(filtered, fun, "filtered")
  check_flag(gradient, fun, "gradient")
  if (gradient && filtered)
    arg_error(fun, "gradient", "cannot be TRUE together with `filtered`")
  dims <- as.integer(c(nt, d[["nm"]], d[["ne"]], d[["ny"]], d[["nx"]]))
  # The compiled entry reads double vectors of the right lengths; arrays that
  # are double already go as they are, without a copy.
  arrays <- model_arrays(model)
  start <- list(pr = as.double(init$prob), auc = as.double(init$state),
                Puc = as.double(init$cov))
  # one column per time point; a single series or input needs no transpose
  yt <- if (ncol(obs$y) == 1L) obs$y else t(obs$y)
  xt <- if (d[["nx"]] == 0L) double(0) else if (ncol(x) == 1L) x else t(x)
  if (gradient)
    return(loglik_with_gradient(model, init, list(dims = dims, arrays = arrays,
      start = start, yt = yt, xt = xt, scaled = scaled), fun))
  out <- .Call(C_dravon_loglik, dims, arrays, start, yt, xt, scaled, filtered)
  if (!filtered) return(out)
  colnames(out$filtered) <- model$regimes
  if (!is.null(obs$tsp)) out$filtered <- stats::ts(out$filtered,
                                                   start = obs$tsp[1L],
                                                   frequency = obs$tsp[3L])
  out
}
