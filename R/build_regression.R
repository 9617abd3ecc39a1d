# Markov-switching regression: y[t] = x[t]' beta[S[t]] + e[t],
# e[t] ~ N(0, sigma2[S[t]]), the intercept, the other coefficients and the
# variance each switching or not. As an ms_model: no state, B the row of
# coefficients of each regime, R the variance. Parameters: the transition
# (softmax of eta, or of gamma' z[t] with covariates `tvtp`), the
# coefficients untransformed, log variances.

ms_regression <- function(y, x = NULL, k = 2,
                          switching = c("mean", "variance", "coefficients"),
                          intercept = TRUE, names = NULL, tvtp = NULL,
                          burn = 0) {
  fun <- "ms_regression"
  call <- match.call()
  switching <- if (missing(switching)) "mean"
               else check_switching(switching, c("mean", "variance", "coefficients"), fun)
  k <- check_count(k, fun, "k", min = 2)
  intercept <- check_flag(intercept, fun, "intercept")
  if (missing(y)) y <- NULL
  obs <- as_observations(y, 1L, fun)
  x <- align_inputs(x, obs$tsp, fun)
  nt <- nrow(obs$y)
  if (!is.null(x) && (NCOL(x) == 0L || NROW(x) == 0L)) {
    arg_error(fun, "x", sprintf(
      "must hold at least one regressor column for each of the nt = %d time points, or be NULL for a regression on the intercept alone; got %s",
      nt, describe(x)))
  }
  X <- if (is.null(x)) matrix(0, nt, 0L) else as_inputs(x, nt, NCOL(x), fun)
  if (intercept) X <- cbind(`(Intercept)` = rep(1, nt), X)
  Z <- if (!is.null(tvtp)) as_tvtp(tvtp, nt, fun)
  nx <- ncol(X)
  if (nx == 0L) {
    arg_error(fun, "x", "must give regressors when intercept = FALSE; got NULL")
  }
  if ("mean" %in% switching && !intercept) {
    arg_error(fun, "switching", "cannot be \"mean\" without an intercept (intercept = FALSE): use \"coefficients\"")
  }
  sw_col <- if ("coefficients" %in% switching) rep(TRUE, nx)
            else c(intercept && "mean" %in% switching, rep(FALSE, nx - intercept))
  sw_var <- "variance" %in% switching
  ok <- !is.na(obs$y[, 1L])
  if (sum(ok) < nx + 2L * k) {
    arg_error(fun, "y", sprintf(
      "must have at least %d observed values for %d regressors and %d regimes; got %d",
      nx + 2L * k, nx, k, sum(ok)))
  }
  regimes <- if (is.null(names)) paste0("regime", seq_len(k))
             else regime_names(names, diag(k), k, fun)

  # Starting values: least squares, then k groups of the residuals (by
  # value when the mean or coefficients switch, by size when only the
  # variance does), so that regime 1 has the lowest mean (or variance).
  yy <- obs$y[ok, 1L]
  XX <- X[ok, , drop = FALSE]
  ls <- stats::lm.fit(XX, yy)
  if (ls$rank < nx) {
    arg_error(fun, "x", "has collinear columns (with the intercept): the regression is not identified")
  }
  beta <- ls$coefficients
  e <- ls$residuals
  g <- rank_groups(if (any(sw_col)) e else abs(e), k)
  B0 <- matrix(beta, k, nx, byrow = TRUE)
  if (any(sw_col)) {
    if (intercept && sw_col[1L]) {
      for (j in seq_len(k)) B0[j, 1L] <- beta[1L] + mean(e[g == j])
    } else {
      for (j in seq_len(k)) {
        fj <- stats::lm.fit(XX[g == j, , drop = FALSE], yy[g == j])
        if (fj$rank == nx) B0[j, sw_col] <- fj$coefficients[sw_col]
      }
    }
  }
  r <- yy - rowSums(XX * B0[g, , drop = FALSE])
  floor <- variance_floor(yy)
  s2 <- if (sw_var) vapply(seq_len(k), function(j) mean(r[g == j]^2), double(1))
        else mean(r^2)
  s2 <- pmax(s2, floor)
  gfull <- rep(NA_integer_, nt)
  gfull[ok] <- g
  p0 <- transition_start(gfull, k)

  cn <- colnames(X)
  coef_ids <- paste0("coef", seq_len(nx))
  reg <- param_registry(c(
    list(transition_block(k, Z)),
    lapply(seq_len(nx), function(cc) param_block(coef_ids[cc], 1L, sw_col[cc], label = cn[cc])),
    list(param_block("log_sigma2", 1L, sw_var, transform_log_variance(),
                     natural = "sigma"))), k, if (is.null(names)) NULL else regimes)
  values <- c(transition_start_values(p0, Z),
              stats::setNames(lapply(seq_len(nx), function(cc)
                if (sw_col[cc]) B0[, cc] else B0[1L, cc]), coef_ids),
              list(log_sigma2 = log(s2)))
  start <- param_pack(reg, values)
  data_args <- if (is.null(x)) "y" else c("y", "x")
  check_start_scale(start, fun, data_args)

  # Position in theta of B[j, c], regime by row.
  coef_map <- matrix(0L, k, nx)
  for (cc in seq_len(nx)) coef_map[, cc] <- param_positions(reg, coef_ids[cc])
  template <- builder_model(fun, data_args,
    p = if (is.null(Z)) p0 else array(p0, c(k, k, nt)), B = lapply(seq_len(k), function(j) matrix(B0[j, ], 1L)),
    R = if (sw_var) as.list(s2) else s2, names = regimes)
  y_out <- if (is.null(obs$tsp)) obs$y[, 1L] else y
  new_setup(kind = "regression", y = y_out, x = X, init = NULL,
            burn = check_burn(burn, nt, fun),
            build = regression_build(template, reg, coef_map, Z), dots = list(),
            start = start, natural = function(theta) param_natural(reg, theta),
            params = reg, template = template, coef_map = coef_map,
            intercept = intercept, k = k, switching = switching,
            regimes = regimes, call = call,
            series = if (is.name(call$y)) as.character(call$y), tvtp = Z,
            filter_tvtp = Z, constant = if (!is.null(Z))
              ms_regression(y, x, k, switching, intercept, names))
}

