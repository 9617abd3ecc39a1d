# Markov-switching unobserved components: a trend, an AR(p) cycle and an
# irregular, with a switching drift, a switching cycle intercept (the
# "plucking" model of Kim and Nelson 1999) and switching cycle variances.
#
# In levels:
#   y[t] = tau[t] + x[t] + e[t],                     e ~ N(0, sigma2_e),
#   tau[t] = tau[t-1] + delta[S[t]] (+ beta[t-1]) + w[t],  w ~ N(0, sigma2_w),
#   beta[t] = beta[t-1] + z[t] (local linear trend),  z ~ N(0, sigma2_z),
#   x[t] = pluck[S[t]] + sum_l phi[l] x[t-l] + u[t],  u ~ N(0, sigma2_u[S[t]]),
# with the state (tau, beta, x[t], ..., x[t-p+1]); tau and beta start
# diffuse (variance `kappa`) at the first observation and 0, the cycle at
# each regime's stationary mean with its stationary covariance.
# In differences (Kim's 1994 form of Lam's 1990 model), for y in levels:
#   y[t] - y[t-1] = delta[S[t]] + x[t] - x[t-1] + w[t],
# the state (x[t], x[t-1], ...) and no diffuse element. The cycle's AR is
# stationary for every parameter value; the pluck of the last regime is 0
# (the cycle's ceiling), the others are free.

ms_ucm <- function(y, cycle = 2, trend = c("drift", "local_linear"),
                   switching = "drift", k = 2, differences = FALSE,
                   trend_noise = TRUE, irregular = FALSE, names = NULL,
                   tvtp = NULL, kappa = 1e6, burn = NULL) {
  fun <- "ms_ucm"
  call <- match.call()
  if (missing(y)) y <- NULL
  trend <- match.arg(trend)
  switching <- check_switching(switching, c("drift", "cycle", "variance"), fun)
  p <- check_count(cycle, fun, "cycle", min = 1)
  k <- check_regimes(k, tvtp, fun)
  if (k == 1L) switching <- character(0)
  for (a in c("differences", "trend_noise", "irregular")) check_flag(get(a), fun, a)
  if (differences && trend == "local_linear") {
    arg_error(fun, "trend", "must be \"drift\" with differences = TRUE: a local linear trend is a model of the levels")
  }
  if (differences && irregular) {
    arg_error(fun, "irregular", "must be FALSE with differences = TRUE: the differences of an irregular are not white noise (use trend_noise for a noise in the differences)")
  }
  if (!is.numeric(kappa) || length(kappa) != 1L || !is.finite(kappa) || kappa <= 0) {
    arg_error(fun, "kappa", sprintf("must be one positive number, the variance of the diffuse start; got %s", describe(kappa)))
  }
  obs <- as_observations(y, 1L, fun)
  yl <- obs$y[, 1L]
  yv <- if (differences) diff(yl) else yl
  nt <- length(yv)
  if (sum(!is.na(yv)) < 4L * (p + k) + 4L) {
    arg_error(fun, "y", sprintf("is too short for this model: %d observed values", sum(!is.na(yv))))
  }
  if (is.na(yl[1L])) arg_error(fun, "y", "must have its first value observed: the trend starts there")
  regimes <- if (is.null(names)) as.character(seq_len(k))
             else regime_names(names, diag(k), k, fun)
  Z <- if (!is.null(tvtp)) as_tvtp(tvtp, length(yl), fun)
  if (!is.null(Z) && differences) Z <- Z[-1L, , drop = FALSE]

  d <- ucm_dims(p, trend, differences, trend_noise, irregular)
  burn <- check_burn(if (is.null(burn)) length(d$diffuse) else burn, nt, fun)
  sw <- list(drift = "drift" %in% switching, cycle = "cycle" %in% switching,
             variance = "variance" %in% switching)
  reg <- ucm_registry(d, sw, k, Z, if (is.null(names)) NULL else regimes)
  st <- ucm_starts(yl, yv, d, sw, k)
  start <- param_pack(reg, c(transition_start_values(st$p0, Z), st$values))
  check_start_scale(start, fun, "y")

  ne <- d$ne
  template <- builder_model(fun, "y",
    p = if (is.null(Z)) diag(k) else array(diag(k), c(k, k, nt)),
    c = rep(list(double(ne)), k), H = rep(list(diag(ne)), k),
    K = rep(list(diag(ne)), k), W = ucm_W(d), B = rep(list(matrix(0, 1L, 1L)), k),
    R = rep(list(if (d$noise_in_R) 1 else 0), k), names = regimes)
  y_out <- if (is.null(obs$tsp)) yv
           else stats::ts(yv, end = obs$tsp[2L], frequency = obs$tsp[3L])
  a0 <- double(ne)
  if (!differences) a0[1L] <- yl[1L]
  parts <- if (differences) list(cycle = ucm_row(ne, d$cyc))
           else list(trend = ucm_row(ne, 1L), cycle = ucm_row(ne, d$cyc))
  new_setup(kind = "ucm", y = y_out,
            x = matrix(1, nt, 1L, dimnames = list(NULL, "(Intercept)")),
            init = NULL, build = ucm_build(template, reg, d, Z, a0, kappa),
            dots = list(), start = start,
            natural = natural_of(reg), params = reg,
            template = template, dims = d, k = k, switching = switching,
            regimes = regimes, call = call,
            series = if (is.name(call$y)) as.character(call$y),
            tvtp = Z, filter_tvtp = Z, a0 = a0, kappa = kappa, parts = parts,
            terms = ucm_terms(reg, regimes),
            burn = burn,
            constant = if (!is.null(Z))
              ms_ucm(y, cycle, trend, switching, k, differences, trend_noise,
                     irregular, names, NULL, kappa, burn),
            one = if (k > 1L && is.null(Z))
              ms_ucm(y, cycle, trend, switching, 1L, differences, trend_noise,
                     irregular, NULL, NULL, kappa, burn))
}

