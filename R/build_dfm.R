# Markov-switching dynamic factor model (Kim and Nelson 1998, Chauvet 1998)
#
#   y[i, t] = sum_{l = 0..L_i} lambda[i, l] f[t-l] + e[i, t],
#   f[t] = mu[S[t]] + sum_{l = 1..p} phi[l] f[t-l] + w[t],   w ~ N(0, 1),
#   e[i, t] = sum_{l = 1..q} psi[i, l] e[i, t-l] + v[i, t],  v ~ N(0, sigma2[i]),
#
# on the series standardised to mean 0 and variance 1 (when `standardize`):
# one common factor with a switching intercept, AR(q) idiosyncratic errors,
# series i loading on f[t], ..., f[t - L_i]. The factor's innovation variance
# is 1 (its scale is in the loadings). As an ms_model: the state is
# (f[t], ..., f[t-m+1], e[1, t], ..., e[1, t-q+1], ..., e[n, t-q+1]),
# m = max(p, L_i + 1), c the intercept of f, H the companion blocks of phi
# and of each psi, K the innovation variances, W the loadings (and a 1 for
# each error), R = 0 (diag sigma2 when q = 0). Both AR blocks are
# stationary for every parameter value (partial autocorrelations, tanh);
# each regime starts at its stationary mean (I - H)^-1 c_j with the
# stationary covariance, and the regimes at the chain's ergodic
# distribution.

ms_dfm <- function(Y, factors = 1, order = 2, errors = 2, lags = 0, k = 2,
                   standardize = TRUE, names = NULL, tvtp = NULL, burn = 0) {
  fun <- "ms_dfm"
  call <- match.call()
  if (missing(Y)) Y <- NULL
  if (!identical(as.numeric(factors), 1)) {
    arg_error(fun, "factors", sprintf(
      "must be 1: the model has one common factor, with a switching intercept; got %s",
      describe(factors)))
  }
  p <- check_count(order, fun, "order", min = 1)
  q <- check_count(errors, fun, "errors", min = 0)
  k <- check_regimes(k, tvtp, fun)
  standardize <- check_flag(standardize, fun, "standardize")
  if (is.null(Y) || is.null(dim(Y)) || NCOL(Y) < 2L) {
    arg_error(fun, "Y", sprintf(
      "must be a matrix (or multivariate ts) of at least 2 series, one column each; got %s",
      describe(Y)))
  }
  n <- NCOL(Y)
  obs <- as_observations(Y, n, fun, arg = "Y", name = "Y")
  Yv <- obs$y
  nt <- nrow(Yv)
  series <- colnames(Y)
  if (is.null(series)) series <- paste0("y", seq_len(n))
  if (!is.numeric(lags) || !length(lags) %in% c(1L, n) || anyNA(lags) ||
      any(lags < 0) || any(lags != round(lags))) {
    arg_error(fun, "lags", sprintf(
      "must be whole numbers of at least 0, one for all series or one per series (%d): the lags of the factor each series loads on; got %s",
      n, describe(lags)))
  }
  L <- rep_len(as.integer(lags), n)
  if (sum(!is.na(Yv)) < 4L * (n + p + k)) {
    arg_error(fun, "Y", sprintf("is too short for this model: %d observed values", sum(!is.na(Yv))))
  }
  regimes <- if (is.null(names)) as.character(seq_len(k))
             else regime_names(names, diag(k), k, fun)
  Z <- if (!is.null(tvtp)) as_tvtp(tvtp, nt, fun)

  center <- if (standardize) colMeans(Yv, na.rm = TRUE) else rep(0, n)
  scale <- if (standardize) apply(Yv, 2L, stats::sd, na.rm = TRUE) else rep(1, n)
  if (any(!is.finite(scale) | scale <= 0)) {
    arg_error(fun, "Y", "has a series without variation: it cannot load on a factor")
  }
  Ys <- sweep(sweep(Yv, 2L, center), 2L, scale, "/")
  burn <- check_burn(burn, nt, fun)

  dims <- dfm_dims(n, p, q, L)
  st <- dfm_starts(Ys, dims, k)
  reg <- dfm_registry(dims, k, Z, series, if (is.null(names)) NULL else regimes)
  values <- c(transition_start_values(st$p0, Z),
              list(mu = st$mu, phi = pacf_from_ar(st$phi)),
              stats::setNames(st$lambda, paste0("lambda", seq_len(n))),
              if (q > 0L) stats::setNames(lapply(st$psi, pacf_from_ar), paste0("psi", seq_len(n))),
              list(log_sigma2 = log(st$s2)))
  start <- param_pack(reg, values)
  check_start_scale(start, fun, "Y")

  ne <- dims$ne
  H <- matrix(0, ne, ne)
  for (b in dfm_blocks(dims)) {
    if (length(b) > 1L) H[cbind(b[-1L], b[-length(b)])] <- 1
  }
  W <- matrix(0, n, ne)
  if (q > 0L) W[cbind(seq_len(n), dims$head)] <- 1
  template <- builder_model(fun, "Y",
    p = if (is.null(Z)) diag(k) else array(diag(k), c(k, k, nt)),
    c = rep(list(double(ne)), k), H = H, K = diag(ne), W = W,
    R = if (q > 0L) matrix(0, n, n) else diag(n), names = regimes)
  y_out <- if (is.null(obs$tsp)) Ys
           else stats::ts(Ys, start = obs$tsp[1L], frequency = obs$tsp[3L])
  colnames(y_out) <- series
  new_setup(kind = "dfm", y = y_out, x = NULL, init = NULL,
            build = dfm_build(template, reg, dims, Z), dots = list(),
            start = start, natural = function(theta) param_natural(reg, theta),
            params = reg, template = template, dims = dims, k = k,
            switching = if (k > 1L) "intercept" else character(0),
            regimes = regimes, call = call,
            series = series, center = center, scale = scale,
            standardize = standardize, tvtp = Z, filter_tvtp = Z,
            parts = list(factor = dfm_factor_row(ne)), burn = burn,
            terms = param_terms(reg, c(list(mu = "factor", phi = "factor", log_sigma2 = "error"),
                                       stats::setNames(as.list(rep(c("loading", "error"), each = n)),
                                                       paste0(rep(c("lambda", "psi"), each = n), seq_len(n))))),
            constant = if (!is.null(Z))
              ms_dfm(Y, factors, order, errors, lags, k, standardize, names, NULL, burn),
            one = if (k > 1L && is.null(Z))
              ms_dfm(Y, factors, order, errors, lags, 1L, standardize, NULL, NULL, burn))
}

