# Markov-switching dynamic factor model (Kim and Nelson 1998, Chauvet 1998)
#
#   y[i, t] = sum_{j <= min(i, r)} sum_{l = 0..L_i} lambda[i, j, l] f_j[t-l] + e[i, t],
#   f_j[t] = mu_j[S[t]] + sum_{l = 1..p} phi_j[l] f_j[t-l] + w_j[t],   w_j ~ N(0, 1),
#   e[i, t] = sum_{l = 1..q} psi[i, l] e[i, t-l] + v[i, t],  v ~ N(0, sigma2[i]),
#
# on the series standardised to mean 0 and variance 1 (when `standardize`):
# r common factors, each an AR(p) with a unit innovation variance (its
# scale is in the loadings), independent of each other; the factors in
# `sw` have a switching intercept, the others none (mu_j = 0); AR(q)
# idiosyncratic errors; series i loading on f_j[t], ..., f_j[t - L_i].
# With several factors the loadings are lower triangular (series i loads
# on no factor after i) and lambda[i, i, 0] > 0 (its log is the
# parameter), which identifies the factors' rotation and signs. As an
# ms_model: the state is (f_1[t], ..., f_1[t-m+1], ..., f_r[t-m+1],
# e[1, t], ..., e[1, t-q+1], ..., e[n, t-q+1]), m = max(p, L_i + 1), c the
# intercepts, H the companion blocks of each phi_j and psi_i, K the
# innovation variances, W the loadings (and a 1 for each error), R = 0
# (diag sigma2 when q = 0). The AR blocks are stationary for every
# parameter value (partial autocorrelations, tanh); each regime starts at
# its stationary mean (I - H)^-1 c_j with the stationary covariance, and
# the regimes at the chain's ergodic distribution.