# Positions in the state: the trend (and slope) first in levels, then the
# cycle's lags `cyc`; the diffuse elements `diffuse`; whether the trend's
# noise (in differences) or the irregular (in levels) is R.
ucm_dims <- function(p, trend, differences, trend_noise, irregular) {
  nl <- if (differences) 0L else if (trend == "local_linear") 2L else 1L
  nc <- if (differences) max(2L, p) else p
  list(p = p, trend = trend, differences = differences, nl = nl,
       cyc = nl + seq_len(nc), diffuse = seq_len(nl), ne = nl + nc,
       trend_noise = trend_noise, irregular = irregular,
       noise_in_R = if (differences) trend_noise else irregular)
}

ucm_row <- function(ne, at) {
  r <- matrix(0, 1L, ne)
  r[1L, at[1L]] <- 1
  r
}

# y[t] = tau + x[t] (levels), or x[t] - x[t-1] (differences).
ucm_W <- function(d) {
  W <- matrix(0, 1L, d$ne)
  if (d$differences) W[1L, d$cyc[1:2]] <- c(1, -1)
  else W[1L, c(1L, d$cyc[1L])] <- 1
  W
}

ucm_registry <- function(d, sw, k, Z, regimes) {
  lab <- if (is.null(regimes)) as.character(seq_len(k)) else regimes
  blocks <- list(if (k > 1L) transition_block(k, Z),
                 param_block("delta", 1L, sw$drift),
                 if (sw$cycle) param_block("pluck", k - 1L,
                   transform = transform_named(sprintf("pluck[%s]", lab[-k]))),
                 param_block("phi", d$p, transform = transform_ar(
                   function(lab) sprintf("phi%d", seq_len(d$p)))),
                 param_block("log_sigma2_u", 1L, sw$variance, transform_log_variance(),
                             natural = "sigma_u"),
                 if (d$trend_noise)
                   param_block("log_sigma2_w", 1L, FALSE, transform_log_variance(),
                               natural = "sigma_w"),
                 if (!d$differences && d$trend == "local_linear")
                   param_block("log_sigma2_z", 1L, FALSE, transform_log_variance(),
                               natural = "sigma_z"),
                 if (d$irregular) param_block("log_sigma2_e", 1L, FALSE,
                                              transform_log_variance(), natural = "sigma_e"))
  param_registry(blocks[!vapply(blocks, is.null, logical(1))], k, regimes)
}

