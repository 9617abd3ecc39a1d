# Regression with time-varying coefficients and Markov-switching variances
# (Kim 1993; Kim and Nelson 1999, section 5.5):
#
#   y[t] = x[t]' beta[t] + e[t],        e[t] ~ N(0, sigma2[S[t]]),
#   beta[t] = beta[t-1] + v[t],         v[t] ~ N(0, diag(omega2[S[t]])),
#
# the observation variance and/or the coefficients' innovation variances
# switching. As an ms_model: the state is beta, H = I, K = diag(omega2),
# the observation matrix W[t] = x[t]' (one per time point, shared by the
# regimes), R = sigma2. Coefficients named in `fixed` have no innovation
# (they are constant, estimated by the filter). The coefficients start
# diffuse (0 with variance kappa), the regimes at the chain's ergodic
# distribution; the first `burn` points (default: one per coefficient)
# are filtered but not summed.

ms_tvp <- function(y, x = NULL, switching = "variance", k = 2, fixed = NULL,
                   intercept = TRUE, names = NULL, tvtp = NULL, kappa = 1e6,
                   burn = NULL) {
  fun <- "ms_tvp"
  call <- match.call()
  if (missing(y)) y <- NULL
  switching <- check_switching(switching, c("variance", "coefficients"), fun)
  k <- check_regimes(k, tvtp, fun)
  if (k == 1L) switching <- character(0)
  intercept <- check_flag(intercept, fun, "intercept")
  if (!is.numeric(kappa) || length(kappa) != 1L || !is.finite(kappa) || kappa <= 0) {
    arg_error(fun, "kappa", sprintf("must be one positive number, the variance of the diffuse start; got %s", describe(kappa)))
  }
  obs <- as_observations(y, 1L, fun)
  x <- align_inputs(x, obs$tsp, fun)
  nt <- nrow(obs$y)
  given <- colnames(x)
  X <- if (is.null(x)) matrix(0, nt, 0L) else as_inputs(x, nt, NCOL(x), fun)
  if (is.null(given) && ncol(X) == 1L && is.name(call$x)) given <- as.character(call$x)
  if (length(given) == ncol(X) && all(nzchar(given))) colnames(X) <- given
  if (is.null(colnames(X)) && ncol(X)) colnames(X) <- paste0("x", seq_len(ncol(X)))
  if (intercept) X <- cbind(`(Intercept)` = rep(1, nt), X)
  ne <- ncol(X)
  if (ne == 0L) arg_error(fun, "x", "must give regressors when intercept = FALSE; got NULL")
  cn <- colnames(X)
  if (!is.null(fixed) && (!is.character(fixed) || !all(fixed %in% cn))) {
    arg_error(fun, "fixed", sprintf(
      "must name coefficients that do not vary, among %s; got %s",
      paste0("\"", cn, "\"", collapse = ", "), describe(fixed)))
  }
  moving <- !cn %in% fixed
  if (!any(moving) && "coefficients" %in% switching) {
    arg_error(fun, "switching", "cannot be \"coefficients\" when every coefficient is fixed")
  }
  burn <- check_burn(if (is.null(burn)) ne else burn, nt, fun)
  yv <- obs$y[, 1L]
  if (sum(!is.na(yv[-seq_len(min(burn, nt))])) < ne + 2L * k) {
    arg_error(fun, "y", sprintf("is too short for %d coefficients and %d regimes after the first burn = %d points: %d observed values",
                                ne, k, burn, sum(!is.na(yv[-seq_len(min(burn, nt))]))))
  }
  regimes <- if (is.null(names)) as.character(seq_len(k))
             else regime_names(names, diag(k), k, fun)
  Z <- if (!is.null(tvtp)) as_tvtp(tvtp, nt, fun)

  sw <- list(variance = "variance" %in% switching,
             coefficients = "coefficients" %in% switching)
  reg <- tvp_registry(cn[moving], sw, k, Z, if (is.null(names)) NULL else regimes)
  st <- tvp_starts(yv, X, moving, sw, k)
  start <- param_pack(reg, c(transition_start_values(st$p0, Z), st$values))
  data_args <- if (is.null(x)) "y" else c("y", "x")
  check_start_scale(start, fun, data_args)

  # W[1, , 1, t] = x[t]': one observation row per time point
  W <- array(t(X), c(1L, ne, 1L, nt))
  template <- builder_model(fun, data_args,
    p = if (is.null(Z)) diag(k) else array(diag(k), c(k, k, nt)),
    H = diag(ne), K = rep(list(diag(ne)), k), W = W, R = as.list(rep(1, k)),
    names = regimes)
  y_out <- if (is.null(obs$tsp)) yv else y
  parts <- lapply(seq_len(ne), function(l) { r <- matrix(0, 1L, ne); r[1L, l] <- 1; r })
  names(parts) <- cn
  new_setup(kind = "tvp", y = y_out, x = NULL, init = NULL,
            build = tvp_build(template, reg, moving, Z, kappa), dots = list(),
            start = start, natural = natural_of(reg),
            params = reg, template = template, moving = moving, k = k,
            switching = switching, regimes = regimes, call = call,
            series = if (is.name(call$y)) as.character(call$y), inputs = X,
            tvtp = Z, filter_tvtp = Z, kappa = kappa, burn = burn, parts = parts,
            terms = param_terms(reg, list(log_sigma2 = "observation",
                                          log_omega2 = "coefficients")),
            constant = if (!is.null(Z))
              ms_tvp(y, x, switching, k, fixed, intercept, names, NULL, kappa, burn),
            one = if (k > 1L && is.null(Z))
              ms_tvp(y, x, switching, 1L, fixed, intercept, NULL, NULL, kappa, burn))
}