# Sizes and positions: m factor lags in the state, the first element of
# each series' error block (`head`), ne in all.
dfm_dims <- function(n, p, q, L) {
  m <- max(p, max(L) + 1L)
  head <- if (q > 0L) m + (seq_len(n) - 1L) * q + 1L else integer(0)
  list(n = n, p = p, q = q, L = L, m = m, head = head, ne = m + n * q)
}

# The state's blocks: the factor's lags, then each error's lags.
dfm_blocks <- function(d) {
  c(list(seq_len(d$m)), lapply(d$head, function(h) h + seq_len(d$q) - 1L))
}

dfm_factor_row <- function(ne) {
  r <- matrix(0, 1L, ne)
  r[1L, 1L] <- 1
  r
}

dfm_registry <- function(d, k, Z, series, regimes) {
  lam <- lapply(seq_len(d$n), function(i) {
    lab <- if (d$L[i] == 0L) sprintf("lambda[%s]", series[i])
           else sprintf("lambda%d[%s]", seq_len(d$L[i] + 1L) - 1L, series[i])
    param_block(paste0("lambda", i), d$L[i] + 1L, transform = transform_named(lab))
  })
  psi <- if (d$q > 0L) lapply(seq_len(d$n), function(i) {
    param_block(paste0("psi", i), d$q,
                transform = transform_ar(function(lab) sprintf("psi%d[%s]", seq_len(d$q), series[i])))
  })
  sig <- transform_log_variance()
  sig$labels <- function(lab) sprintf("log_sigma2[%s]", series)
  sig$natural_labels <- function(lab) sprintf("sigma[%s]", series)
  param_registry(c(
    list(if (k > 1L) transition_block(k, Z),
         param_block("mu", 1L, k > 1L),
         param_block("phi", d$p, transform = transform_ar(function(lab) sprintf("phi%d", seq_len(d$p))))),
    lam, psi,
    list(param_block("log_sigma2", d$n, transform = sig))), k, regimes)
}