# The parts of the reported parameters: the drift and the trend's noises
# are the trend's, the pluck (of each regime but the last), the AR and the
# cycle's noise the cycle's.
ucm_terms <- function(reg, regimes) {
  tp <- param_terms(reg, list(delta = "trend", pluck = "cycle", phi = "cycle",
                              log_sigma2_u = "cycle", log_sigma2_w = "trend",
                              log_sigma2_z = "trend", log_sigma2_e = "irregular"))
  if (!is.null(reg$index$pluck)) tp$regime[startsWith(tp$term, "pluck[")] <- regimes[-reg$k]
  tp
}

# Starting values: the cycle as the deviation from a linear trend of the
# levels, its AR by least squares; the drift by regime from k groups of
# the differences, low to high.
ucm_starts <- function(yl, yv, d, sw, k) {
  tt <- seq_along(yl)
  x <- yl - stats::predict(stats::lm(yl ~ tt, na.action = stats::na.exclude))
  a <- ar_least_squares(x, d$p)
  dy <- diff(yl)
  g <- rank_groups(if (d$differences) yv else c(NA, dy), k)
  g0 <- if (d$differences) g else g[-1L]
  delta <- if (sw$drift) vapply(seq_len(k), function(j) mean(dy[g0 == j], na.rm = TRUE), double(1))
           else mean(dy, na.rm = TRUE)
  s2 <- max(a$s2, 1e-6 * stats::var(dy, na.rm = TRUE))
  vd <- stats::var(dy, na.rm = TRUE)
  values <- list(delta = delta,
                 pluck = if (sw$cycle) rep(-sqrt(s2), k - 1L),
                 phi = pacf_from_ar(a$phi),
                 log_sigma2_u = rep(log(s2), if (sw$variance) k else 1L),
                 log_sigma2_w = if (d$trend_noise) log(0.1 * vd),
                 log_sigma2_z = if (d$trend == "local_linear" && !d$differences) log(0.01 * vd),
                 log_sigma2_e = if (d$irregular) log(0.1 * vd))
  list(p0 = transition_start(g, k), values = values[!vapply(values, is.null, logical(1))])
}

# The parameters at theta by regime.
ucm_values <- function(reg, d, Z) {
  transition <- transition_of(reg, Z)
  ix <- reg$index
  k <- reg$k
  function(theta) {
    theta <- as.double(theta)
    get <- function(id) theta[ix[[id]]]
    v <- list(p = transition(theta), delta = rep_len(get("delta"), k),
              pluck = if (!is.null(ix$pluck)) c(get("pluck"), 0) else double(k),
              phi = ar_from_pacf(get("phi")),
              s2u = rep_len(exp(get("log_sigma2_u")), k),
              s2w = if (!is.null(ix$log_sigma2_w)) exp(get("log_sigma2_w")) else 0,
              s2z = if (!is.null(ix$log_sigma2_z)) exp(get("log_sigma2_z")) else 0,
              s2e = if (!is.null(ix$log_sigma2_e)) exp(get("log_sigma2_e")) else 0)
    if (any(!(c(v$s2u, v$s2w[!is.null(ix$log_sigma2_w)], v$s2z[!is.null(ix$log_sigma2_z)],
                v$s2e[!is.null(ix$log_sigma2_e)]) > 0))) {
      stop("a variance is 0 (a log variance below the range of exp)", call. = FALSE)
    }
    v
  }
}

# H, and K of regime j, c (ne x k), B (the drift in differences) and R.
ucm_system <- function(v, d, k) {
  ne <- d$ne
  H <- matrix(0, ne, ne)
  cyc <- d$cyc
  if (length(cyc) > 1L) H[cbind(cyc[-1L], cyc[-length(cyc)])] <- 1
  H[cyc[1L], cyc[seq_len(d$p)]] <- v$phi$phi
  C <- matrix(0, ne, k)
  C[cyc[1L], ] <- v$pluck
  K <- array(0, c(ne, ne, k))
  K[cyc[1L], cyc[1L], ] <- v$s2u
  if (!d$differences) {
    H[1L, 1L] <- 1
    C[1L, ] <- v$delta
    if (d$trend == "local_linear") {
      H[1L, 2L] <- 1
      H[2L, 2L] <- 1
      K[2L, 2L, ] <- v$s2z
    }
    K[1L, 1L, ] <- v$s2w
  }
  list(H = H, C = C, K = K,
       B = if (d$differences) v$delta else double(k),
       R = rep_len(if (d$differences) v$s2w else v$s2e, k))
}

