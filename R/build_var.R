# Markov-switching vector autoregression (Krolzig 1997) ---------------------
#
# Intercept form (MSI, MSIA, MSIH, MSIAH):
#   y[t] = nu[S[t]] + sum_{l = 1..q} A_l[S[t]] y[t-l] + beta x[t] + e[t],
# mean form (MSM, MSMA, MSMH, MSMAH):
#   y[t] - mu[S[t]] = sum_l A_l[S[t]] (y[t-l] - mu[S[t-l]]) + beta x[t] + e[t],
# e[t] ~ N(0, Sigma[S[t]]), y of ny variables, x exogenous regressors.
#
# The intercept form is a multivariate switching regression on
# x[t] = (1, y[t-1]', ..., y[t-q]', x[t]') without a state: B of regime j
# is (nu[j], A_1[j], ..., A_q[j], beta), R = Sigma[j]. The mean form is the
# same regression over the k^(q+1) composites (S[t], ..., S[t-q]), whose
# intercept is mu[S[t]] - sum_l A_l mu[S[t-l]]; a composite moves only into
# those that share its lags, with the base probability of S[t-1] -> S[t].
# Neither has a state, so the filter and Kim's smoother are exact; results
# are in the base regimes. Both are conditional on the first q
# observations. Each Sigma is L L' with L lower triangular, its diagonal
# log-transformed, so that every parameter value gives a covariance.

var_switches <- c("intercept", "mean", "ar", "covariance")

ms_var <- function(Y, order = 1, k = 2, switching = "intercept", x = NULL,
                   names = NULL, tvtp = NULL, burn = 0) {
  fun <- "ms_var"
  call <- match.call()
  switching <- check_switching(switching, var_switches, fun)
  if (all(c("intercept", "mean") %in% switching)) {
    arg_error(fun, "switching", "cannot hold both \"intercept\" and \"mean\": the two forms of the model switch one or the other")
  }
  q <- check_count(order, fun, "order", min = 1)
  k <- check_count(k, fun, "k", min = 1)
  # one regime: the VAR itself, in the intercept form
  if (k == 1L) switching <- character(0)
  form <- if ("mean" %in% switching) "mean" else "intercept"
  if (missing(Y)) Y <- NULL
  if (is.null(Y)) arg_error(fun, "Y", "is required: the observations, an nt x ny matrix (time in rows), data frame or multivariate ts; got NULL")
  obs <- as_observations(Y, NCOL(Y), fun, arg = "Y")
  yv <- obs$y
  nt <- nrow(yv)
  ny <- ncol(yv)
  yn <- colnames(yv)
  if (anyNA(yv)) {
    bad <- which(rowSums(is.na(yv)) > 0)[1L]
    arg_error(fun, "Y", sprintf(
      "must be observed at every time point (the lags are regressors); got a missing value at time point %d", bad))
  }
  X0 <- var_exogenous(x, obs$tsp, nt, fun)
  m <- ncol(X0)
  nx <- 1L + ny * q + m
  nc <- if (form == "mean") k^(q + 1L) else k
  if (nc > 256) {
    arg_error(fun, "order", sprintf(
      "gives %d composite regimes in the mean form (k^(order + 1) = %d^%d); at most 256 are supported",
      nc, k, q + 1L))
  }
  need <- q + nx + k
  if (nt < need) {
    arg_error(fun, "Y", sprintf(
      "is too short for a VAR of order %d in %d variables with %d regime%s: at least %d time points are needed; got %d",
      q, ny, k, if (k == 1L) "" else "s", need, nt))
  }
  regimes <- if (is.null(names)) as.character(seq_len(k))
             else regime_names(names, diag(k), k, fun)
  Z <- if (!is.null(tvtp)) {
    if (k == 1L) arg_error(fun, "tvtp", "must be NULL with one regime (k = 1): there are no moves")
    as_tvtp(tvtp, nt, fun)
  }
  sw <- list(level = any(c("intercept", "mean") %in% switching),
             ar = "ar" %in% switching, cov = "covariance" %in% switching)

  # the regression rows t = q + 1 .. nt
  rows <- seq_len(nt)[-seq_len(q)]
  lagged <- do.call(cbind, lapply(seq_len(q), function(l) yv[rows - l, , drop = FALSE]))
  colnames(lagged) <- sprintf("%s.l%d", rep(yn, q), rep(seq_len(q), each = ny))
  X <- cbind(`(Intercept)` = 1, lagged, X0[rows, , drop = FALSE])
  yeff <- yv[rows, , drop = FALSE]

  st <- var_start_values(yeff, X, k, sw, q, form)
  reg <- var_registry(k, Z, ny, q, colnames(X0), yn, sw, form,
                      if (is.null(names)) NULL else regimes)
  values <- c(transition_start_values(st$p, Z),
              list(level = if (sw$level) st$level else st$level[, 1L],
                   A = if (sw$ar) st$A else st$A[, 1L]),
              if (m > 0L) list(beta = st$beta),
              list(L = if (sw$cov) st$L else st$L[, 1L]))
  start <- param_pack(reg, values)
  check_start_scale(start, fun, if (m > 0L) c("Y", "x") else "Y")

  y_out <- if (is.null(obs$tsp)) yeff
           else stats::ts(yeff, start = obs$tsp[1L] + q / obs$tsp[3L],
                          frequency = obs$tsp[3L])
  Zf <- if (!is.null(Z)) Z[rows, , drop = FALSE]
  parts <- if (form == "mean") var_mean_form(reg, k, q, ny, nx, m, regimes, Z, nt)
           else var_intercept_form(reg, k, q, ny, nx, regimes, Zf)
  new_setup(kind = "var", y = y_out, x = X, init = NULL, build = parts$build,
            dots = list(), start = start,
            natural = natural_of(reg), params = reg,
            template = parts$template, form = form, k = k, order = q,
            switching = switching, sw = sw, regimes = regimes, variables = yn,
            exogenous = colnames(X0), data = Y, exog = x, call = call,
            comp = parts$comp, tvtp = Z, filter_tvtp = Zf, fit_class = "ms_var_fit",
            coef_positions = parts$coef_positions,
            burn = check_burn(burn, NROW(y_out), fun),
            constant = if (!is.null(Z)) ms_var(Y, order, k, switching, x, names, NULL, burn))
}

# Exogenous regressors: an nt x m matrix (m = 0 without them), matched by
# time to a ts of observations.
var_exogenous <- function(x, tsp, nt, fun) {
  if (is.null(x)) return(matrix(0, nt, 0L))
  x <- align_inputs(x, tsp, fun)
  if (NCOL(x) == 0L) {
    arg_error(fun, "x", sprintf("must hold at least one regressor column for each of the nt = %d time points, or be NULL; got %s",
                                nt, describe(x)))
  }
  as_inputs(x, nt, NCOL(x), fun, nt_from = "`Y`")
}

# Krolzig's name of the model: MSIAH(2)-VAR(1), MSM(3)-VAR(2), ...
var_label <- function(setup) {
  sw <- setup$sw
  if (setup$k == 1L) return(sprintf("VAR(%d)", setup$order))
  letters <- paste0(if (sw$level) if (setup$form == "mean") "M" else "I",
                    if (sw$ar) "A", if (sw$cov) "H")
  sprintf("MS%s(%d)-VAR(%d)", letters, setup$k, setup$order)
}