# Starting values from the data: the first principal component as the
# factor, rescaled to a unit innovation variance; loadings and errors by
# least squares; the factor's intercept by regime from k groups of its
# values, low to high.
dfm_starts <- function(Ys, d, k) {
  n <- d$n
  full <- stats::complete.cases(Ys)
  X <- Ys
  for (i in seq_len(n)) X[is.na(X[, i]), i] <- 0
  pc <- svd(X[full, , drop = FALSE], nu = 0L, nv = 1L)$v[, 1L]
  if (sum(pc) < 0) pc <- -pc
  f <- drop(X %*% pc) / sqrt(sum(pc^2))
  fa <- ar_least_squares(f, d$p)
  sc <- sqrt(max(fa$s2, 1e-8))
  f <- f / sc
  lambda <- vector("list", n)
  psi <- vector("list", n)
  s2 <- double(n)
  for (i in seq_len(n)) {
    Fl <- sapply(0:d$L[i], function(l) c(rep(NA, l), f[seq_len(length(f) - l)]))
    Fl <- matrix(Fl, nrow(Ys))
    ok <- stats::complete.cases(Fl, Ys[, i])
    b <- stats::lm.fit(Fl[ok, , drop = FALSE], Ys[ok, i])$coefficients
    b[is.na(b)] <- 0
    lambda[[i]] <- unname(b)
    e <- Ys[, i] - drop(Fl %*% b)
    ea <- ar_least_squares(e, d$q)
    psi[[i]] <- ea$phi
    s2[i] <- max(ea$s2, 0.01)
  }
  w <- f - drop(stats::embed(c(rep(0, d$p), f), d$p + 1L)[, -1L, drop = FALSE] %*% fa$phi)
  g <- rank_groups(f, k)
  mu <- vapply(seq_len(k), function(j) mean(w[g == j], na.rm = TRUE), double(1))
  list(p0 = transition_start(g, k), mu = sort(mu), phi = fa$phi,
       lambda = lambda, psi = psi, s2 = s2)
}

# The parameters at theta: the transition (k x k, or k x k x nt), mu (k),
# phi and each psi with the Jacobians of their transforms, the loadings
# (one vector per series) and the error variances.
dfm_values <- function(reg, d, Z) {
  transition <- transition_of(reg, Z)
  ix <- reg$index
  function(theta) {
    theta <- as.double(theta)
    v <- list(p = transition(theta), mu = theta[ix$mu])
    v$phi <- ar_from_pacf(theta[ix$phi])
    v$lambda <- lapply(seq_len(d$n), function(i) theta[ix[[paste0("lambda", i)]]])
    v$psi <- if (d$q > 0L) lapply(seq_len(d$n), function(i) ar_from_pacf(theta[ix[[paste0("psi", i)]]]))
    v$s2 <- exp(theta[ix$log_sigma2])
    if (any(!(v$s2 > 0))) stop("a variance is 0 (log_sigma2 below the range of exp)", call. = FALSE)
    v
  }
}

# The system matrices of the values v.
dfm_system <- function(v, d) {
  ne <- d$ne
  H <- matrix(0, ne, ne)
  K <- matrix(0, ne, ne)
  W <- matrix(0, d$n, ne)
  for (b in dfm_blocks(d)) if (length(b) > 1L) H[cbind(b[-1L], b[-length(b)])] <- 1
  H[1L, seq_len(d$p)] <- v$phi$phi
  K[1L, 1L] <- 1
  for (i in seq_len(d$n)) {
    W[i, seq_len(d$L[i] + 1L)] <- v$lambda[[i]]
    if (d$q > 0L) {
      h <- d$head[i]
      H[h, h + seq_len(d$q) - 1L] <- v$psi[[i]]$phi
      K[h, h] <- v$s2[i]
      W[i, h] <- 1
    }
  }
  list(H = H, K = K, W = W, R = if (d$q > 0L) matrix(0, d$n, d$n) else diag(v$s2, d$n))
}

dfm_build <- function(template, reg, d, Z) {
  force(template)
  k <- reg$k
  values <- dfm_values(reg, d, Z)
  ne <- d$ne
  function(theta) {
    v <- values(theta)
    s <- dfm_system(v, d)
    C <- matrix(0, ne, k)
    C[1L, ] <- v$mu
    model <- refill(template, p = v$p, c = C, H = rep(s$H, k), K = rep(s$K, k),
                    W = rep(s$W, k), R = rep(s$R, k))
    P <- stationary_cov(s$H, s$K)$P
    pt <- if (is.null(Z)) v$p else v$p[, , 1L]
    pi <- ergodic_or_null(pt)
    if (is.null(pi)) stop("the transition matrix has no unique ergodic distribution", call. = FALSE)
    list(model = model,
         init = ms_init(prob = pi, state = stationary_means(s$H, C),
                        cov = rep(list(P), k)))
  }
}

print.ms_setup_dfm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  d <- x$dims
  cat(sprintf("Markov-switching dynamic factor model: %d series, one factor AR(%d), errors AR(%d), %s, %d observations\n",
              d$n, d$p, d$q, regimes_text(x$k, x$switching), NROW(x$y)))
  print_start(x, digits)
}

