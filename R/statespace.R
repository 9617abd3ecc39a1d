# Blocks shared by the state-space builders (ms_dfm, ms_ucm): autoregressions
# that are stationary for every parameter value, companion matrices, and the
# stationary covariance of a state with its derivative.

# An AR(p) from unconstrained values (Jones 1980): partial autocorrelations
# r = tanh(v), then the Durbin-Levinson recursion
#   phi^(m)[l] = phi^(m-1)[l] - r[m] phi^(m-1)[m-l],  phi^(m)[m] = r[m].
# Returns phi and its Jacobian d phi / d v (p x p).
ar_from_pacf <- function(v) {
  p <- length(v)
  r <- tanh(v)
  dr <- 1 - r^2
  phi <- double(0)
  D <- matrix(0, 0L, p)
  for (m in seq_len(p)) {
    back <- rev(seq_len(m - 1L))
    em <- double(p)
    em[m] <- dr[m]
    D <- rbind(D - r[m] * D[back, , drop = FALSE] - outer(phi[back], em), em)
    phi <- c(phi - r[m] * phi[back], r[m])
  }
  dimnames(D) <- NULL
  list(phi = phi, jacobian = D)
}

# The inverse, for starting values: the recursion run backwards; partial
# autocorrelations of a non-stationary phi are pulled inside (-0.95, 0.95).
pacf_from_ar <- function(phi) {
  p <- length(phi)
  r <- double(p)
  for (m in rev(seq_len(p))) {
    r[m] <- max(-0.95, min(0.95, phi[m]))
    if (m > 1L) {
      prev <- phi[seq_len(m - 1L)]
      phi <- (prev + r[m] * rev(prev)) / (1 - r[m]^2)
    }
  }
  atanh(r)
}

# The transform of an AR block: reported as its coefficients.
transform_ar <- function(labels = NULL) {
  list(natural = function(v) ar_from_pacf(v)$phi,
       jacobian = function(v) ar_from_pacf(v)$jacobian,
       labels = labels, natural_labels = labels)
}

# A block whose names are given whole (not built from an id and regimes).
transform_named <- function(labels, transform = transform_identity()) {
  transform$labels <- function(lab) labels
  transform$natural_labels <- function(lab) labels
  transform
}

# Least-squares AR(p) of z (NA rows dropped): coefficients and residual
# variance; zeros and the variance of z when there is too little data.
ar_least_squares <- function(z, p) {
  n <- length(z)
  if (p == 0L) return(list(phi = double(0), s2 = stats::var(z, na.rm = TRUE)))
  X <- matrix(NA_real_, n, p)
  for (l in seq_len(p)) X[(l + 1L):n, l] <- z[seq_len(n - l)]
  ok <- stats::complete.cases(X, z)
  if (sum(ok) <= 2L * p + 2L) return(list(phi = double(p), s2 = stats::var(z, na.rm = TRUE)))
  f <- stats::lm.fit(X[ok, , drop = FALSE], z[ok])
  phi <- f$coefficients
  phi[is.na(phi)] <- 0
  list(phi = unname(phi), s2 = mean(f$residuals^2))
}

# Stationary covariance of a[t] = H a[t-1] + u[t], u ~ N(0, Q), on the
# elements `st` (a block that no other element feeds), by lyapunov()
# (stationary.R). Returns P (on st, zero elsewhere) with the system
# I - H (x) H for the tangents.
stationary_cov <- function(H, Q, st = seq_len(nrow(H))) {
  Hs <- H[st, st, drop = FALSE]
  n <- length(st)
  A <- diag(n * n) - kronecker(Hs, Hs)
  Ps <- tryCatch(lyapunov(Hs, Q[st, st, drop = FALSE], A), error = function(e)
    stop("the state's autoregression is not stationary", call. = FALSE))
  P <- matrix(0, nrow(H), nrow(H))
  P[st, st] <- Ps
  list(P = P, Ps = Ps, A = A, st = st)
}