# Parameter registry --------------------------------------------------------

# Blocks: the transition, the intercepts nu (or means mu), the AR matrices
# [A_1 ... A_q] by column, the exogenous coefficients, the Cholesky factors.
var_registry <- function(k, Z, ny, q, xn, yn, sw, form, regimes) {
  lt <- which(lower.tri(diag(ny), diag = TRUE))
  ri <- row(diag(ny))[lt]
  ci <- col(diag(ny))[lt]
  lev <- if (form == "mean") "mu" else "nu"
  a_names <- sprintf("A%d[%s,%s]", rep(seq_len(q), each = ny * ny),
                     rep(yn, ny * q), rep(rep(yn, each = ny), q))
  # one regime has no transition parameters
  blocks <- c(if (k > 1L) list(transition_block(k, Z)), list(
    param_block("level", ny, sw$level, label = sprintf("%s[%s]", lev, yn), numbered = FALSE),
    param_block("A", ny * ny * q, sw$ar, label = a_names, numbered = FALSE)))
  if (length(xn)) {
    blocks <- c(blocks, list(param_block(
      "beta", ny * length(xn), FALSE, numbered = FALSE,
      label = sprintf("beta[%s,%s]", rep(yn, length(xn)), rep(xn, each = ny)))))
  }
  theta_l <- ifelse(ri == ci, sprintf("log L[%s,%s]", yn[ri], yn[ci]),
                    sprintf("L[%s,%s]", yn[ri], yn[ci]))
  blocks <- c(blocks, list(param_block(
    "L", length(lt), sw$cov, transform_cholesky(ny), label = theta_l,
    natural = sprintf("Sigma[%s,%s]", yn[ri], yn[ci]), numbered = FALSE)))
  param_registry(blocks, k, regimes)
}

# The lower triangle of L, by column, with log diagonal, per regime; the
# reported values are the lower triangle of Sigma = L L'.
transform_cholesky <- function(ny) {
  lt <- which(lower.tri(diag(ny), diag = TRUE))
  nl <- length(lt)
  one <- function(v) {
    L <- chol_factor(v, ny, lt)
    (L %*% t(L))[lt]
  }
  list(natural = function(v) {
         unlist(lapply(seq_len(length(v) / nl), function(j) one(v[(j - 1L) * nl + seq_len(nl)])))
       },
       jacobian = function(v) {
         n <- length(v) / nl
         J <- matrix(0, length(v), length(v))
         for (j in seq_len(n)) {
           at <- (j - 1L) * nl + seq_len(nl)
           J[at, at] <- matrix(cholesky_jacobian(v[at], ny, lt), ny * ny)[lt, ]
         }
         J
       })
}

chol_factor <- function(v, ny, lt) {
  L <- matrix(0, ny, ny)
  L[lt] <- v
  diag(L) <- exp(diag(L))
  L
}

# d vec(Sigma) / d v for Sigma = L L': the element (a, b) of L with
# derivative s (exp of the diagonal, else 1) moves Sigma by
# s (e_a L[, b]' + L[, b] e_a').
cholesky_jacobian <- function(v, ny, lt) {
  L <- chol_factor(v, ny, lt)
  ri <- row(L)[lt]
  ci <- col(L)[lt]
  J <- matrix(0, ny * ny, length(lt))
  for (r in seq_along(lt)) {
    a <- ri[r]; b <- ci[r]
    s <- if (a == b) L[a, a] else 1
    D <- matrix(0, ny, ny)
    D[a, ] <- L[, b]
    D <- s * (D + t(D))
    J[, r] <- as.vector(D)
  }
  J
}

# theta's L block of each regime from covariance matrices (ny x ny x k).
cholesky_theta <- function(S) {
  ny <- dim(S)[1L]
  lt <- which(lower.tri(diag(ny), diag = TRUE))
  matrix(vapply(seq_len(dim(S)[3L]), function(j) {
    L <- t(chol(matrix(S[, , j], ny, ny)))
    diag(L) <- log(diag(L))
    L[lt]
  }, double(length(lt))), length(lt))
}

# Starting values: least squares of the VAR, then k groups of the time
# points by the first principal component of its residuals (by their size
# when only the covariance switches), each group's intercept (mean), AR
# matrices and covariance.
var_start_values <- function(Yt, X, k, sw, q, form) {
  ny <- ncol(Yt)
  ls <- stats::lm.fit(X, Yt)
  if (ls$rank < ncol(X)) {
    arg_error("ms_var", if (ncol(X) > 1L + ny * q) "x" else "Y",
              "gives collinear regressors (the intercept, the lags of `Y` and `x`): the VAR is not identified")
  }
  Bt <- matrix(ls$coefficients, ncol(X), ny)
  E <- matrix(ls$residuals, ncol = ny)
  u <- svd(stats::cov(E))$u[, 1L]
  pc <- drop(scale(E, scale = FALSE) %*% (u * sign(sum(u))))
  g <- rank_groups(if (sw$level || sw$ar || !sw$cov) pc else abs(pc), k)
  B <- array(t(Bt), c(ny, ncol(X), k))
  for (j in seq_len(k)) {
    if (sw$level) B[, 1L, j] <- Bt[1L, ] + colMeans(E[g == j, , drop = FALSE])
    if (sw$ar) {
      f <- stats::lm.fit(X[g == j, , drop = FALSE], Yt[g == j, , drop = FALSE])
      if (f$rank == ncol(X)) B[, 1L + seq_len(ny * q), j] <- t(matrix(f$coefficients, ncol(X)))[, 1L + seq_len(ny * q)]
    }
  }
  floor <- diag(apply(Yt, 2L, variance_floor), ny)
  S <- array(0, c(ny, ny, k))
  for (j in seq_len(k)) {
    Ej <- Yt[g == j, , drop = FALSE] - X[g == j, , drop = FALSE] %*% t(matrix(B[, , j], ny))
    S[, , j] <- crossprod(Ej) / nrow(Ej) + floor
  }
  if (!sw$cov) {
    Sp <- crossprod(Yt - X %*% t(matrix(B[, , 1L], ny))) / nrow(Yt) + floor
    for (j in seq_len(k)) S[, , j] <- Sp
  }
  level <- B[, 1L, , drop = TRUE]
  A <- matrix(B[, 1L + seq_len(ny * q), ], ny * ny * q, k)
  if (form == "mean") level <- var_means(matrix(level, ny, k), A, ny, q)
  list(p = if (k == 1L) matrix(1) else transition_start(g, k),
       level = matrix(level, ny, k), A = A,
       beta = B[, -seq_len(1L + ny * q), 1L], L = cholesky_theta(S))
}

# The means mu[j] = (I - sum_l A_l[j])^-1 nu[j] of intercepts nu (ny x k)
# with the AR matrices A (ny ny q x k, or one column); the intercept where
# the VAR has a unit root.
var_means <- function(nu, A, ny, q) {
  k <- ncol(nu)
  vapply(seq_len(k), function(j) {
    a <- array(A[, min(j, ncol(A))], c(ny, ny, q))
    M <- diag(ny) - rowSums(a, dims = 2L)
    out <- tryCatch(solve(M, nu[, j]), error = function(e) nu[, j])
    if (all(is.finite(out))) out else nu[, j]
  }, double(ny))
}

