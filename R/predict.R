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
  x <- as_inputs(x, h, nx, fun, arg = "newx", nt_from = "`n.ahead`")

  raw <- object$raw
  last <- NROW(object$y) + 1L
  start <- list(prob = raw$pr[, last],
                state = matrix(raw$auc[, , last], ne, nm),
                cov = array(raw$Puc[, , , last], c(ne, ne, nm)))
  out <- filter_call(mod, start, matrix(NA_real_, h, ny), x, scaled, 0L, fun)
  pr <- unname(out$pr[, -1L, drop = FALSE])
  auc <- unname(out$auc[, , -1L, drop = FALSE])
  Puc <- unname(out$Puc[, , , -1L, drop = FALSE])

  rg <- mod$regimes
  sn <- paste0("a", seq_len(ne))
  yn <- colnames(object$y)
  prob <- t(pr)
  dimnames(prob) <- list(NULL, rg)
  state_regime <- aperm(auc, c(3L, 1L, 2L))
  dimnames(state_regime) <- list(NULL, sn, rg)

  # Per regime: W_j a_j + B_j x and W_j P_j W_j' + R_j; mixed: the mixture
  # mean and variance, the regimes' variances plus the spread of their means.
  state <- matrix(0, h, ne, dimnames = list(NULL, sn))
  mean_regime <- array(0, c(h, ny, nm), list(NULL, yn, rg))
  var_regime <- array(0, c(h, ny, ny, nm), list(NULL, yn, yn, rg))
  for (j in seq_len(nm)) {
    state <- state + prob[, j] * matrix(state_regime[, , j], h, ne)
    for (s in seq_len(h)) {
      sl <- model_slice(mod, j, s)
      m <- sl$W %*% auc[, j, s]
      if (nx > 0L) m <- m + sl$B %*% x[s, ]
      mean_regime[s, , j] <- m
      var_regime[s, , , j] <- sl$W %*% matrix(Puc[, , j, s], ne, ne) %*%
        t(sl$W) + sl$R
    }
  }
  mean <- matrix(0, h, ny, dimnames = list(NULL, yn))
  for (j in seq_len(nm)) {
    mean <- mean + prob[, j] * matrix(mean_regime[, , j], h, ny)
  }
  var <- array(0, c(h, ny, ny), list(NULL, yn, yn))
  for (s in seq_len(h)) {
    v <- matrix(0, ny, ny)
    for (j in seq_len(nm)) {
      dev <- mean_regime[s, , j] - mean[s, ]
      v <- v + prob[s, j] * (matrix(var_regime[s, , , j], ny, ny) +
                               tcrossprod(dev))
    }
    var[s, , ] <- v
  }
  se <- matrix(sqrt(apply(var, 1L, function(v) diag(matrix(v, ny, ny)))),
               h, ny, byrow = TRUE, dimnames = list(NULL, yn))

  ahead <- function(m) {
    if (is.null(object$tsp)) return(m)
    tsp <- object$tsp
    stats::ts(m, start = tsp[2L] + 1 / tsp[3L], frequency = tsp[3L])
  }
  base_predict(list(prob = ahead(prob), state = ahead(state),
                    state_regime = state_regime, mean = ahead(mean),
                    se = ahead(se), var = var, mean_regime = mean_regime,
                    var_regime = var_regime), mod, composite)
}

# The time points of n.ahead forecasts after a filtered time series (NULL
# for a plain series), for matching future inputs by time.
forecast_times <- function(tsp, h) {
  if (is.null(tsp)) return(NULL)
  structure(c(tsp[2L] + 1 / tsp[3L], tsp[2L] + h / tsp[3L], tsp[3L]),
            of = sprintf("of the n.ahead = %d forecasts", h))
}