ucm_build <- function(template, reg, d, Z, a0, kappa) {
  force(template)
  k <- reg$k
  values <- ucm_values(reg, d, Z)
  ne <- d$ne
  function(theta) {
    v <- values(theta)
    s <- ucm_system(v, d, k)
    model <- refill(template, p = v$p, c = s$C, H = rep(s$H, k), K = s$K,
                    B = s$B, R = s$R)
    pt <- if (is.null(Z)) v$p else v$p[, , 1L]
    pi <- ergodic_or_null(pt)
    if (is.null(pi)) stop("the transition matrix has no unique ergodic distribution", call. = FALSE)
    list(model = model, init = ms_init(prob = pi,
      state = stationary_means(s$H, s$C, d$cyc, a0),
      cov = lapply(seq_len(k), function(j) ucm_start_cov(s$H, s$K[, , j], d, kappa))))
  }
}

# The fits' value evaluations: ucm_build on the compiled likelihood's list
# of arrays, and the start that resolve_init makes of its init, with the
# same checks.
value_fill.ms_setup_ucm <- function(setup) {
  if (!is.null(setup$init)) return(NULL)
  if (setup$k == 2L && is.null(setup$tvtp)) return(ucm_compiled_fill(setup))
  build <- ucm_build(model_arrays(setup$template), setup$params, setup$dims,
                     setup$tvtp, setup$a0, setup$kappa)
  fun <- "ms_loglik"
  k <- setup$k
  labels <- vapply(seq_len(k), regime_label, "", setup$template$regimes)
  function(theta) {
    b <- build(theta)
    if (!transition_sums_ok(b$model$p)) return(NULL)
    init <- b$init
    prob <- check_probabilities(init$prob, k, fun, "init$prob")
    for (j in seq_len(k)) check_covariance(init$cov[[j]], fun, "init$cov", labels[j])
    list(arrays = b$model, start = list(pr = prob, auc = as.double(init$state),
                                        Puc = unlist(init$cov, use.names = FALSE)))
  }
}

# The same for two regimes and a constant transition: build's arithmetic
# and the start's checks in compiled code, through the positions of the
# parameters.
ucm_compiled_fill <- function(setup) {
  d <- setup$dims
  ix <- setup$params$index
  at <- function(id) as.integer(ix[[id]])
  maps <- list(ne = as.integer(d$ne), p = as.integer(d$p), levels = !d$differences,
               slope = !d$differences && d$trend == "local_linear",
               eta = at("eta"), phi = at("phi"), delta = at("delta"), pluck = at("pluck"),
               u = at("log_sigma2_u"), w = at("log_sigma2_w"), z = at("log_sigma2_z"),
               e = at("log_sigma2_e"), cyc = as.integer(d$cyc),
               diffuse = as.integer(d$diffuse), kappa = as.double(setup$kappa),
               a0 = as.double(setup$a0))
  arrays <- model_arrays(setup$template)
  start <- list(pr = NULL, auc = NULL, Puc = NULL)
  safe_fill(function(theta) .Call(C_dravon_ucm_fill, theta, maps, arrays, start))
}

# The cycle's stationary covariance, kappa on the diffuse elements.
ucm_start_cov <- function(H, K, d, kappa) {
  P <- stationary_cov(H, K, d$cyc)$P
  P[cbind(d$diffuse, d$diffuse)] <- kappa
  P
}

print.ms_setup_ucm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  d <- x$dims
  cat(sprintf("Markov-switching unobserved components (%s): %s trend, AR(%d) cycle%s, %s, %d observations\n",
              if (d$differences) "in differences" else "in levels",
              if (d$trend == "drift") "random-walk-with-drift" else "local linear",
              d$p, if (d$irregular) ", irregular" else "",
              regimes_text(x$k, x$switching), NROW(x$y)))
  print_start(x, digits)
}