# The intercept form -----------------------------------------------------------

# theta positions of B[i, c, j] (ny x nx x k) for the blocks of reg.
var_coef_positions <- function(reg, ny, q, k) {
  lev <- param_positions(reg, "level")
  A <- param_positions(reg, "A")
  beta <- if (!is.null(reg$index$beta)) param_positions(reg, "beta")
  out <- array(0L, c(ny, 1L + ny * q + if (is.null(beta)) 0L else nrow(beta) / ny, k))
  for (j in seq_len(k)) {
    out[, , j] <- cbind(lev[, j], matrix(A[, j], ny), if (!is.null(beta)) matrix(beta[, j], ny))
  }
  out
}

var_intercept_form <- function(reg, k, q, ny, nx, regimes, Zf) {
  bmap <- var_coef_positions(reg, ny, q, k)
  sigma <- var_sigmas(reg, ny)
  transition <- transition_of(reg, Zf)
  p0 <- diag(k)
  template <- ms_model(p = if (is.null(Zf)) p0 else array(p0, c(k, k, nrow(Zf))),
                       B = lapply(seq_len(k), function(j) matrix(0, ny, nx)),
                       R = rep(list(diag(ny)), k), names = regimes)
  build <- function(theta) {
    theta <- as.double(theta)
    S <- sigma(theta)
    refill(template, p = transition(theta), B = theta[bmap], R = S)
  }
  list(build = build, template = template, coef_positions = bmap)
}

# theta -> the covariances of the regimes, ny x ny x k.
var_sigmas <- function(reg, ny) {
  k <- reg$k
  lt <- which(lower.tri(diag(ny), diag = TRUE))
  pos <- param_positions(reg, "L")
  function(theta) {
    S <- array(0, c(ny, ny, k))
    for (j in seq_len(k)) {
      L <- chol_factor(theta[pos[, j]], ny, lt)
      S[, , j] <- L %*% t(L)
    }
    if (!all(is.finite(S))) stop("the parameters give non-finite values in `Sigma`", call. = FALSE)
    if (any(!(S[cbind(seq_len(ny), seq_len(ny), rep(seq_len(k), each = ny))] > 0))) {
      stop("a variance is 0 (log L below the range of exp)", call. = FALSE)
    }
    S
  }
}

# The mean form ----------------------------------------------------------------

# Composite c is (S[t], ..., S[t-q]) = S[, c], S[t] varying fastest. It
# moves into (s, S[t], ..., S[t-q+1] of c) with the base p[s, S[t] of c].
# It starts at time q with probability
#   pi[S[t-q]] p_1[S[t-q+1], S[t-q]] prod_{l = 2..q} p_l[S[t-q+l], S[t-q+l-1]],
# pi the ergodic distribution of the first row's matrix and p_l that of row
# l (the same constant matrix without covariates): the lags' regimes as the
# chain runs into the first observation used.
var_composites <- function(k, q) {
  nc <- k^(q + 1L)
  S <- matrix(0L, q + 1L, nc)
  for (l in seq_len(q + 1L)) S[l, ] <- ((seq_len(nc) - 1L) %/% k^(l - 1L)) %% k + 1L
  now <- S[1L, ]
  allowed <- matrix(TRUE, nc, nc)
  for (l in seq_len(q)) allowed <- allowed & outer(S[l + 1L, ], S[l, ], "==")
  list(S = S, now = now, allowed = allowed,
       from_to = cbind(rep(now, nc), rep(now, each = nc)))
}

var_mean_form <- function(reg, k, q, ny, nx, m, regimes, Z, nt) {
  comp <- var_composites(k, q)
  S <- comp$S
  now <- comp$now
  nc <- ncol(S)
  nf <- nt - q
  sigma <- var_sigmas(reg, ny)
  values <- var_mean_values(reg, ny, q)
  transition <- transition_of(reg, Z)
  template <- ms_model(p = if (is.null(Z)) diag(nc) else array(diag(nc), c(nc, nc, nf)),
                       B = rep(list(matrix(0, ny, nx)), nc),
                       R = rep(list(diag(ny)), nc),
                       names = apply(S, 2L, function(s) paste(regimes[s], collapse = "/")))
  template <- declare_base(template, now, regimes)
  build <- function(theta) {
    theta <- as.double(theta)
    pt <- transition(theta)
    if (!all(is.finite(pt))) stop("the parameters give non-finite values in `p`", call. = FALSE)
    # with covariates the filter's moves are those into t = q + 1 .. nt
    P <- composite_transitions(if (is.null(Z)) array(pt, c(k, k, 1L))
                               else pt[, , -seq_len(q), drop = FALSE], comp)
    if (is.null(Z)) P <- matrix(P, nc, nc)
    v <- values(theta)
    Sg <- sigma(theta)
    B <- array(0, c(ny, nx, nc))
    for (cc in seq_len(nc)) B[, , cc] <- var_mean_coefs(v, S[, cc], ny, q)
    prob <- var_start_prob(pt, S, Z)
    model <- refill(template, B = B, R = Sg[, , now])
    # P, from the finite pt, goes in as it is: a check and copy of its
    # nc^2 values would cost more than the rest of build
    model$p <- P
    list(model = model, init = ms_init(prob = prob, cov = 0))
  }
  list(build = build, template = template, comp = comp)
}

# theta -> mu (ny x k), A (ny x ny q x k) and beta (ny x m) by regime.
var_mean_values <- function(reg, ny, q) {
  k <- reg$k
  lev <- param_positions(reg, "level")
  A <- param_positions(reg, "A")
  beta <- if (!is.null(reg$index$beta)) reg$index$beta
  function(theta) {
    list(mu = matrix(theta[lev], ny, k),
         A = array(theta[A], c(ny, ny * q, k)),
         beta = if (is.null(beta)) matrix(0, ny, 0L) else matrix(theta[beta], ny))
  }
}

# Composite s = (S[t], ..., S[t-q]): B = (mu[s0] - sum_l A_l mu[s_l], A, beta).
var_mean_coefs <- function(v, s, ny, q) {
  A <- matrix(v$A[, , s[1L]], ny, ny * q)
  lagged_mu <- as.vector(v$mu[, s[-1L], drop = FALSE])
  cbind(v$mu[, s[1L]] - drop(A %*% lagged_mu), A, v$beta)
}

# The composites' starting probabilities from the base transition matrices
# (k x k, or k x k x nt with covariates).
var_start_prob <- function(pt, S, Z) {
  q <- nrow(S) - 1L
  row <- function(l) if (is.null(Z)) pt else matrix(pt[, , l], dim(pt)[1L])
  pi <- ergodic_or_null(row(1L))
  if (is.null(pi)) stop("the transition matrix has no unique ergodic distribution", call. = FALSE)
  prob <- pi[S[q + 1L, ]]
  for (l in seq_len(q)) prob <- prob * row(l)[cbind(S[q + 1L - l, ], S[q + 2L - l, ])]
  prob / sum(prob)
}

print.ms_setup_var <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("%s: %d variables (%s), %d observations after the %d presample\n",
              var_label(x), length(x$variables), paste(x$variables, collapse = ", "),
              NROW(x$y), x$order))
  if (x$form == "mean" && x$k > 1L) cat(sprintf("  %d composite regimes (S[t], ..., S[t-%d])\n",
                                              ncol(x$comp$S), x$order))
  print_start(x, digits)
}