regression_build <- function(template, reg, coef_map, Z) {
  force(template)
  k <- reg$k
  transition <- transition_of(reg, Z)
  iv <- reg$index$log_sigma2
  cm <- t(coef_map)
  function(theta) {
    theta <- as.double(theta)
    p <- transition(theta)
    B <- theta[cm]                     # B[1, c, j]: c fastest, then j
    s2 <- rep_len(exp(theta[iv]), k)
    if (any(!(s2 > 0))) stop("a variance is 0 (log_sigma2 below the range of exp)", call. = FALSE)
    refill(template, p = p, B = B, R = s2)
  }
}

print.ms_setup_regression <- function(x, digits = max(3L, getOption("digits") - 3L),
                                      ...) {
  print_builder(x, "Markov-switching regression", digits)
}

# p from eta by the softmax, B[1, c, j] = theta[coef_map[j, c]],
# R[1, 1, j] = exp(log_sigma2[j]).
model_jacobian.ms_setup_regression <- function(setup, theta) {
  reg <- setup$params
  theta <- stats::setNames(as.double(theta), reg$names)
  k <- reg$k
  J <- zero_model_jacobian(setup$template, theta)
  if (is.null(setup$tvtp)) {
    ie <- reg$index$eta
    J$p[, ie] <- transition_jacobian(theta[ie], k)
  } else {
    ig <- reg$index$gamma
    J$p[, ig] <- tvtp_jacobian(theta[ig], setup$tvtp, k)
  }
  cm <- t(setup$coef_map)
  J$B[cbind(seq_along(cm), as.vector(cm))] <- 1
  iv <- rep_len(reg$index$log_sigma2, k)
  J$R[cbind(seq_len(k), iv)] <- exp(theta[iv])
  J
}

forecast_inputs.ms_setup_regression <- function(setup, x, newx, n.ahead) {
  if (!setup$intercept || is.null(x)) return(newx)
  intercept_inputs(x, newx, n.ahead)
}