ms_dfm <- function(Y, factors = 1, order = 2, errors = 2, lags = 0, k = 2,
                   standardize = TRUE, names = NULL, tvtp = NULL, burn = 0,
                   switching = 1) {
  fun <- "ms_dfm"
  call <- match.call()
  if (missing(Y)) Y <- NULL
  fnames <- dfm_factor_names(factors, fun)
  r <- length(fnames)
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
  if (r >= n) {
    arg_error(fun, "factors", sprintf(
      "must be fewer than the series (%d): with lower-triangular loadings factor j is loaded by series j, ..., %d only, and a factor that one series alone loads on cannot be told from that series' own error; got %d factors",
      n, n, r))
  }
  sw <- dfm_switching(switching, fnames, fun)
  obs <- as_observations(Y, n, fun, arg = "Y", name = "Y")
  Yv <- obs$y
  nt <- nrow(Yv)
  series <- colnames(Y)
  if (is.null(series)) series <- paste0("y", seq_len(n))
  if (!is.numeric(lags) || !length(lags) %in% c(1L, n) || anyNA(lags) ||
      any(lags < 0) || any(lags != round(lags))) {
    arg_error(fun, "lags", sprintf(
      "must be whole numbers of at least 0, one for all series or one per series (%d): the lags of the factors each series loads on; got %s",
      n, describe(lags)))
  }
  L <- rep_len(as.integer(lags), n)
  if (sum(!is.na(Yv)) < 4L * (n * r + r * p + k)) {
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

  dims <- dfm_dims(n, r, p, q, L, sw, fnames)
  st <- dfm_starts(Ys, dims, k)
  reg <- dfm_registry(dims, k, Z, series, if (is.null(names)) NULL else regimes)
  start <- param_pack(reg, dfm_start_values(st, dims, Z))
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
  parts <- lapply(dims$f0, function(at) {
    row <- matrix(0, 1L, ne)
    row[1L, at] <- 1
    row
  })
  new_setup(kind = "dfm", y = y_out, x = NULL, init = NULL,
            build = dfm_build(template, reg, dims, Z), dots = list(),
            start = start, natural = natural_of(reg),
            params = reg, template = template, dims = dims, k = k,
            switching = if (k > 1L) "intercept" else character(0),
            regimes = regimes, call = call,
            series = series, center = center, scale = scale,
            standardize = standardize, tvtp = Z, filter_tvtp = Z,
            parts = stats::setNames(parts, fnames), burn = burn,
            terms = param_terms(reg, dfm_terms(dims)),
            constant = if (!is.null(Z))
              ms_dfm(Y, factors, order, errors, lags, k, standardize, names, NULL,
                     burn, switching),
            one = if (k > 1L && is.null(Z))
              ms_dfm(Y, factors, order, errors, lags, 1L, standardize, NULL, NULL,
                     burn, switching))
}

# The factors' names from `factors`: a count (one factor is "factor", more
# are "factor1", ...) or the names themselves.
dfm_factor_names <- function(factors, fun) {
  if (is.character(factors)) {
    if (!length(factors) || anyNA(factors) || any(factors == "") || anyDuplicated(factors)) {
      arg_error(fun, "factors", sprintf(
        "must be the number of factors or their distinct, non-empty names; got %s",
        if (length(factors)) paste0("\"", factors, "\"", collapse = ", ") else describe(factors)))
    }
    return(factors)
  }
  if (!is.numeric(factors) || length(factors) != 1L || !is.finite(factors) ||
      factors != round(factors) || factors < 1) {
    arg_error(fun, "factors", sprintf(
      "must be the number of factors, a whole number of at least 1, or their names; got %s",
      describe(factors)))
  }
  if (factors == 1) "factor" else paste0("factor", seq_len(factors))
}

# The factors whose intercept switches: numbers or names of factors.
dfm_switching <- function(switching, fnames, fun) {
  j <- if (is.character(switching)) match(switching, fnames)
       else if (is.numeric(switching) && all(is.finite(switching)) &&
                all(switching == round(switching))) as.integer(switching)
  if (!length(j) || anyNA(j) || any(j < 1L | j > length(fnames)) || anyDuplicated(j)) {
    arg_error(fun, "switching", sprintf(
      "must give the factors whose intercept switches, each once: numbers from 1 to %d or names among %s; got %s",
      length(fnames), paste0("\"", fnames, "\"", collapse = ", "),
      if (is.character(switching)) paste0("\"", switching, "\"", collapse = ", ")
      else describe(switching)))
  }
  sort(j)
}

# Sizes and positions: r factors of m lags each in the state, factor j
# from f0[j]; the first element of each series' error block (`head`); the
# state elements each series loads on (`cols`, factor by factor, lags
# within) and the position among them of its positive loading (`pos`,
# lambda[i, i, 0] with several factors); ne in all.
dfm_dims <- function(n, r, p, q, L, sw, fnames) {
  m <- max(p, max(L) + 1L)
  f0 <- (seq_len(r) - 1L) * m + 1L
  head <- if (q > 0L) r * m + (seq_len(n) - 1L) * q + 1L else integer(0)
  cols <- lapply(seq_len(n), function(i)
    as.vector(outer(seq_len(L[i] + 1L) - 1L, f0[seq_len(min(i, r))], "+")))
  pos <- lapply(seq_len(n), function(i)
    if (r > 1L && i <= r) (i - 1L) * (L[i] + 1L) + 1L else integer(0))
  list(n = n, r = r, p = p, q = q, L = L, m = m, f0 = f0, sw = sw,
       factors = fnames, cols = cols, pos = pos, head = head, ne = r * m + n * q,
       phi = if (r == 1L) "phi" else paste0("phi", seq_len(r)))
}

# The state's blocks: each factor's lags, then each error's lags.
dfm_blocks <- function(d) {
  c(lapply(d$f0, function(f) f + seq_len(d$m) - 1L),
    lapply(d$head, function(h) h + seq_len(d$q) - 1L))
}

dfm_registry <- function(d, k, Z, series, regimes) {
  lam <- lapply(seq_len(d$n), function(i) {
    js <- seq_len(min(i, d$r))
    at <- if (d$r == 1L) series[i] else sprintf("%s, %s", series[i], rep(d$factors[js], each = d$L[i] + 1L))
    lab <- if (d$L[i] == 0L) sprintf("lambda[%s]", at)
           else sprintf("lambda%d[%s]", seq_len(d$L[i] + 1L) - 1L, at)
    param_block(paste0("lambda", i), length(d$cols[[i]]),
                transform = transform_loadings(lab, d$pos[[i]]))
  })
  phi <- lapply(seq_len(d$r), function(j) {
    lab <- if (d$r == 1L) sprintf("phi%d", seq_len(d$p))
           else sprintf("phi%d[%s]", seq_len(d$p), d$factors[j])
    param_block(d$phi[j], d$p, transform = transform_ar(function(rl) lab))
  })
  mu <- if (d$r == 1L) param_block("mu", 1L, k > 1L) else {
    at <- d$factors[d$sw]
    lab <- if (k == 1L) function(rl) sprintf("mu[%s]", at)
           else function(rl) sprintf("mu[%s, %s]", rep(at, length(rl)), rep(rl, each = length(at)))
    param_block("mu", length(at), k > 1L,
                transform = c(transform_identity(), list(labels = lab, natural_labels = lab)))
  }
  psi <- if (d$q > 0L) lapply(seq_len(d$n), function(i) {
    param_block(paste0("psi", i), d$q,
                transform = transform_ar(function(lab) sprintf("psi%d[%s]", seq_len(d$q), series[i])))
  })
  sig <- transform_log_variance()
  sig$labels <- function(lab) sprintf("log_sigma2[%s]", series)
  sig$natural_labels <- function(lab) sprintf("sigma[%s]", series)
  param_registry(c(list(if (k > 1L) transition_block(k, Z), mu), phi, lam, psi,
                   list(param_block("log_sigma2", d$n, transform = sig))), k, regimes)
}

# The part of the model each parameter block belongs to, for tidy().
dfm_terms <- function(d) {
  ids <- c("mu", d$phi, paste0("lambda", seq_len(d$n)),
           if (d$q > 0L) paste0("psi", seq_len(d$n)), "log_sigma2")
  parts <- c("factor", rep("factor", d$r), rep("loading", d$n),
             rep("error", if (d$q > 0L) d$n else 0L), "error")
  stats::setNames(as.list(parts), ids)
}

# A series' loadings, reported as they are except the one at `pos`
# (lambda[i, i, 0] with several factors), whose log is the parameter;
# its label is log_ and the reported one's.
transform_loadings <- function(labels, pos) {
  theta_labels <- labels
  theta_labels[pos] <- paste0("log_", labels[pos])
  list(natural = function(v) {
         v[pos] <- exp(v[pos])
         v
       },
       jacobian = function(v) {
         dv <- rep(1, length(v))
         dv[pos] <- exp(v[pos])
         diag(dv, length(v))
       },
       labels = function(lab) theta_labels, natural_labels = function(lab) labels)
}

# Starting values from the data: the first r principal components as the
# factors (with several, rotated so that their loadings are lower
# triangular with a positive diagonal), each rescaled to a unit innovation
# variance; loadings and errors by least squares; the intercepts of the
# switching factors by regime from k groups of the first one's values,
# the regimes numbered by its intercept, low to high.
dfm_starts <- function(Ys, d, k) {
  n <- d$n
  full <- stats::complete.cases(Ys)
  X <- Ys
  for (i in seq_len(n)) X[is.na(X[, i]), i] <- 0
  Fm <- dfm_principal_factors(X, full, d$r)
  fa <- lapply(seq_len(d$r), function(j) ar_least_squares(Fm[, j], d$p))
  for (j in seq_len(d$r)) Fm[, j] <- Fm[, j] / sqrt(max(fa[[j]]$s2, 1e-8))
  nt <- nrow(Ys)
  lambda <- vector("list", n)
  psi <- vector("list", n)
  s2 <- double(n)
  for (i in seq_len(n)) {
    Fl <- sapply(seq_len(min(i, d$r)), function(j) sapply(0:d$L[i], function(l)
      c(rep(NA, l), Fm[seq_len(nt - l), j])))
    Fl <- matrix(Fl, nt)
    ok <- stats::complete.cases(Fl, Ys[, i])
    b <- stats::lm.fit(Fl[ok, , drop = FALSE], Ys[ok, i])$coefficients
    b[is.na(b)] <- 0
    lambda[[i]] <- unname(b)
    e <- Ys[, i] - drop(Fl %*% b)
    ea <- ar_least_squares(e, d$q)
    psi[[i]] <- ea$phi
    s2[i] <- max(ea$s2, 0.01)
  }
  g <- rank_groups(Fm[, d$sw[1L]], k)
  mu <- t(matrix(vapply(d$sw, function(j) {
    f <- Fm[, j]
    w <- f - drop(stats::embed(c(rep(0, d$p), f), d$p + 1L)[, -1L, drop = FALSE] %*% fa[[j]]$phi)
    vapply(seq_len(k), function(s) mean(w[g == s], na.rm = TRUE), double(1))
  }, double(k)), k))
  o <- order(mu[1L, ])
  list(p0 = transition_start(g, k)[o, o, drop = FALSE], mu = mu[, o, drop = FALSE],
       phi = lapply(fa, function(a) a$phi), lambda = lambda, psi = psi, s2 = s2)
}

# The first r principal components of X (nt x n) as factors, from the
# complete rows `full`: one factor oriented so that the series load on it
# positively on the whole; several rotated, F V Q with t(V[1:r, ]) = Q R,
# so that their loadings V Q are lower triangular with a positive
# diagonal on the first r series.
dfm_principal_factors <- function(X, full, r) {
  V <- svd(X[full, , drop = FALSE], nu = 0L, nv = r)$v
  if (r == 1L) {
    if (sum(V) < 0) V <- -V
    return(X %*% V / sqrt(sum(V^2)))
  }
  qt <- qr(t(V[seq_len(r), , drop = FALSE]))
  s <- sign(diag(qr.R(qt)))
  s[s == 0] <- 1
  X %*% V %*% (qr.Q(qt) %*% diag(s, r))
}

# The starting values of the registry's blocks: the diagonal loadings as
# their logs (kept above 0.05).
dfm_start_values <- function(st, d, Z) {
  lam <- lapply(seq_len(d$n), function(i) {
    b <- st$lambda[[i]]
    b[d$pos[[i]]] <- log(pmax(b[d$pos[[i]]], 0.05))
    b
  })
  c(transition_start_values(st$p0, Z), list(mu = st$mu),
    stats::setNames(lapply(st$phi, pacf_from_ar), d$phi),
    stats::setNames(lam, paste0("lambda", seq_len(d$n))),
    if (d$q > 0L) stats::setNames(lapply(st$psi, pacf_from_ar), paste0("psi", seq_len(d$n))),
    list(log_sigma2 = log(st$s2)))
}

# The parameters at theta: the transition (k x k, or k x k x nt), the
# intercepts mu (a row per switching factor, a column per regime), each
# phi and psi with the Jacobians of their transforms, the loadings (one
# vector per series, on the state elements d$cols) and the error
# variances.
dfm_values <- function(reg, d, Z) {
  transition <- transition_of(reg, Z)
  ix <- reg$index
  function(theta) {
    theta <- as.double(theta)
    v <- list(p = transition(theta), mu = matrix(theta[ix$mu], length(d$sw)))
    v$phi <- lapply(d$phi, function(id) ar_from_pacf(theta[ix[[id]]]))
    v$lambda <- lapply(seq_len(d$n), function(i) {
      l <- theta[ix[[paste0("lambda", i)]]]
      l[d$pos[[i]]] <- exp(l[d$pos[[i]]])
      l
    })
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
  for (j in seq_len(d$r)) {
    f <- d$f0[j]
    H[f, f - 1L + seq_len(d$p)] <- v$phi[[j]]$phi
    K[f, f] <- 1
  }
  for (i in seq_len(d$n)) {
    W[i, d$cols[[i]]] <- v$lambda[[i]]
    if (d$q > 0L) {
      h <- d$head[i]
      H[h, h + seq_len(d$q) - 1L] <- v$psi[[i]]$phi
      K[h, h] <- v$s2[i]
      W[i, h] <- 1
    }
  }
  list(H = H, K = K, W = W, R = if (d$q > 0L) matrix(0, d$n, d$n) else diag(v$s2, d$n))
}

# The intercepts: c[f0[j], regime] = mu_j for the switching factors.
dfm_intercepts <- function(v, d, k) {
  C <- matrix(0, d$ne, k)
  C[d$f0[d$sw], ] <- v$mu
  C
}

dfm_build <- function(template, reg, d, Z) {
  force(template)
  k <- reg$k
  values <- dfm_values(reg, d, Z)
  function(theta) {
    v <- values(theta)
    s <- dfm_system(v, d)
    C <- dfm_intercepts(v, d, k)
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
  what <- if (d$r == 1L) sprintf("one factor AR(%d)", d$p)
          else sprintf("%d factors AR(%d) (%s), loadings lower triangular", d$r, d$p,
                       paste(d$factors, collapse = ", "))
  sw <- if (d$r == 1L) x$switching
        else sprintf("%s of %s", x$switching, paste(d$factors[d$sw], collapse = ", "))
  cat(sprintf("Markov-switching dynamic factor model: %d series, %s, errors AR(%d), %s, %d observations\n",
              d$n, what, d$q, regimes_text(x$k, sw), NROW(x$y)))
  print_start(x, digits)
}

# The arrays as dfm_build makes them, and their starting values:
#   c[f0_j, s] = mu_j[s]; H[f0_j, f0_j + l - 1] = phi_j[l](theta_phi_j);
#   H[h_i, h_i + l - 1] = psi[i, l]; K[h_i, h_i] = sigma2[i];
#   W[i, cols_i] = lambda_i, exp(theta) at the diagonal loading
#   (R = diag sigma2 when q = 0); prob the ergodic distribution;
#   state_j = (I - H)^-1 c_j, so d state_j = (I - H)^-1 (dc_j + dH state_j);
#   cov the stationary P.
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
  for (j in seq_len(d$r)) {
    f <- d$f0[j]
    dH[cbind(at(f, f - 1L + seq_len(d$p)), rep(ix[[d$phi[j]]], each = d$p))] <- v$phi[[j]]$jacobian
  }
  dK <- matrix(0, ne * ne, np)
  for (i in seq_len(d$n)) {
    cols <- d$cols[[i]]
    ii <- ix[[paste0("lambda", i)]]
    dl <- rep(1, length(ii))
    dl[d$pos[[i]]] <- v$lambda[[i]][d$pos[[i]]]
    for (j in seq_len(k)) J$W[cbind(i + d$n * (cols - 1L) + d$n * ne * (j - 1L), ii)] <- dl
    if (d$q > 0L) {
      h <- d$head[i]
      ip <- ix[[paste0("psi", i)]]
      dH[cbind(rep(at(h, h + seq_len(d$q) - 1L), d$q), rep(ip, each = d$q))] <- v$psi[[i]]$jacobian
      dK[at(h, h), ix$log_sigma2[i]] <- v$s2[i]
    } else {
      for (j in seq_len(k)) J$R[i + d$n * (i - 1L) + d$n * d$n * (j - 1L), ix$log_sigma2[i]] <- v$s2[i]
    }
  }
  # the intercepts: mu[, s] holds regime s's, a row per switching factor
  ns <- length(d$sw)
  rows_c <- as.vector(outer(d$f0[d$sw], (seq_len(k) - 1L) * ne, "+"))
  dC <- matrix(0, ne * k, np)
  dC[cbind(rows_c, ix$mu)] <- 1
  for (j in seq_len(k)) {
    J$H[(j - 1L) * ne * ne + seq_len(ne * ne), ] <- dH
    J$K[(j - 1L) * ne * ne + seq_len(ne * ne), ] <- dK
  }
  J$c[] <- dC
  # starting values
  t0 <- stationary_start_tangent(s$H, s$K, dfm_intercepts(v, d, k), dH, dK, dC)
  J$state <- t0$state
  J$cov <- t0$cov
  for (nme in c("prob", "state", "cov")) dimnames(J[[nme]]) <- list(NULL, names(theta))
  J
}

# The coincident index in the series' units (as Kim and Nelson rebuild it),
# from the one factor with a switching intercept (none when several
# switch): its growth is the series' mean growth plus the factor times the
# mean response of the series to it in their own units,
#   g[t] = mean_i(center[i]) + mean_i(scale[i] lambda[i, j, 0]) f_j[t],
# (lambda[i, j, 0] = 0 for a series before factor j), and its level the
# cumulated growth from 100.
parts_extra.ms_setup_dfm <- function(setup, parts, theta, z) {
  d <- setup$dims
  if (length(d$sw) != 1L) return(list())
  j <- d$sw
  W <- dfm_system(dfm_values(setup$params, d, setup$tvtp)(theta), d)$W
  b <- mean(setup$scale * W[, d$f0[j]])
  a <- mean(setup$center)
  f <- parts[[d$factors[j]]]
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
    list(mu = rep(v1$mu, setup$k) + rep(centred_offsets(pattern), each = length(v1$mu)))
  })
}