# Tangents of the stationary covariance: with dH and dQ the derivatives of H
# and Q (ne^2 x n each, by column of H), dP solves
#   dP = H dP H' + dH P H' + H P dH' + dQ.
stationary_cov_tangent <- function(s, H, dH, dQ) {
  ne <- nrow(H)
  st <- s$st
  n <- length(st)
  np <- ncol(dH)
  out <- matrix(0, ne * ne, np)
  if (!n || !np) return(out)
  Hs <- H[st, st, drop = FALSE]
  rows <- as.vector(outer(st, (st - 1L) * ne, "+"))
  rhs <- matrix(0, n * n, np)
  for (k in seq_len(np)) {
    if (!any(dH[rows, k] != 0) && !any(dQ[rows, k] != 0)) next
    E <- matrix(dH[rows, k], n, n) %*% s$Ps %*% t(Hs)
    rhs[, k] <- as.vector(E + t(E)) + dQ[rows, k]
  }
  used <- which(colSums(rhs != 0) > 0)
  if (length(used)) out[rows, used] <- solve(s$A, rhs[, used, drop = FALSE])
  out
}

# Tangents of the starting values of a state whose regimes start at their
# stationary means a_j = (I - H)^-1 c_j on the elements `st` (the rest at
# `a0`, fixed) with the stationary covariance there: from dH, dK (ne^2 x n)
# and dC (ne k x n),
#   d a_j = (I - H)^-1 (dc_j + dH a_j)   on st,
# and the covariance's tangent repeated for the k regimes.
stationary_start_tangent <- function(H, K, C, dH, dK, dC, st = seq_len(nrow(H))) {
  ne <- nrow(H)
  k <- ncol(C)
  np <- ncol(dH)
  Hs <- H[st, st, drop = FALSE]
  A <- diag(length(st)) - Hs
  dstate <- matrix(0, ne * k, np)
  for (j in seq_len(k)) {
    a <- double(ne)
    a[st] <- solve(A, C[st, j])
    dHa <- vapply(seq_len(np), function(cc) drop(matrix(dH[, cc], ne, ne) %*% a)[st], double(length(st)))
    rows <- (j - 1L) * ne + st
    dstate[rows, ] <- solve(A, dC[rows, , drop = FALSE] + matrix(dHa, length(st), np))
  }
  sc <- stationary_cov(H, K, st)
  dP <- stationary_cov_tangent(sc, H, dH, dK)
  list(state = dstate, cov = do.call(rbind, rep(list(dP), k)))
}

# The stationary means of the regimes on `st` (the other elements at a0).
stationary_means <- function(H, C, st = seq_len(nrow(H)), a0 = double(nrow(H))) {
  out <- matrix(a0, nrow(H), ncol(C))
  out[st, ] <- solve(diag(length(st)) - H[st, st, drop = FALSE], C[st, , drop = FALSE])
  out
}

# The transition's part of a builder's model Jacobian: J$p, and J$prob for
# regimes that start at the ergodic distribution of the first time point's
# transition matrix.
transition_model_jacobian <- function(J, reg, theta, Z) {
  k <- reg$k
  dp <- matrix(0, k * k, length(theta))
  if (is.null(Z)) {
    ie <- reg$index$eta
    dp[, ie] <- transition_jacobian(theta[ie], k)
    J$p[] <- dp
    p1 <- transition_from_eta(theta[ie], k)
  } else {
    ig <- reg$index$gamma
    J$p[, ig] <- tvtp_jacobian(theta[ig], Z, k)
    dp[, ig] <- J$p[seq_len(k * k), ig, drop = FALSE]
    p1 <- matrix(tvtp_transitions(theta[ig], Z[1L, , drop = FALSE], k), k, k)
  }
  J$prob <- ergodic_tangent(p1, ergodic_or_null(p1), dp)
  J
}