tvp_registry <- function(moving_names, sw, k, Z, regimes) {
  om <- transform_log_variance()
  om$labels <- function(lab) tvp_labels("log_omega2", moving_names, sw$coefficients, lab)
  om$natural_labels <- function(lab) tvp_labels("omega", moving_names, sw$coefficients, lab)
  param_registry(list(
    if (k > 1L) transition_block(k, Z),
    param_block("log_sigma2", 1L, sw$variance, transform_log_variance(), natural = "sigma"),
    if (length(moving_names))
      param_block("log_omega2", length(moving_names), sw$coefficients, om)),
    k, regimes)
}

# name[coefficient] or name[coefficient, regime].
tvp_labels <- function(name, coefs, switching, lab) {
  if (!switching) return(sprintf("%s[%s]", name, coefs))
  sprintf("%s[%s,%s]", name, rep(coefs, length(lab)), rep(lab, each = length(coefs)))
}

# Starting values: least squares for the variance (by regime from k groups
# of the residuals' size when it switches), small innovation variances
# (a hundredth of the residual variance over each regressor's variance).
tvp_starts <- function(yv, X, moving, sw, k) {
  ok <- !is.na(yv)
  f <- stats::lm.fit(X[ok, , drop = FALSE], yv[ok])
  e <- f$residuals
  s2 <- mean(e^2)
  g <- rank_groups(abs(e), k)
  floor <- variance_floor(yv[ok])
  s2j <- if (sw$variance) pmax(vapply(seq_len(k), function(j) mean(e[g == j]^2), double(1)), floor)
         else max(s2, floor)
  vx <- apply(X[, moving, drop = FALSE], 2L, stats::var)
  vx[!(vx > 0)] <- 1
  om <- log(0.01 * max(s2, floor) / vx)
  gfull <- rep(NA_integer_, length(yv))
  gfull[ok] <- g
  values <- list(log_sigma2 = log(s2j),
                 log_omega2 = if (any(moving)) {
                   if (sw$coefficients) rep(om, k) + rep(log(seq_len(k)), each = length(om)) else om
                 })
  list(p0 = transition_start(gfull, k), values = values[!vapply(values, is.null, logical(1))])
}

tvp_build <- function(template, reg, moving, Z, kappa) {
  force(template)
  k <- reg$k
  ne <- length(moving)
  transition <- transition_of(reg, Z)
  iv <- reg$index$log_sigma2
  io <- reg$index$log_omega2
  diag_at <- which(as.vector(diag(ne)) == 1)[moving]
  cov0 <- rep(list(kappa * diag(ne)), k)
  state0 <- matrix(0, ne, k)
  function(theta) {
    theta <- as.double(theta)
    p <- transition(theta)
    s2 <- rep_len(exp(theta[iv]), k)
    om <- matrix(if (length(io)) exp(theta[io]) else double(0), sum(moving), k)
    if (any(!(s2 > 0)) || any(!(om > 0))) stop("a variance is 0 (a log variance below the range of exp)", call. = FALSE)
    K <- array(0, c(ne, ne, k))
    for (j in seq_len(k)) K[, , j][diag_at] <- om[, j]
    model <- refill(template, p = p, K = K, R = s2)
    pi <- ergodic_or_null(if (is.null(Z)) p else p[, , 1L])
    if (is.null(pi)) stop("the transition matrix has no unique ergodic distribution", call. = FALSE)
    list(model = model, init = ms_init(prob = pi, state = state0, cov = cov0))
  }
}