# The model's arrays as the builds make them.
model_jacobian.ms_setup_var <- function(setup, theta) {
  reg <- setup$params
  theta <- stats::setNames(as.double(theta), reg$names)
  ny <- length(setup$variables)
  q <- setup$order
  k <- reg$k
  lt <- which(lower.tri(diag(ny), diag = TRUE))
  pl <- param_positions(reg, "L")
  dS <- lapply(seq_len(k), function(j) cholesky_jacobian(theta[pl[, j]], ny, lt))
  move <- base_moves(setup, theta)
  if (setup$form == "intercept") {
    J <- zero_model_jacobian(setup$template, theta)
    # with covariates the filter's rows are those of t = q + 1 .. nt
    off <- if (is.null(setup$tvtp)) 0L else q * k * k
    if (k > 1L) J$p[] <- move(NULL)$dp[off + seq_len(nrow(J$p)), ]
    bmap <- setup$coef_positions
    J$B[cbind(seq_along(bmap), as.vector(bmap))] <- 1
    for (j in seq_len(k)) J$R[(j - 1L) * ny * ny + seq_len(ny * ny), pl[, j]] <- dS[[j]]
    return(J)
  }
  comp <- setup$comp
  S <- comp$S
  now <- comp$now
  nc <- ncol(S)
  nx <- dim(setup$template$B)[2L]
  J <- composite_model_jacobian(setup$template, theta, move, comp, k, q, setup$tvtp)
  v <- var_mean_values(reg, ny, q)(theta)
  pm <- param_positions(reg, "level")
  pa <- param_positions(reg, "A")
  pb <- reg$index$beta
  for (cc in seq_len(nc)) {
    s <- S[, cc]
    base <- (cc - 1L) * ny * nx
    A <- matrix(v$A[, , s[1L]], ny, ny * q)
    apos <- matrix(pa[, s[1L]], ny, ny * q)
    # intercept mu[s0] - sum_l A_l mu[s_l]
    for (i in seq_len(ny)) {
      r <- base + i
      J$B[r, pm[i, s[1L]]] <- J$B[r, pm[i, s[1L]]] + 1
      for (l in seq_len(q)) for (mm in seq_len(ny)) {
        col <- (l - 1L) * ny + mm
        J$B[r, pm[mm, s[l + 1L]]] <- J$B[r, pm[mm, s[l + 1L]]] - A[i, col]
        J$B[r, apos[i, col]] <- J$B[r, apos[i, col]] - v$mu[mm, s[l + 1L]]
      }
    }
    J$B[cbind(base + ny + seq_len(ny * ny * q), as.vector(apos))] <- 1
    if (!is.null(pb)) J$B[cbind(base + ny * (1L + ny * q) + seq_along(pb), pb)] <- 1
    J$R[(cc - 1L) * ny * ny + seq_len(ny * ny), pl[, now[cc]]] <- dS[[now[cc]]]
  }
  J$prob <- var_start_jacobian(move, S, length(theta))
  dimnames(J$prob) <- list(NULL, names(theta))
  J
}

# The product rule over the q + 1 factors of var_start_prob, then the
# normalisation.
var_start_jacobian <- function(move, S, n) {
  q <- nrow(S) - 1L
  first <- move(1L)
  k <- nrow(first$p)
  pi <- ergodic_or_null(first$p)
  f <- list(pi[S[q + 1L, ]])
  df <- list(ergodic_tangent(first$p, pi, first$dp)[S[q + 1L, ], , drop = FALSE])
  for (l in seq_len(q)) {
    at <- (S[q + 2L - l, ] - 1L) * k + S[q + 1L - l, ]
    mv <- move(l)
    f[[l + 1L]] <- mv$p[at]
    df[[l + 1L]] <- mv$dp[at, , drop = FALSE]
  }
  fm <- do.call(cbind, f)
  prob <- apply(fm, 1L, prod)
  dprob <- matrix(0, length(prob), n)
  for (l in seq_along(f)) dprob <- dprob + df[[l]] * apply(fm[, -l, drop = FALSE], 1L, prod)
  total <- sum(prob)
  dprob / total - tcrossprod(prob, colSums(dprob)) / total^2
}

# Starting points and EM -------------------------------------------------------
#
# The intercept form's EM step is closed-form (Hamilton 1990, Krolzig 1997):
# the E-step is the filter and smoother at theta; the M-step maximises the
# expected log-likelihood in turn over the coefficients given the
# covariances (generalised least squares with the smoothed probabilities as
# weights, exact where coefficients are shared between regimes), over the
# covariances given the coefficients, and over the transition matrix from
# the expected moves, so that each step raises the likelihood.

# The observed rows: Y (n x ny), X (n x nx), and the floor of the variances.
var_data <- function(setup) {
  Y <- bare(setup$y)
  list(Y = matrix(Y, nrow(Y)), X = setup$x,
       floor = diag(apply(matrix(Y, nrow(Y)), 2L, variance_floor), ncol(Y)))
}

# M-step from theta with regime weights w (n x k) and expected moves N
# (k x k, N[i, j] from i to j): the new theta.
var_mstep <- function(setup, dat, theta, w, N) {
  reg <- setup$params
  k <- reg$k
  ny <- ncol(dat$Y)
  bmap <- setup$coef_positions
  S <- var_sigmas(reg, ny)(theta)
  pos <- sort(unique(as.vector(bmap)))
  np <- length(pos)
  G <- matrix(0, np, np)
  h <- double(np)
  # sum_j M_j' (Sxx_j (x) Sigma_j^-1) M_j theta = sum_j M_j' vec(Sigma_j^-1 Syx_j)
  for (j in seq_len(k)) {
    idx <- match(bmap[, , j], pos)
    Si <- chol2inv(chol(S[, , j]))
    Xw <- dat$X * w[, j]
    G[idx, idx] <- G[idx, idx] + kronecker(crossprod(Xw, dat$X), Si)
    h[idx] <- h[idx] + as.vector(Si %*% crossprod(dat$Y, Xw))
  }
  b <- tryCatch(solve(G, h), error = function(e) NULL)
  if (!is.null(b) && all(is.finite(b))) theta[pos] <- b
  Snew <- array(0, dim(S))
  for (j in seq_len(k)) {
    E <- dat$Y - dat$X %*% t(matrix(theta[bmap[, , j]], ny))
    Snew[, , j] <- crossprod(E * sqrt(w[, j]))
  }
  if (reg$blocks$L$switching) {
    for (j in seq_len(k)) Snew[, , j] <- floored(Snew[, , j] / sum(w[, j]), dat$floor)
  } else {
    pooled <- floored(rowSums(Snew, dims = 2L) / nrow(dat$Y), dat$floor)
    for (j in seq_len(k)) Snew[, , j] <- pooled
  }
  L <- tryCatch(cholesky_theta(Snew), error = function(e) NULL)
  if (!is.null(L) && all(is.finite(L))) {
    theta[reg$index$L] <- if (reg$blocks$L$switching) L else L[, 1L]
  }
  if (k > 1L) {
    p <- pmin(pmax(t(N / rowSums(N)), 1e-8), 1)
    theta[reg$index$eta] <- eta_from_transition(sweep(p, 2L, colSums(p), "/"))
  }
  theta
}

