# Ready-made models for ms_fit: each returns an "ms_setup", a list with the
# data (y, x), build(theta), starting values taken from the data, and
# natural(theta), the parameters reported in the fit (probabilities, means,
# standard deviations) with standard errors by the delta method.
#
# Transforms. Column i of the transition matrix (the move out of regime i)
# is a softmax with the probability of staying as the reference:
#   p[j, i] = exp(eta[j, i]) / (1 + sum_{l != i} exp(eta[l, i])),  j != i,
# so eta[j, i] = log(p[j, i] / p[i, i]); with two regimes a logistic.
# Variances are log variances, log_sigma2. Means, regression and
# autoregressive coefficients are not transformed.

transition_names <- function(k) {
  out <- character(0)
  for (i in seq_len(k)) for (j in seq_len(k)) {
    if (j != i) out <- c(out, sprintf("eta[%d,%d]", j, i))
  }
  out
}

probability_names <- function(k) {
  sprintf("p[%d,%d]", rep(seq_len(k), k), rep(seq_len(k), each = k))
}

# eta (k (k - 1), by column i, then row j != i) to the k x k matrix p.
transition_from_eta <- function(eta, k) {
  p <- matrix(0, k, k)
  pos <- 0L
  for (i in seq_len(k)) {
    e <- double(k)
    e[-i] <- eta[pos + seq_len(k - 1L)]
    pos <- pos + k - 1L
    w <- exp(e - max(e))
    p[, i] <- w / sum(w)
  }
  p
}

eta_from_transition <- function(p) {
  k <- nrow(p)
  out <- double(0)
  for (i in seq_len(k)) out <- c(out, log(p[-i, i] / p[i, i]))
  out
}

# Transition counts of a regime sequence with one added to every cell:
# starting probabilities that are never 0.
transition_start <- function(g, k) {
  n <- matrix(1, k, k)
  for (t in seq_along(g)[-1L]) {
    if (!is.na(g[t - 1L]) && !is.na(g[t])) {
      n[g[t], g[t - 1L]] <- n[g[t], g[t - 1L]] + 1
    }
  }
  sweep(n, 2L, colSums(n), "/")
}

# k groups of equal size by the rank of key (NA stays NA): group 1 holds
# the smallest values.
rank_groups <- function(key, k) {
  g <- rep(NA_integer_, length(key))
  ok <- !is.na(key)
  n <- sum(ok)
  g[ok] <- pmin(k, as.integer(ceiling(k * rank(key[ok], ties.method = "first") / n)))
  g
}

check_switching <- function(switching, choices, fun) {
  if (!is.character(switching) || length(switching) == 0L ||
      anyNA(switching) || !all(switching %in% choices)) {
    arg_error(fun, "switching", sprintf(
      "must name what switches with the regime, one or more of %s; got %s",
      paste0("\"", choices, "\"", collapse = ", "),
      if (is.character(switching)) paste0("\"", switching, "\"", collapse = ", ")
      else describe(switching)))
  }
  unique(switching)
}

# Variance floor for starting values.
variance_floor <- function(y) {
  v <- stats::var(y)
  if (!is.finite(v) || v <= 0) 1 else 1e-6 * v
}

new_spec <- function(...) structure(list(...), class = "ms_setup")

# A model from a template: the arrays of ms_model() replaced by new values
# of the same shape, so that an evaluation does not repeat the checks of
# ms_model(). Values that are not finite, and variances that are not
# positive, are an error (which ms_fit turns into a penalty).
refill <- function(template, ...) {
  vals <- list(...)
  for (nme in names(vals)) {
    v <- vals[[nme]]
    if (!all(is.finite(v))) {
      stop(sprintf("the parameters give non-finite values in `%s`", nme), call. = FALSE)
    }
    template[[nme]][] <- v
  }
  template
}

check_series <- function(y, fun, min_nt) {
  obs <- as_observations(y, 1L, fun)
  nt <- nrow(obs$y)
  if (sum(!is.na(obs$y)) < min_nt) {
    arg_error(fun, "y", sprintf(
      "must have at least %d observed values for this model; got %d",
      min_nt, sum(!is.na(obs$y))))
  }
  obs
}

# Markov-switching regression ----------------------------------------------