# The arrays as dfm_build makes them, and their starting values:
#   c[1, j] = mu[j]; H[1, l] = phi[l](theta_phi); H[h_i, h_i + l - 1] = psi[i, l];
#   K[h_i, h_i] = sigma2[i]; W[i, l + 1] = lambda[i, l] (R = diag sigma2 when q = 0);
#   prob the ergodic distribution; state_j = (I - H)^-1 c_j, so
#   d state_j = (I - H)^-1 (dc_j + dH state_j); cov the stationary P.
model_jacobian.ms_setup_dfm <- function(setup, theta) {
  reg <- setup$params
  d <- setup$dims
  theta <- stats::setNames(as.double(theta), reg$names)
  k <- reg$k
  ne <- d$ne
  np <- length(theta)
  v <- dfm_values(reg, d, setup$tvtp)(theta)
  s <- dfm_system(v, d)
  ix <- reg$index
  J <- zero_model_jacobian(setup$template, theta)
  J <- transition_model_jacobian(J, reg, theta, setup$tvtp)
  at <- function(r, cc, j = 1L, rows = ne) r + rows * (cc - 1L) + rows * ne * (j - 1L)
  dH <- matrix(0, ne * ne, np)
  dH[cbind(at(1L, seq_len(d$p)), rep(ix$phi, each = d$p))] <- v$phi$jacobian
  dK <- matrix(0, ne * ne, np)
  for (i in seq_len(d$n)) {
    cols <- seq_len(d$L[i] + 1L)
    ii <- ix[[paste0("lambda", i)]]
    for (j in seq_len(k)) J$W[cbind(i + d$n * (cols - 1L) + d$n * ne * (j - 1L), ii)] <- 1
    if (d$q > 0L) {
      h <- d$head[i]
      ip <- ix[[paste0("psi", i)]]
      dH[cbind(rep(at(h, h + seq_len(d$q) - 1L), d$q), rep(ip, each = d$q))] <- v$psi[[i]]$jacobian
      dK[at(h, h), ix$log_sigma2[i]] <- v$s2[i]
    } else {
      for (j in seq_len(k)) J$R[i + d$n * (i - 1L) + d$n * d$n * (j - 1L), ix$log_sigma2[i]] <- v$s2[i]
    }
  }
  for (j in seq_len(k)) {
    J$H[(j - 1L) * ne * ne + seq_len(ne * ne), ] <- dH
    J$K[(j - 1L) * ne * ne + seq_len(ne * ne), ] <- dK
    J$c[(j - 1L) * ne + 1L, ix$mu[j]] <- 1
  }
  # starting values
  C <- matrix(0, ne, k)
  C[1L, ] <- v$mu
  dC <- matrix(0, ne * k, np)
  dC[cbind((seq_len(k) - 1L) * ne + 1L, ix$mu)] <- 1
  t0 <- stationary_start_tangent(s$H, s$K, C, dH, dK, dC)
  J$state <- t0$state
  J$cov <- t0$cov
  for (nme in c("prob", "state", "cov")) dimnames(J[[nme]]) <- list(NULL, names(theta))
  J
}

# The coincident index in the series' units (as Kim and Nelson rebuild it):
# its growth is the series' mean growth plus the factor times the mean
# response of the series to it in their own units,
#   g[t] = mean_i(center[i]) + mean_i(scale[i] lambda[i, 0]) f[t],
# and its level the cumulated growth from 100.
parts_extra.ms_setup_dfm <- function(setup, parts, theta, z) {
  reg <- setup$params
  lam0 <- vapply(seq_len(setup$dims$n), function(i)
    theta[[reg$index[[paste0("lambda", i)]][1L]]], double(1))
  b <- mean(setup$scale * lam0)
  a <- mean(setup$center)
  f <- parts$factor
  g <- a + b * f$estimate
  se <- abs(b) * f$se
  growth <- data.frame(estimate = g, se = se, lower = g - z * se, upper = g + z * se)
  lev <- 100 + cumsum(ifelse(is.na(g), 0, g))
  list(index_growth = growth,
       index = data.frame(estimate = lev, se = NA_real_, lower = NA_real_, upper = NA_real_))
}

# The starting points of a fit: the builder's start and the one-regime fit
# parted into regimes (one_regime_starts()): the factor's intercept in
# units of its innovation's standard deviation (1), centred on the
# one-regime intercept.
search_starts.ms_setup_dfm <- function(setup, stream, ...) {
  if (!is.null(setup$tvtp)) return(tvtp_search_starts(setup, stream))
  if (setup$k == 1L) return(NULL)
  one_regime_starts(setup, function(v1, pattern, sign) {
    list(mu = v1$mu + centred_offsets(pattern))
  })
}