# A covariance with the floor added where a variance is below it or the
# matrix is not positive definite.
floored <- function(S, floor) {
  ok <- all(diag(S) >= diag(floor)) && !is.null(tryCatch(chol(S), error = function(e) NULL))
  if (ok) S else S + floor
}

# E-step at theta: the log-likelihood, smoothed probabilities and expected
# moves; NULL where the filter fails there.
var_estep <- function(setup, theta) {
  out <- tryCatch({
    b <- built_model(setup, theta)
    f <- suppressWarnings(ms_filter(b$model, setup$y, setup$x, b$init))
    if (!is.finite(f$loglik)) NULL else list(f = f, sm = ms_smooth(f))
  }, error = function(e) if (ends_fit(e)) stop(e) else NULL)
  if (is.null(out)) return(NULL)
  w <- bare(out$sm$smoothed)
  if (!all(is.finite(w))) return(NULL)
  list(loglik = out$f$loglik, w = matrix(w, nrow(w)),
       N = apply(out$sm$joint, c(1L, 2L), sum) + 1e-8)
}

# EM from theta: at most `iters` steps, stopping when the log-likelihood
# gains less than `tol`; the best point met, its log-likelihood and the
# path of the log-likelihoods.
em_var <- function(setup, dat, theta, iters, tol = 1e-6) {
  best <- list(theta = theta, loglik = -Inf, path = double(0))
  for (it in seq_len(iters + 1L)) {
    e <- var_estep(setup, theta)
    if (is.null(e)) break
    best$path <- c(best$path, e$loglik)
    gain <- e$loglik - best$loglik
    if (gain > 0) best[c("theta", "loglik")] <- list(theta, e$loglik)
    if (it > iters || gain < tol) break
    theta <- var_mstep(setup, dat, theta, e$w, e$N)
  }
  best
}

# theta of a grouping g (1..k per row): two M-steps with the groups as
# weights (a little of every regime everywhere) and the moves between
# consecutive groups.
var_group_theta <- function(setup, dat, g) {
  k <- setup$k
  w <- outer(g, seq_len(k), "==") * (1 - 1e-3 * k) + 1e-3
  N <- t(transition_start(g, k))
  theta <- setup$start
  for (i in 1:2) theta <- var_mstep(setup, dat, theta, w, N)
  theta
}

# The regimes in the builder's order: by the first variable's intercept
# (or mean) when it switches, else by the first variance, else by the
# first AR coefficient.
var_order <- function(setup, theta) {
  reg <- setup$params
  k <- reg$k
  if (k == 1L) return(theta)
  key <- if (setup$sw$level) theta[param_positions(reg, "level")[1L, ]]
         else if (setup$sw$cov) theta[param_positions(reg, "L")[1L, ]]
         else theta[param_positions(reg, "A")[1L, ]]
  o <- order(key)
  out <- theta
  for (id in c("level", "A", "L")) {
    if (reg$blocks[[id]]$switching) {
      pos <- param_positions(reg, id)
      out[pos] <- theta[pos[, o]]
    }
  }
  p <- transition_from_eta(theta[reg$index$eta], k)[o, o]
  out[reg$index$eta] <- eta_from_transition(p)
  out
}

# The starting points of a fit of the intercept form: EM from the
# builder's start, from a k-means grouping of the residuals and from four
# persistent random groupings (from `stream`), a short EM from each and a
# longer one from the best two. The mean form takes those of the intercept
# form with the same switching, mapped to means. Rows: the points, best
# first.
search_starts.ms_setup_var <- function(setup, stream, ...) {
  if (!is.null(setup$tvtp)) return(tvtp_search_starts(setup, stream))
  dat <- var_data(setup)
  # one regime: the least squares of the VAR, one M-step from anywhere
  if (setup$k == 1L) {
    w <- matrix(1, nrow(dat$Y), 1L)
    return(rbind(var_mstep(setup, dat, setup$start, w, NULL)))
  }
  if (setup$form == "mean") return(var_mean_starts(setup, stream))
  E <- dat$Y - dat$X %*% stats::lm.fit(dat$X, dat$Y)$coefficients
  cands <- list(setup$start, var_group_theta(setup, dat, kmeans_groups(scale(E), setup$k)))
  draw <- function() lapply(1:4, function(i) random_chain(nrow(dat$Y), setup$k))
  chains <- if (is.null(stream)) draw() else with_stream(stream, draw())
  cands <- c(cands, lapply(chains, var_group_theta, setup = setup, dat = dat))
  short <- lapply(cands, function(th) em_var(setup, dat, th, 10L))
  ll <- vapply(short, function(r) r$loglik, double(1))
  long <- lapply(short[distinct_best(ll, 2L)], function(r) em_var(setup, dat, r$theta, 100L))
  ll <- vapply(long, function(r) r$loglik, double(1))
  out <- do.call(rbind, lapply(long[order(-ll)], function(r) var_order(setup, r$theta)))
  colnames(out) <- names(setup$start)
  out
}

var_mean_starts <- function(setup, stream) {
  sw <- setup$switching
  sw[sw == "mean"] <- "intercept"
  rs <- ms_var(setup$data, setup$order, setup$k, sw, setup$exog, setup$regimes)
  pts <- search_starts(rs, stream)
  reg <- setup$params
  ny <- length(setup$variables)
  cands <- c(list(setup$start), lapply(seq_len(nrow(pts)), function(r) {
    th <- pts[r, ]
    out <- setup$start
    out[] <- th      # the same blocks in the same order
    nu <- matrix(th[param_positions(rs$params, "level")], ny)
    A <- matrix(th[param_positions(rs$params, "A")], ncol = if (setup$sw$ar) setup$k else 1L)
    mu <- var_means(nu, A, ny, setup$order)
    out[reg$index$level] <- if (setup$sw$level) mu else mu[, 1L]
    var_order(setup, out)
  }))
  best_points(setup, cands)
}

# Results in VAR terms -------------------------------------------------------

# Positions in the reported (natural) parameters of block `id` per regime:
# those of theta, after the transition block, which reports k x k
# probabilities for its k (k - 1) parameters.
var_natural_positions <- function(reg, id) {
  tb <- reg$blocks[[1L]]
  shift <- if (tb$id %in% c("eta", "gamma"))
    length(tb$transform$natural(double(length(reg$index[[tb$id]])))) - length(reg$index[[tb$id]])
  else 0L
  param_positions(reg, id) + shift
}