ms_regression <- function(y, x = NULL, k = 2,
                          switching = c("mean", "variance", "coefficients"),
                          intercept = TRUE, names = NULL) {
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
  X <- if (is.null(x)) matrix(0, nt, 0L) else as_inputs(x, nt, NCOL(x), fun)
  if (intercept) X <- cbind(`(Intercept)` = rep(1, nt), X)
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
  coef_names <- character(0)
  coef_map <- matrix(0L, k, nx)        # position in theta of B[j, c]
  ne <- length(transition_names(k))
  pos <- ne
  for (cc in seq_len(nx)) {
    if (sw_col[cc]) {
      coef_names <- c(coef_names, sprintf("%s[%d]", cn[cc], seq_len(k)))
      coef_map[, cc] <- pos + seq_len(k)
      pos <- pos + k
    } else {
      coef_names <- c(coef_names, cn[cc])
      coef_map[, cc] <- pos + 1L
      pos <- pos + 1L
    }
  }
  var_names <- if (sw_var) sprintf("log_sigma2[%d]", seq_len(k)) else "log_sigma2"
  iv <- pos + seq_along(var_names)
  start_coef <- double(0)
  for (cc in seq_len(nx)) {
    start_coef <- c(start_coef, if (sw_col[cc]) B0[, cc] else B0[1L, cc])
  }
  start <- c(eta_from_transition(p0), start_coef, log(s2))
  names(start) <- c(transition_names(k), coef_names, var_names)

  template <- ms_model(p = p0, B = lapply(seq_len(k), function(j) matrix(B0[j, ], 1L)),
                       R = if (sw_var) as.list(s2) else s2, names = regimes)
  build <- regression_build(template, k, ne, coef_map, iv)
  natural <- regression_natural(k, ne, coef_map, iv, coef_names, sw_var)
  y_out <- if (is.null(obs$tsp)) obs$y[, 1L] else y
  new_spec(type = "regression", y = y_out, x = X, build = build,
           start = start, natural = natural, k = k, switching = switching,
           regimes = regimes, call = call)
}

regression_build <- function(template, k, ne, coef_map, iv) {
  force(template)
  function(theta) {
    theta <- as.double(theta)
    p <- transition_from_eta(theta[seq_len(ne)], k)
    B <- theta[t(coef_map)]            # B[1, c, j]: c fastest, then j
    s2 <- rep_len(exp(theta[iv]), k)
    if (any(!(s2 > 0))) stop("a variance is 0 (log_sigma2 below the range of exp)", call. = FALSE)
    refill(template, p = p, B = B, R = s2)
  }
}

regression_natural <- function(k, ne, coef_map, iv, coef_names, sw_var) {
  ic <- ne + seq_along(coef_names)
  function(theta) {
    theta <- as.double(theta)
    p <- transition_from_eta(theta[seq_len(ne)], k)
    out <- c(as.vector(p), theta[ic], sqrt(exp(theta[iv])))
    names(out) <- c(probability_names(k), coef_names,
                    if (sw_var) sprintf("sigma[%d]", seq_len(k)) else "sigma")
    out
  }
}

# Markov-switching autoregression (Hamilton 1989) --------------------------
#
#   y[t] - mu[S[t]] = sum_{l = 1..q} phi_l (y[t-l] - mu[S[t-l]]) + e[t],
#   e[t] ~ N(0, sigma2[S[t]]),
#
# as a state-space model with the state a[t] = (z[t], ..., z[t-q+1]) of
# deviations z[t] = y[t] - mu[S[t]], H the companion matrix of phi,
# y[t] = mu[S[t]] + z[t] and no observation noise. The regime of the model
# is the composite (S[t], ..., S[t-q+1]), k^q of them: it fixes every
# deviation in the state, so the collapse of the filter over S[t-q] loses
# nothing and the filter is exact. Composite j can follow composite i only
# when the two share S[t-1], ..., S[t-q+1]; then p[j, i] is the base
# probability of moving from S[t-1] to S[t].
#
# The likelihood is conditional on the first q observations, as in
# Hamilton (1989): the filter starts at t = q with the deviations of each
# composite known exactly and the composites at their ergodic
# probabilities, and runs over y[q+1], ..., y[nt].

