# The log-likelihood alone, for optimisers: the same recursion as ms_filter
# through a lean compiled entry whose memory does not grow with the series.
# The common call (a model as ms_model() builds it, plain observations and
# inputs, starting values in any form resolve_init takes, the stationary
# start included; the value, the filtered probabilities or the gradient) is
# checked, run and shaped by one compiled entry, which gives the bits of the
# full path below; it leaves anything else, anything to report and a value
# that is not finite to that path.

ms_loglik <- function(model, y, x = NULL, init = NULL, scaled = FALSE,
                      filtered = FALSE, gradient = FALSE, exact = TRUE,
                      burn = 0, fixed_state = FALSE) {
  if (!missing(model) && !missing(y)) {
    ll <- .Call(C_dravon_loglik_user, model, y, x, burn, init,
                list(scaled, filtered, gradient, exact, fixed_state))
    if (!is.null(ll)) return(ll)
  }
  fun <- "ms_loglik"
  if (missing(model)) model <- NULL
  check_model(model, fun)
  if (missing(y)) y <- NULL
  data <- loglik_data(model, y, x, fun)
  burn <- check_burn(burn, data$dims[1L], fun)
  start <- default_start(init, model)
  if (is.null(start) || isTRUE(gradient)) init <- resolve_init(init, model, fun)
  check_flag(scaled, fun, "scaled")
  check_flag(filtered, fun, "filtered")
  check_flag(gradient, fun, "gradient")
  check_flag(exact, fun, "exact")
  check_flag(fixed_state, fun, "fixed_state")
  if (gradient && filtered)
    arg_error(fun, "gradient", "cannot be TRUE together with `filtered`")
  if (gradient && !exact)
    arg_error(fun, "gradient", "cannot be TRUE together with `exact = FALSE`")
  if (fixed_state && (gradient || filtered))
    arg_error(fun, "fixed_state", sprintf("cannot be TRUE together with `%s`",
                                          if (gradient) "gradient" else "filtered"))
  arrays <- model_arrays(model)
  if (is.null(start)) start <- loglik_start(init)
  # the compiled entries read the burn-in with the start
  start$burn <- burn
  if (fixed_state) return(fixed_state_loglik(data, arrays, start, fun))
  if (gradient)
    return(loglik_with_gradient(model, list(dims = data$dims,
      arrays = arrays, start = start, yt = data$yt, xt = data$xt,
      scaled = scaled), fun))
  out <- .Call(C_dravon_loglik, data$dims, arrays, start, data$yt, data$xt,
               list(scaled = scaled, filtered = filtered, exact = exact))
  ll <- if (filtered) out$loglik else out
  if (!is.finite(ll)) {
    # the exact path breaks down where a regime's probability is exactly 0
    # (0/0) or every density underflows; the scaled path does not
    if (!scaled) out <- .Call(C_dravon_loglik, data$dims, arrays, start, data$yt,
                              data$xt, list(scaled = TRUE, filtered = filtered,
                                            exact = exact))
    ll <- if (filtered) out$loglik else out
    if (!is.finite(ll))
      out <- rescaled_loglik(model, data, start, filtered, exact, out)
    ll <- if (filtered) out$loglik else out
    if (!is.finite(ll)) loglik_warning(model, y, x, init, ll, fun)
  }
  if (!filtered) return(out)
  colnames(out$filtered) <- model$regimes
  if (!is.null(data$tsp)) out$filtered <- stats::ts(out$filtered,
                                                    start = data$tsp[1L],
                                                    frequency = data$tsp[3L])
  out$filtered <- to_base(out$filtered, base_map(model, fun))
  out
}

# The form of a model whose regime fixes its state (as ms_ar builds it):
# the Hamilton filter over the pairs' densities, equal to the default to
# rounding.
fixed_state_loglik <- function(data, arrays, start, fun) {
  out <- .Call(C_dravon_loglik_fixed, data$dims, arrays, start, data$yt, data$xt)
  if (is.character(out)) {
    arg_error(fun, "fixed_state", sprintf(
      "needs a model whose regime fixes its state, as ms_ar() builds it; %s", out))
  }
  out
}