# The fit's parameters by regime with standard errors: the intercepts (or
# means), AR matrices, exogenous coefficients and covariances, each an
# ny x . matrix per regime (estimate, se), and the correlations.
var_parts <- function(fit) {
  setup <- fit$setup
  reg <- setup$params
  ny <- length(setup$variables)
  q <- setup$order
  k <- reg$k
  yn <- setup$variables
  est <- fit$natural$estimate
  se <- fit$natural$se
  lt <- which(lower.tri(diag(ny), diag = TRUE))
  one <- function(id, j, ncol, cn) {
    pos <- var_natural_positions(reg, id)[, j]
    dn <- list(yn, cn)
    list(estimate = matrix(est[pos], ny, ncol, dimnames = dn),
         se = matrix(se[pos], ny, ncol, dimnames = dn))
  }
  sym <- function(v) {
    S <- matrix(0, ny, ny, dimnames = list(yn, yn))
    S[lt] <- v
    S[upper.tri(S)] <- t(S)[upper.tri(S)]
    S
  }
  lags <- sprintf("%s.l%d", rep(yn, q), rep(seq_len(q), each = ny))
  out <- lapply(seq_len(k), function(j) {
    pos <- var_natural_positions(reg, "L")[, j]
    Sg <- sym(est[pos])
    d <- sqrt(diag(Sg))
    list(level = one("level", j, 1L, if (setup$form == "mean") "mean" else "intercept"),
         A = one("A", j, ny * q, lags),
         beta = if (!is.null(reg$index$beta)) one("beta", j, length(setup$exogenous), setup$exogenous),
         Sigma = list(estimate = Sg, se = sym(se[pos])),
         correlation = Sg / outer(d, d))
  })
  names(out) <- setup$regimes
  out
}

print.ms_var_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  s <- x$setup
  cat(sprintf("%s fitted by maximum likelihood: %s, %d observations\n",
              var_label(s), paste(s$variables, collapse = ", "), x$nobs))
  parts <- var_parts(x)
  for (j in names(parts)) {
    pj <- parts[[j]]
    cat(sprintf("\nRegime %s: coefficients (equations in rows)\n", j))
    print(cbind(pj$level$estimate, pj$A$estimate,
                if (!is.null(pj$beta)) pj$beta$estimate), digits = digits)
    cat("Covariance:\n")
    print(pj$Sigma$estimate, digits = digits)
  }
  print_durations(regime_durations(x$model), digits)
  cat(sprintf("\nlog-likelihood %s, %d parameters\n",
              format(x$loglik, digits = digits + 5L), length(x$coefficients)))
  fit_status(x)
  invisible(x)
}

summary.ms_var_fit <- function(object, level = 0.95, ...) {
  refuse_dots("summary.ms_var_fit", list(...), c("object", "level"))
  level <- check_level(level, "summary.ms_var_fit")
  ll <- stats::logLik(object)
  structure(list(label = var_label(object$setup), call = object$call,
                 parts = var_parts(object), regimes = regime_durations(object$model),
                 durations = duration_summary(object),
                 tidy = tidy.ms_var_fit(object, conf.int = TRUE, conf.level = level),
                 loglik = object$loglik, aic = stats::AIC(ll), bic = stats::BIC(ll),
                 nobs = object$nobs, level = level, fit = object),
            class = "summary.ms_var_fit")
}

print.summary.ms_var_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("%s fitted by maximum likelihood\n", x$label))
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  for (j in names(x$parts)) {
    pj <- x$parts[[j]]
    cat(sprintf("\nRegime %s\n", j))
    est <- cbind(pj$level$estimate, pj$A$estimate, if (!is.null(pj$beta)) pj$beta$estimate)
    se <- cbind(pj$level$se, pj$A$se, if (!is.null(pj$beta)) pj$beta$se)
    cat("Coefficients (equations in rows):\n")
    print(est, digits = digits)
    cat("Standard errors:\n")
    print(se, digits = digits)
    cat("Covariance (standard errors below):\n")
    print(pj$Sigma$estimate, digits = digits)
    print(pj$Sigma$se, digits = digits)
    cat("Correlation:\n")
    print(pj$correlation, digits = digits)
  }
  print_summary_tail(x, digits)
}

# One row per coefficient, covariance and transition probability: the
# regime (the origin for a probability), the equation, the term.
tidy.ms_var_fit <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  fun <- "tidy.ms_var_fit"
  refuse_dots(fun, list(...), c("x", "conf.int", "conf.level"))
  check_flag(conf.int, fun, "conf.int")
  z <- stats::qnorm((1 + check_level(conf.level, fun)) / 2)
  parts <- var_parts(x)
  rows <- list()
  add <- function(component, regime, m) {
    e <- m$estimate
    rows[[length(rows) + 1L]] <<- data.frame(
      component = component, regime = regime,
      equation = rep(rownames(e), ncol(e)), term = rep(colnames(e), each = nrow(e)),
      estimate = as.vector(e), std.error = as.vector(m$se), stringsAsFactors = FALSE)
  }
  for (j in names(parts)) {
    pj <- parts[[j]]
    add("coefficient", j, pj$level)
    add("coefficient", j, pj$A)
    if (!is.null(pj$beta)) add("coefficient", j, pj$beta)
    lt <- lower.tri(pj$Sigma$estimate, diag = TRUE)
    S <- lapply(pj$Sigma, function(s) { s[!lt] <- NA; s })
    add("covariance", j, S)
  }
  out <- do.call(rbind, rows)
  out <- out[is.finite(out$estimate), , drop = FALSE]
  setup <- x$setup
  if (setup$k > 1L && is.null(setup$tvtp)) {
    k <- setup$k
    rg <- setup$regimes
    nat <- x$natural
    pos <- seq_len(k * k)
    out <- rbind(out, data.frame(component = "transition", regime = rep(rg, each = k),
                                 equation = NA_character_, term = paste("to", rep(rg, k)),
                                 estimate = unname(nat$estimate[pos]),
                                 std.error = unname(nat$se[pos]), stringsAsFactors = FALSE))
  }
  out$statistic <- out$estimate / out$std.error
  out$p.value <- 2 * stats::pnorm(-abs(out$statistic))
  if (conf.int) {
    out$conf.low <- out$estimate - z * out$std.error
    out$conf.high <- out$estimate + z * out$std.error
  }
  rownames(out) <- NULL
  out
}

# Forecasts ------------------------------------------------------------------
#
# The VAR in companion form, a[t] = (y[t]', ..., y[t-q+1]')', regime by
# regime of the model (composites in the mean form):
#   a[t] = c_j + H_j a[t-1] + u[t], u[t] ~ N(0, K_j),
# c_j the intercept (with beta x[t]) in its first ny rows, H_j the companion
# matrix of the AR matrices, K_j = Sigma_j in its first block. Ahead of the
# last observation the moments of a given the regime follow
#   pi_j = sum_i p[j, i] pi_i,  w_i = p[j, i] pi_i / pi_j,
#   m_j = sum_i w_i (c_j + H_j m_i),
#   V_j = sum_i w_i (H_j V_i H_j' + K_j + (c_j + H_j m_i - m_j)(...)'),
# exact because the regime ahead depends on the past through the regime
# before it only. The forecast object (an ms_forecast, as predict() of any
# fit gives) mixes those moments over the regimes, with the exact
# quantiles of the mixture of the regimes' normals (exact one step ahead).