print.ms_setup_tvp <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Regression with time-varying coefficients (%s): %s, %d observations, the first %d filtered but not summed\n",
              paste(names(x$parts), collapse = ", "), regimes_text(x$k, x$switching),
              NROW(x$y), x$burn))
  print_start(x, digits)
}

# p from the transition; K[l, l, j] = omega2[l, j] for the moving
# coefficients; R[1, 1, j] = sigma2[j]; the start depends on p alone.
model_jacobian.ms_setup_tvp <- function(setup, theta) {
  reg <- setup$params
  k <- reg$k
  theta <- stats::setNames(as.double(theta), reg$names)
  np <- length(theta)
  ne <- length(setup$moving)
  J <- zero_model_jacobian(setup$template, theta)
  J <- transition_model_jacobian(J, reg, theta, setup$tvtp)
  iv <- rep_len(reg$index$log_sigma2, k)
  J$R[cbind(seq_len(k), iv)] <- exp(theta[iv])
  if (length(reg$index$log_omega2)) {
    io <- matrix(param_positions(reg, "log_omega2"), sum(setup$moving), k)
    diag_at <- which(as.vector(diag(ne)) == 1)[setup$moving]
    for (j in seq_len(k)) {
      J$K[cbind((j - 1L) * ne * ne + diag_at, io[, j])] <- exp(theta[io[, j]])
    }
  }
  J$state <- matrix(0, ne * k, np)
  J$cov <- matrix(0, ne * ne * k, np)
  for (nme in c("prob", "state", "cov")) dimnames(J[[nme]]) <- list(NULL, names(theta))
  J
}

# The regressors of the horizon are the future observation matrices,
# W[1, , j, t] = x[t]' in every regime j (matched by name when named; the
# intercept added).
forecast_arrays.ms_setup_tvp <- function(setup, newx, n.ahead) {
  fun <- "predict.ms_fit"
  X <- setup$inputs
  own <- setdiff(colnames(X), "(Intercept)")
  if (length(own) && !is.null(newx) && !is.null(colnames(newx)) && all(own %in% colnames(newx))) {
    newx <- as.matrix(newx)[, own, drop = FALSE]
  }
  Xn <- as_inputs(if (length(own)) newx else NULL, n.ahead, length(own), fun, arg = "newx",
                  nt_from = "n.ahead")
  if ("(Intercept)" %in% colnames(X)) Xn <- cbind(1, Xn)
  W <- array(0, c(1L, ncol(X), setup$k, n.ahead))
  for (j in seq_len(setup$k)) W[1L, , j, ] <- t(Xn)
  list(W = W)
}

forecast_inputs.ms_setup_tvp <- function(setup, x, newx, n.ahead) NULL

# The starting points of a fit: the builder's start and the one-regime fit
# parted into regimes (one_regime_starts()): the log variances that switch
# in units of log 3, those of the coefficients rising with the
# observation's or falling when both switch.
search_starts.ms_setup_tvp <- function(setup, stream, ...) {
  if (!is.null(setup$tvtp)) return(tvtp_search_starts(setup, stream))
  if (setup$k == 1L) return(NULL)
  sw <- setup$switching
  both <- length(sw) == 2L
  spread <- function(v1, pattern, sign) {
    m <- length(v1$log_omega2)
    list(log_sigma2 = if ("variance" %in% sw) v1$log_sigma2 + log(3) * pattern$d,
         log_omega2 = if ("coefficients" %in% sw)
           rep(v1$log_omega2, setup$k) + log(3) * sign * rep(pattern$d, each = m))
  }
  one_regime_starts(setup, spread, signs = if (both) c(1, -1) else 1)
}