# The scaled log-likelihood in units where the filter's arithmetic stays in
# the range of doubles (observation_units); `out`, the result in the
# user's units, where no such units help.
rescaled_loglik <- function(model, data, start, filtered, exact, out) {
  ny <- data$dims[[4L]]
  yt <- matrix(data$yt, ny)
  k <- observation_units(model, yt)
  if (is.null(k)) return(out)
  sc <- 2^k
  res <- .Call(C_dravon_loglik, data$dims, model_arrays(model_in_units(model, sc)),
               start, as.double(yt * sc), data$xt,
               list(scaled = TRUE, filtered = filtered, exact = exact))
  ll <- if (filtered) res$loglik else res
  if (!is.finite(ll)) return(out)
  # each summed complete time point's density gains the units' log
  complete <- colSums(is.na(yt)) == 0
  burn <- if (is.null(start$burn)) 0L else start$burn
  ll <- ll + sum(complete[seq_along(complete) > burn]) * (sum(k) * log(2))
  if (!filtered) return(ll)
  res$loglik <- ll
  res
}

# Say why the log-likelihood is not finite, as ms_filter does, from the
# full scaled filter where it fits in memory.
loglik_warning <- function(model, y, x, init, ll, fun) {
  res <- tryCatch({
    obs <- as_observations(y, model$dims[["ny"]], fun)
    x <- as_inputs(align_inputs(x, obs$tsp, fun, nx = model$dims[["nx"]]),
                   nrow(obs$y), model$dims[["nx"]], fun)
    init <- resolve_init(init, model, fun)
    build_filter(filter_call(model, init, obs$y, x, TRUE, 0L, fun), model,
                 init, obs, x, TRUE, NULL)
  }, error = function(e) NULL)
  if (is.null(res)) {
    warning(sprintf("%s(): the log-likelihood is %s; ms_filter() tells where the arithmetic broke down",
                    fun, format(ll)), call. = FALSE)
  } else {
    warn_numerics(res, fun)
  }
  invisible(NULL)
}

# A log-likelihood evaluator for many models of the same dimensions on the
# same data (an optimiser's objective): y, x and the flags are checked once;
# each evaluation then passes the model's arrays and the starting values to
# the compiled entry, which checks their lengths. `scaled` and `exact` as
# for ms_loglik, and so is `burn`. The evaluator takes an
# ms_model of the dimensions of `model` and starting values: NULL, an
# ms_init() or a list(prob, state, cov) of full size (nm, ne x nm,
# ne x ne x nm), the last taken as it is.
loglik_evaluator <- function(model, y, x = NULL, scaled = FALSE,
                             exact = TRUE, burn = 0) {
  fun <- "ms_loglik"
  check_model(model, fun)
  data <- loglik_data(model, y, x, fun)
  burn <- check_burn(burn, data$dims[1L], fun)
  check_flag(scaled, fun, "scaled")
  check_flag(exact, fun, "exact")
  dims <- model$dims
  options <- list(scaled = scaled, exact = exact)
  function(model, init = NULL) {
    check_same_dims(model, dims, fun)
    full <- is.list(init) && !inherits(init, "ms_init") &&
      !is.null(init$prob) && !is.null(init$state) && !is.null(init$cov)
    start <- if (!full) default_start(init, model)
    if (is.null(start)) {
      if (!full) init <- resolve_init(init, model, fun)
      start <- loglik_start(init)
    }
    start$burn <- burn
    ll <- .Call(C_dravon_loglik, data$dims, model_arrays(model), start,
                data$yt, data$xt, options)
    if (scaled && !is.finite(ll))
      ll <- rescaled_loglik(model, data, start, FALSE, exact, ll)
    ll
  }
}