# The arrays as ucm_build makes them: c[tau, j] = delta[j] (levels) or
# B[j] = delta[j] (differences); c[x, j] = pluck[j]; H[x, l] = phi[l];
# K[x, x, j] = sigma2_u[j], K[tau, tau] = sigma2_w, K[beta, beta] = sigma2_z;
# R = sigma2_w (differences) or sigma2_e (levels); the cycle starts at
# (I - H)^-1 c_j with the stationary covariance.
model_jacobian.ms_setup_ucm <- function(setup, theta) {
  reg <- setup$params
  d <- setup$dims
  k <- reg$k
  theta <- stats::setNames(as.double(theta), reg$names)
  np <- length(theta)
  ne <- d$ne
  ix <- reg$index
  v <- ucm_values(reg, d, setup$tvtp)(theta)
  s <- ucm_system(v, d, k)
  J <- zero_model_jacobian(setup$template, theta)
  J <- transition_model_jacobian(J, reg, theta, setup$tvtp)
  at <- function(r, cc, j = 1L) r + ne * (cc - 1L) + ne * ne * (j - 1L)
  x1 <- d$cyc[1L]
  pd <- param_positions(reg, "delta")
  dC <- matrix(0, ne * k, np)
  for (j in seq_len(k)) {
    if (d$differences) J$B[j, pd[j]] <- 1
    else dC[(j - 1L) * ne + 1L, pd[j]] <- 1
    if (!is.null(ix$pluck) && j < k) dC[(j - 1L) * ne + x1, ix$pluck[j]] <- 1
  }
  J$c[] <- dC
  dH <- matrix(0, ne * ne, np)
  dH[cbind(at(x1, d$cyc[seq_len(d$p)]), rep(ix$phi, each = d$p))] <- v$phi$jacobian
  pu <- param_positions(reg, "log_sigma2_u")
  dKj <- lapply(seq_len(k), function(j) {
    m <- matrix(0, ne * ne, np)
    m[at(x1, x1), pu[j]] <- v$s2u[j]
    if (!d$differences && !is.null(ix$log_sigma2_w)) m[at(1L, 1L), ix$log_sigma2_w] <- v$s2w
    if (!is.null(ix$log_sigma2_z)) m[at(2L, 2L), ix$log_sigma2_z] <- v$s2z
    m
  })
  for (j in seq_len(k)) {
    J$H[(j - 1L) * ne * ne + seq_len(ne * ne), ] <- dH
    J$K[(j - 1L) * ne * ne + seq_len(ne * ne), ] <- dKj[[j]]
    ir <- if (d$differences) ix$log_sigma2_w else ix$log_sigma2_e
    if (d$noise_in_R && !is.null(ir)) J$R[j, ir] <- s$R[j]
  }
  J$state <- matrix(0, ne * k, np)
  J$cov <- matrix(0, ne * ne * k, np)
  for (j in seq_len(k)) {
    rows <- (j - 1L) * ne + seq_len(ne)
    t0 <- stationary_start_tangent(s$H, s$K[, , j], s$C[, j, drop = FALSE], dH,
                                   dKj[[j]], dC[rows, , drop = FALSE], d$cyc)
    J$state[rows, ] <- t0$state
    J$cov[(j - 1L) * ne * ne + seq_len(ne * ne), ] <- t0$cov
  }
  for (nme in c("prob", "state", "cov")) dimnames(J[[nme]]) <- list(NULL, names(theta))
  J
}

forecast_inputs.ms_setup_ucm <- function(setup, x, newx, n.ahead) {
  intercept_inputs(x, newx, n.ahead)
}

# The starting points of a fit: the builder's start and the one-regime fit
# parted into regimes (one_regime_starts()): the drift in units of the
# growth's noise, centred on the one-regime drift; the pluck of the regimes
# below the last in units of the cycle's noise; the log variance of the
# cycle in units of log 3, rising with the drift and pluck or falling.
search_starts.ms_setup_ucm <- function(setup, stream, ...) {
  if (!is.null(setup$tvtp)) return(tvtp_search_starts(setup, stream))
  if (setup$k == 1L) return(NULL)
  sw <- setup$switching
  k <- setup$k
  spread <- function(v1, pattern, sign) {
    s2u <- exp(v1$log_sigma2_u)
    noise <- sqrt(s2u + if (length(v1$log_sigma2_w)) exp(v1$log_sigma2_w) else 0)
    list(delta = if ("drift" %in% sw) v1$delta + noise * centred_offsets(pattern),
         pluck = if ("cycle" %in% sw) sqrt(s2u) * (pattern$d[-k] - pattern$d[k]),
         log_sigma2_u = if ("variance" %in% sw) v1$log_sigma2_u + log(3) * sign * pattern$d)
  }
  one_regime_starts(setup, spread,
                    signs = if ("variance" %in% sw && length(sw) > 1L) c(1, -1) else 1)
}