ms_ar <- function(y, order = 1, k = 2, switching = "mean", names = NULL) {
  fun <- "ms_ar"
  call <- match.call()
  switching <- check_switching(switching, c("mean", "variance", "ar"), fun)
  q <- check_count(order, fun, "order", min = 1)
  k <- check_count(k, fun, "k", min = 2)
  nc <- k^q
  if (nc > 256) {
    arg_error(fun, "order", sprintf(
      "gives %d composite regimes (k^order = %d^%d); at most 256 are supported",
      nc, k, q))
  }
  if (missing(y)) y <- NULL
  obs <- as_observations(y, 1L, fun)
  yv <- obs$y[, 1L]
  nt <- length(yv)
  if (nt < q + 2L * k + 2L * q) {
    arg_error(fun, "y", sprintf(
      "is too short for an autoregression of order %d with %d regimes: %d time points",
      q, k, nt))
  }
  if (anyNA(yv[seq_len(q)])) {
    arg_error(fun, "y", sprintf(
      "must have its first %d value%s observed: the likelihood is conditional on them",
      q, if (q == 1L) "" else "s"))
  }
  regimes <- if (is.null(names)) paste0("regime", seq_len(k))
             else regime_names(names, diag(k), k, fun)
  sw_mu <- "mean" %in% switching
  sw_var <- "variance" %in% switching
  sw_ar <- "ar" %in% switching

  # Composite c (1-based) is (S[t], ..., S[t-q+1]) = S[, c], S[t] varying
  # fastest.
  S <- matrix(0L, q, nc)
  for (l in seq_len(q)) S[l, ] <- ((seq_len(nc) - 1L) %/% k^(l - 1L)) %% k + 1L
  allowed <- matrix(TRUE, nc, nc)
  if (q > 1L) {
    for (l in 2:q) allowed <- allowed & outer(S[l, ], S[l - 1L, ], "==")
  }
  now <- S[1L, ]
  from_to <- cbind(rep(now, nc), rep(now, each = nc))
  comp_names <- apply(S, 2L, function(s) paste(regimes[s], collapse = "/"))

  # Starting values from the data.
  lagm <- function(z) {
    Z <- matrix(NA_real_, nt, q)
    for (l in seq_len(q)) Z[(l + 1L):nt, l] <- z[seq_len(nt - l)]
    Z
  }
  ar_ls <- function(z, rows) {
    Z <- lagm(z)
    use <- rows & stats::complete.cases(Z, z) & seq_len(nt) > q
    if (sum(use) <= q + 1L) return(NULL)
    f <- stats::lm.fit(Z[use, , drop = FALSE], z[use])
    if (f$rank < q) NULL else f$coefficients
  }
  g <- rank_groups(yv, k)
  mu0 <- if (sw_mu) vapply(seq_len(k), function(j) mean(yv[g == j], na.rm = TRUE), double(1))
         else mean(yv, na.rm = TRUE)
  z <- yv - rep_len(mu0, k)[g]
  phi <- ar_ls(z, rep(TRUE, nt))
  if (is.null(phi)) phi <- rep(0, q)
  res <- z - drop(lagm(z) %*% phi)
  if (!sw_mu) g <- rank_groups(if (sw_var) abs(res) else yv, k)
  phi0 <- matrix(phi, q, k)
  if (sw_ar) {
    for (j in seq_len(k)) {
      pj <- ar_ls(z, !is.na(g) & g == j)
      if (!is.null(pj)) phi0[, j] <- pj
    }
  }
  res <- z - rowSums(lagm(z) * t(phi0)[g, , drop = FALSE])
  floor <- variance_floor(yv)
  s20 <- if (sw_var) vapply(seq_len(k), function(j) mean(res[!is.na(g) & g == j]^2, na.rm = TRUE), double(1))
         else mean(res^2, na.rm = TRUE)
  s20[!is.finite(s20)] <- mean(res^2, na.rm = TRUE)
  s20 <- pmax(s20, floor)
  p0 <- transition_start(g, k)

  ne_eta <- length(transition_names(k))
  mu_names <- if (sw_mu) sprintf("mu[%d]", seq_len(k)) else "mu"
  ar_names <- if (sw_ar) sprintf("ar%d[%d]", rep(seq_len(q), k), rep(seq_len(k), each = q))
              else sprintf("ar%d", seq_len(q))
  var_names <- if (sw_var) sprintf("log_sigma2[%d]", seq_len(k)) else "log_sigma2"
  im <- ne_eta + seq_along(mu_names)
  ia <- max(im) + seq_along(ar_names)
  iv <- max(ia) + seq_along(var_names)
  start <- c(eta_from_transition(p0), mu0,
             if (sw_ar) as.vector(phi0) else phi0[, 1L], log(s20))
  names(start) <- c(transition_names(k), mu_names, ar_names, var_names)

  # The template: composite regimes, companion H, K with the innovation
  # variance in [1, 1], W = (1, 0, ..., 0), B the mean (x = 1), R = 0.
  Hc <- matrix(0, q, q)
  if (q > 1L) Hc[cbind(2:q, 1:(q - 1L))] <- 1
  Hc[1L, ] <- phi0[, 1L]
  Kc <- matrix(0, q, q)
  Kc[1L, 1L] <- s20[1L]
  template <- ms_model(p = diag(nc), H = rep(list(Hc), nc), K = rep(list(Kc), nc),
                       W = matrix(c(1, rep(0, q - 1L)), 1L),
                       B = as.list(rep_len(mu0, k)[now]), R = 0,
                       names = comp_names)
  template <- declare_base(template, now, regimes, pair_dependent = TRUE)
  yeff <- yv[-seq_len(q)]
  y_out <- if (is.null(obs$tsp)) yeff
           else stats::ts(yeff, start = obs$tsp[1L] + q / obs$tsp[3L],
                          frequency = obs$tsp[3L])
  build <- ar_build(template, k, q, nc, S, now, allowed, from_to, yv[q:1],
                    ne_eta, im, ia, iv, sw_ar)
  natural <- ar_natural(k, q, ne_eta, im, ia, iv, mu_names, ar_names, sw_var)
  new_spec(type = "ar", y = y_out, x = matrix(1, nt - q, 1L,
                                               dimnames = list(NULL, "(Intercept)")),
           build = build, start = start, natural = natural, k = k,
           order = q, switching = switching, regimes = regimes,
           composites = comp_names, composite_regimes = S, data = y,
           call = call)
}

