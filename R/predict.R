# Forecasts from a filter: the same recursion run on n.ahead appended time
# points without observations, starting from the filter's last slice. At a
# time point without an observation the filter only predicts, so its
# regime probabilities and collapsed states there are the h-step forecasts.

predict.ms_filter <- function(object, n.ahead = 1, newx = NULL, scaled = TRUE,
                              composite = FALSE, newp = NULL,
                              newarrays = NULL, ...) {
  fun <- "predict.ms_filter"
  refuse_dots(fun, list(...), c("object", "n.ahead", "newx", "scaled",
                                "composite", "newp", "newarrays"))
  h <- check_count(n.ahead, fun, "n.ahead")
  check_flag(scaled, fun, "scaled")
  check_flag(composite, fun, "composite")
  mod <- object$model
  check_model_arrays(mod, fun)
  if (length(dim(mod$p)) == 3L && is.null(newp)) {
    arg_error(fun, "object", "has a model whose transition matrix varies over time: forecasts need the transition matrices of the time points ahead, which the model does not hold (give them as `newp`, nm x nm x n.ahead)")
  }
  if (!is.null(newp)) mod$p <- forecast_transition_matrices(newp, mod, h, fun)
  mod <- future_model(mod, newarrays, h, fun)
  d <- mod$dims
  nm <- d[["nm"]]; ne <- d[["ne"]]; ny <- d[["ny"]]; nx <- d[["nx"]]
  if (nx > 0L && is.null(newx)) {
    arg_error(fun, "newx", sprintf(
      "is needed: the model has nx = %d input%s (the columns of B), so give the future inputs as a %d x %d matrix (n.ahead x nx)%s; got NULL",
      nx, if (nx == 1L) "" else "s", h, nx,
      if (nx == 1L) " or a vector of that length" else ""))
  }
  x <- align_inputs(newx, forecast_times(object$tsp, h), fun, "newx", nx)
  if (nx > 0L) x <- match_columns(x, colnames(object$x), fun, "newx")
  x <- as_inputs(x, h, nx, fun, arg = "newx", nt_from = "`n.ahead`")

  need_raw(object, "Puc", fun)
  raw <- object$raw
  last <- NROW(object$y) + 1L
  start <- list(prob = raw$pr[, last],
                state = matrix(raw$auc[, , last], ne, nm),
                cov = array(raw$Puc[, , , last], c(ne, ne, nm)))
  out <- filter_call(mod, start, matrix(NA_real_, h, ny), x, scaled, 0L, fun)
  mo <- forecast_moments(mod, out$pr[, -1L, drop = FALSE],
                         out$auc[, , -1L, drop = FALSE],
                         out$Puc[, , , -1L, drop = FALSE], x)
  new_forecast(object, mod, mo, out$auc[, , -1L, drop = FALSE], composite)
}

# The forecast object of filter f from the moments mo of forecast_moments
# and the collapsed states auc (ne x nm x h).
new_forecast <- function(f, mod, mo, auc, composite) {
  d <- mod$dims
  h <- nrow(mo$prob); ne <- d[["ne"]]; nm <- d[["nm"]]
  rg <- mod$regimes
  sn <- paste0("a", seq_len(ne))
  yn <- colnames(f$y)
  prob <- mo$prob
  dimnames(prob) <- list(NULL, rg)
  state_regime <- aperm(array(auc, c(ne, nm, h)), c(3L, 1L, 2L))
  dimnames(state_regime) <- list(NULL, sn, rg)
  state <- matrix(0, h, ne, dimnames = list(NULL, sn))
  for (j in seq_len(nm)) state <- state + prob[, j] * matrix(state_regime[, , j], h, ne)
  dimnames(mo$mean_regime) <- list(NULL, yn, rg)
  dimnames(mo$var_regime) <- list(NULL, yn, yn, rg)
  dimnames(mo$var) <- list(NULL, yn, yn)
  mean <- mo$mean
  se <- mo$se
  dimnames(mean) <- dimnames(se) <- list(NULL, yn)
  ahead <- function(m) {
    if (is.null(f$tsp)) return(m)
    stats::ts(m, start = f$tsp[2L] + 1 / f$tsp[3L], frequency = f$tsp[3L])
  }
  out <- base_predict(list(prob = ahead(prob), state = ahead(state),
                           state_regime = state_regime, mean = ahead(mean),
                           se = ahead(se), var = mo$var,
                           mean_regime = mo$mean_regime,
                           var_regime = mo$var_regime), mod, composite)
  view <- regime_view(f, composite, "predict")
  out$y <- f$y
  out$filtered <- view$filtered
  out$tsp <- f$tsp
  out$time <- forecast_stamps(f$tsp, NROW(f$y), h)
  out$mixture <- forecast_mixture(mo)
  structure(out, class = "ms_forecast")
}