predict.ms_var_fit <- function(object, n.ahead = 1, newx = NULL, newtvtp = NULL,
                               composite = FALSE, ...) {
  fun <- "predict.ms_var_fit"
  refuse_dots(fun, list(...), c("object", "n.ahead", "newx", "newtvtp", "composite"))
  h <- check_count(n.ahead, fun, "n.ahead")
  check_flag(composite, fun, "composite")
  setup <- object$setup
  model <- object$model
  ny <- length(setup$variables)
  q <- setup$order
  m <- length(setup$exogenous)
  newx <- if (m > 0L) {
    if (is.null(newx)) arg_error(fun, "newx", sprintf(
      "is needed: the VAR has %d exogenous regressor%s (%s), so give their values ahead as a %d x %d matrix; got NULL",
      m, if (m == 1L) "" else "s", paste(setup$exogenous, collapse = ", "), h, m))
    as_inputs(newx, h, m, fun, arg = "newx", nt_from = "`n.ahead`")
  } else {
    if (!is.null(newx)) arg_error(fun, "newx", "must be NULL: the VAR has no exogenous regressors")
    NULL
  }
  P <- fit_transitions_ahead(object, newtvtp, h)
  f <- ms_filter(object)
  w0 <- bare(if (is.null(f$composite)) f$filtered else f$composite$filtered)
  Y <- matrix(bare(object$y), ncol = ny)
  a0 <- as.vector(t(Y[nrow(Y) - seq_len(q) + 1L, , drop = FALSE]))
  out <- var_moments(model, ny, q, w0[nrow(w0), ], a0, P, newx, h)
  # y[t] is the first block of the companion state, without noise
  nm <- model$dims[["nm"]]
  companion <- ms_model(p = diag(nm), W = cbind(diag(ny), matrix(0, ny, ny * (q - 1L))),
                        R = matrix(0, ny, ny), names = model$regimes)
  companion$base <- model$base
  mo <- forecast_moments(companion, out$prob, out$auc, out$Puc, NULL)
  fc <- new_forecast(f, companion, mo, out$auc, composite)
  fc$state <- fc$state_regime <- NULL
  fc
}

# The moments ahead of the companion state given the model's regimes, from
# the filtered probabilities w0 and the last q observations a0 (stacked,
# latest first): prob (nm x h), auc (ne x nm x h), Puc (ne x ne x nm x h).
var_moments <- function(model, ny, q, w0, a0, P, newx, h) {
  nm <- model$dims[["nm"]]
  ne <- ny * q
  top <- seq_len(ny)
  H <- lapply(seq_len(nm), function(j) {
    Hj <- matrix(0, ne, ne)
    Hj[top, ] <- model$B[, 1L + seq_len(ne), j]
    if (q > 1L) Hj[cbind(ny + seq_len(ne - ny), seq_len(ne - ny))] <- 1
    Hj
  })
  K <- lapply(seq_len(nm), function(j) {
    Kj <- matrix(0, ne, ne)
    Kj[top, top] <- model$R[, , j]
    Kj
  })
  nx <- model$dims[["nx"]]
  pi <- w0
  M <- matrix(a0, ne, nm)
  V <- array(0, c(ne, ne, nm))
  prob <- matrix(0, nm, h)
  auc <- array(0, c(ne, nm, h))
  Puc <- array(0, c(ne, ne, nm, h))
  for (s in seq_len(h)) {
    p <- if (is.null(P)) first_transition(model$p) else matrix(P[, , s], nm, nm)
    pred <- drop(p %*% pi)
    Mn <- matrix(0, ne, nm)
    Vn <- array(0, c(ne, ne, nm))
    for (j in which(pred > 0)) {
      cj <- double(ne)
      cj[top] <- model$B[, 1L, j] +
        if (nx > 1L + ne) drop(matrix(model$B[, -seq_len(1L + ne), j], ny) %*% newx[s, ]) else 0
      from <- which(p[j, ] * pi > 0)
      wi <- p[j, from] * pi[from] / pred[j]
      E <- cj + H[[j]] %*% M[, from, drop = FALSE]
      Mn[, j] <- drop(E %*% wi)
      D <- E - Mn[, j]
      Vj <- K[[j]] + tcrossprod(D * rep(sqrt(wi), each = ne))
      for (r in seq_along(from)) Vj <- Vj + wi[r] * H[[j]] %*% V[, , from[r]] %*% t(H[[j]])
      Vn[, , j] <- Vj
    }
    pi <- pred
    M <- Mn
    V <- Vn
    prob[, s] <- pi
    auc[, , s] <- M
    Puc[, , , s] <- V
  }
  list(prob = prob, auc = auc, Puc = Puc)
}

# Simulation -----------------------------------------------------------------

# A path of the fitted VAR over the fit's time points, from its first q
# observations, exogenous regressors and covariates: the base regimes
# (those of the lags too) drawn from the start of the likelihood, then the
# chain; y from the regimes' equations. The caller's random state.
var_simulate_path <- function(setup, theta) {
  reg <- setup$params
  k <- reg$k
  q <- setup$order
  Y0 <- as_observations(setup$data, length(setup$variables), "simulate", arg = "Y")$y
  nt <- nrow(Y0)
  ny <- ncol(Y0)
  pt <- transition_of(reg, setup$tvtp)(theta)
  row <- function(t) if (is.null(setup$tvtp)) pt else matrix(pt[, , t], k, k)
  S <- integer(nt)
  S[1L] <- sample.int(k, 1L, prob = ergodic_or_null(row(1L)))
  for (t in seq_len(nt)[-1L]) S[t] <- sample.int(k, 1L, prob = row(t)[, S[t - 1L]])
  Sg <- var_sigmas(reg, ny)(theta)
  v <- var_mean_values(reg, ny, q)(theta)
  X0 <- setup$x[, -seq_len(1L + ny * q), drop = FALSE]
  Y <- Y0
  for (t in (q + 1L):nt) {
    j <- S[t]
    A <- matrix(v$A[, , j], ny)
    lags <- as.vector(t(Y[t - seq_len(q), , drop = FALSE]))
    shift <- if (setup$form == "mean") as.vector(v$mu[, S[t - seq_len(q)], drop = FALSE]) else 0
    Y[t, ] <- v$mu[, j] + drop(A %*% (lags - shift)) +
      drop(v$beta %*% X0[t - q, ]) + drop(t(chol(Sg[, , j])) %*% stats::rnorm(ny))
  }
  list(y = Y, regime = S)
}

simulate.ms_var_fit <- function(object, nsim = 1, seed = NULL, ...) {
  fun <- "simulate.ms_var_fit"
  refuse_dots(fun, list(...), c("object", "nsim", "seed"))
  nsim <- check_count(nsim, fun, "nsim")
  setup <- object$setup
  q <- setup$order
  sims <- with_seed(seed, lapply(seq_len(nsim), function(i)
    var_simulate_path(setup, object$coefficients)), fun)
  rows <- -seq_len(q)
  yn <- setup$variables
  out <- do.call(data.frame, c(lapply(seq_len(nsim), function(i) {
    m <- sims[[i]]$y[rows, , drop = FALSE]
    colnames(m) <- paste0("sim_", i, "_", yn)
    m
  }), list(check.names = FALSE)))
  regime <- data.frame(lapply(sims, function(s)
    factor(setup$regimes[s$regime[rows]], levels = setup$regimes)))
  names(regime) <- paste0("sim_", seq_len(nsim))
  attr(out, "regime") <- regime
  out
}

# Impulse responses ----------------------------------------------------------
#
# Regime by regime, the responses of y[t+h] to a shock at t that stays in
# regime j: Phi_0 = I, Phi_h = sum_{l = 1..min(h, q)} A_l[j] Phi_{h-l};
# orthogonalised, Phi_h L_j with L_j the Cholesky factor of Sigma_j (a shock
# of one standard deviation in the order of the variables); generalised
# (Pesaran and Shin 1998), Phi_h Sigma_j e_m / sqrt(Sigma_j[m, m]).