ar_build <- function(template, k, q, nc, S, now, allowed, from_to, y0,
                     ne_eta, im, ia, iv, sw_ar) {
  force(template)
  H <- template$H
  K <- template$K
  function(theta) {
    theta <- as.double(theta)
    p <- transition_from_eta(theta[seq_len(ne_eta)], k)
    mu <- rep_len(theta[im], k)
    phi <- matrix(theta[ia], q, if (sw_ar) k else 1L)
    s2 <- rep_len(exp(theta[iv]), k)
    if (any(!(s2 > 0))) stop("a variance is 0 (log_sigma2 below the range of exp)", call. = FALSE)
    P <- matrix(p[from_to], nc, nc)
    P[!allowed] <- 0
    for (j in seq_len(nc)) {
      H[1L, , j] <- phi[, if (sw_ar) now[j] else 1L]
      K[1L, 1L, j] <- s2[now[j]]
    }
    model <- refill(template, p = P, H = H, K = K, B = mu[now])
    pi <- ergodic_or_null(p)
    if (is.null(pi)) stop("the transition matrix has no unique ergodic distribution", call. = FALSE)
    prob <- pi[S[q, ]]
    if (q > 1L) {
      for (l in seq_len(q - 1L)) prob <- prob * p[cbind(S[l, ], S[l + 1L, ])]
    }
    state <- matrix(y0, q, nc) - matrix(mu[S], q, nc)
    list(model = model,
         init = ms_init(prob = prob / sum(prob), state = state,
                        cov = matrix(0, q, q)))
  }
}

ar_natural <- function(k, q, ne_eta, im, ia, iv, mu_names, ar_names, sw_var) {
  function(theta) {
    theta <- as.double(theta)
    p <- transition_from_eta(theta[seq_len(ne_eta)], k)
    out <- c(as.vector(p), theta[im], theta[ia], sqrt(exp(theta[iv])))
    names(out) <- c(probability_names(k), mu_names, ar_names,
                    if (sw_var) sprintf("sigma[%d]", seq_len(k)) else "sigma")
    out
  }
}

print.ms_setup <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  what <- if (x$type == "ar") {
    sprintf("Markov-switching autoregression of order %d (%d composite regimes)",
            x$order, length(x$composites))
  } else "Markov-switching regression"
  cat(sprintf("%s: %d regimes, switching %s, %d observations\n", what, x$k,
              paste(x$switching, collapse = " and "), NROW(x$y)))
  cat("Parameters and starting values (fit with ms_fit()):\n")
  print(x$start, digits = digits)
  invisible(x)
}