ms_irf <- function(fit, horizon = 12, type = c("orthogonal", "generalised"),
                   bands = c("delta", "bootstrap", "none"), level = 0.95,
                   reps = 100, seed = NULL) {
  fun <- "ms_irf"
  if (!inherits(fit, "ms_var_fit")) {
    arg_error(fun, "fit", sprintf("must be a fit of ms_var() (ms_fit(ms_var(...))); got %s",
                                  describe(fit)))
  }
  h <- check_count(horizon, fun, "horizon", min = 0)
  type <- var_choice(type, c("orthogonal", "generalised"), fun, "type")
  bands <- var_choice(bands, c("delta", "bootstrap", "none"), fun, "bands")
  level <- check_level(level, fun)
  reps <- check_count(reps, fun, "reps", min = 2)
  setup <- fit$setup
  theta <- fit$coefficients
  resp <- function(th) var_responses(setup, th, h, type)
  irf <- resp(theta)
  lower <- upper <- NULL
  se <- NULL
  if (bands == "delta") {
    J <- jacobian(function(th) as.vector(resp(th)), theta)
    se <- array(sqrt(pmax(rowSums((J %*% fit$vcov) * J), 0)), dim(irf), dimnames(irf))
    z <- stats::qnorm((1 + level) / 2)
    lower <- irf - z * se
    upper <- irf + z * se
  } else if (bands == "bootstrap") {
    draws <- with_seed(seed, var_bootstrap(fit, reps, resp), fun)
    a <- (1 - level) / 2
    qs <- apply(draws, 1L, stats::quantile, probs = c(a, 1 - a), na.rm = TRUE)
    lower <- array(qs[1L, ], dim(irf), dimnames(irf))
    upper <- array(qs[2L, ], dim(irf), dimnames(irf))
    se <- array(apply(draws, 1L, stats::sd, na.rm = TRUE), dim(irf), dimnames(irf))
    attr(se, "reps") <- sum(is.finite(draws[1L, ]))
  }
  structure(list(irf = irf, lower = lower, upper = upper, se = se, type = type,
                 bands = bands, level = level, horizon = h,
                 label = var_label(setup)), class = "ms_irf")
}

var_choice <- function(x, choices, fun, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || !x %in% choices) {
    arg_error(fun, arg, sprintf("must be one of %s; got %s",
                                paste0("\"", choices, "\"", collapse = ", "), describe(x)))
  }
  x
}

# The responses at theta: [horizon + 1, response, shock, regime].
var_responses <- function(setup, theta, h, type) {
  reg <- setup$params
  ny <- length(setup$variables)
  q <- setup$order
  k <- reg$k
  yn <- setup$variables
  v <- var_mean_values(reg, ny, q)(theta)
  Sg <- var_sigmas(reg, ny)(theta)
  out <- array(0, c(h + 1L, ny, ny, k),
               list(horizon = 0:h, response = yn, shock = yn, regime = setup$regimes))
  for (j in seq_len(k)) {
    A <- array(v$A[, , j], c(ny, ny, q))
    S <- matrix(Sg[, , j], ny)
    impact <- if (type == "orthogonal") t(chol(S)) else sweep(S, 2L, sqrt(diag(S)), "/")
    Phi <- list(diag(ny))
    for (s in seq_len(h)) {
      acc <- matrix(0, ny, ny)
      for (l in seq_len(min(s, q))) acc <- acc + A[, , l] %*% Phi[[s - l + 1L]]
      Phi[[s + 1L]] <- acc
    }
    for (s in 0:h) out[s + 1L, , , j] <- Phi[[s + 1L]] %*% impact
  }
  out
}

# Parametric bootstrap: series simulated from the fit, each fitted from the
# estimates (regimes keep their labels), their responses by column.
var_bootstrap <- function(fit, reps, resp) {
  setup <- fit$setup
  theta <- fit$coefficients
  ctl <- ms_control(starts = rbind(theta), hessian = FALSE, progress = FALSE)
  vapply(seq_len(reps), function(r) {
    path <- var_simulate_path(setup, theta)
    Y <- path$y
    if (stats::is.ts(setup$data)) Y <- stats::ts(Y, start = stats::tsp(setup$data)[1L],
                                                  frequency = stats::tsp(setup$data)[3L])
    colnames(Y) <- setup$variables
    out <- tryCatch({
      s <- ms_var(Y, setup$order, setup$k, setup$switching, setup$exog,
                  setup$regimes, setup$tvtp, setup_burn(setup))
      f <- suppressWarnings(ms_fit(s, control = ctl))
      as.vector(resp(f$coefficients))
    }, error = function(e) if (ends_fit(e)) stop(e) else NULL)
    if (is.null(out)) rep(NA_real_, length(resp(theta))) else out
  }, double(length(resp(theta))))
}

print.ms_irf <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Regime-dependent %s impulse responses of %s, horizons 0 to %d%s\n",
              x$type, x$label, x$horizon,
              switch(x$bands, none = "", delta = sprintf(", %s%% bands by the delta method", format(100 * x$level)),
                     bootstrap = sprintf(", %s%% bands by a parametric bootstrap", format(100 * x$level)))))
  d <- dimnames(x$irf)
  for (j in d$regime) {
    cat(sprintf("\nRegime %s (response.shock in columns):\n", j))
    m <- matrix(x$irf[, , , j], length(d$horizon))
    dimnames(m) <- list(horizon = d$horizon,
                        paste(rep(d$response, length(d$shock)), rep(d$shock, each = length(d$response)), sep = "."))
    print(m, digits = digits)
  }
  invisible(x)
}

# A panel per response (rows) and shock (columns), titled shock -> response,
# a line per regime, the bands dashed.
plot.ms_irf <- function(x, ...) {
  d <- dimnames(x$irf)
  ny <- length(d$response)
  k <- length(d$regime)
  cols <- grDevices::hcl.colors(max(k, 2L), "Dark 3")[seq_len(k)]
  old <- graphics::par(mfrow = c(ny, ny), mar = c(2.5, 2.5, 2, 0.5), mgp = c(1.5, 0.5, 0))
  on.exit(graphics::par(old))
  hz <- as.numeric(d$horizon)
  for (r in seq_len(ny)) for (s in seq_len(ny)) {
    vals <- c(x$irf[, r, s, ], x$lower[, r, s, ], x$upper[, r, s, ])
    graphics::plot(range(hz), range(vals, 0, finite = TRUE), type = "n",
                   xlab = "horizon", ylab = "",
                   main = sprintf("%s -> %s", d$shock[s], d$response[r]), ...)
    graphics::abline(h = 0, col = "grey")
    for (j in seq_len(k)) {
      graphics::lines(hz, x$irf[, r, s, j], col = cols[j], lwd = 2)
      if (!is.null(x$lower)) {
        graphics::lines(hz, x$lower[, r, s, j], col = cols[j], lty = 2)
        graphics::lines(hz, x$upper[, r, s, j], col = cols[j], lty = 2)
      }
    }
    if (r == 1L && s == 1L) graphics::legend("topright", d$regime, col = cols, lwd = 2, bty = "n")
  }
  invisible(x)
}
