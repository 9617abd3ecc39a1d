# Transition probabilities from free parameters: a softmax per origin
# regime with staying as the reference, constant (eta) or driven by
# covariates (gamma), its Jacobians and starting values.
#
# Time-varying transition probabilities (Diebold, Lee and Weinbach 1994;
# Filardo 1994). Row t of the covariates Z (nt x m) governs the move from
# t-1 to t; for each origin regime i the destinations are a softmax of a
# linear index with staying as the reference:
#
#   p_t[j, i] = exp(z_t' gamma[, j, i]) / sum_l exp(z_t' gamma[, l, i]),
#   gamma[, i, i] = 0,
#
# with two regimes a logistic. The free coefficients are stored as an
# m x k (k - 1) matrix Gamma, a column per move in the order of eta (origin
# i, then destination j != i), so that the linear indices of every time
# point are E = Z Gamma, row t the eta of p_t.

# Transition matrices from linear indices E (n x k (k - 1), a row per time
# point): a k x k x n array. Each column's terms are summed in double, in
# ascending order, so a constant transition matrix (one row) has the bits
# of the same row repeated.
transition_softmax <- function(E, k) {
  n <- nrow(E)
  if (n == 1L) return(array(softmax_matrix(E, k), c(k, k, 1L)))
  P <- array(0, c(k, k, n))
  pos <- 0L
  for (i in seq_len(k)) {
    e <- matrix(0, n, k)
    e[, -i] <- E[, pos + seq_len(k - 1L)]
    pos <- pos + k - 1L
    w <- exp(e - do.call(pmax, lapply(seq_len(k), function(l) e[, l])))
    s <- 0
    for (l in seq_len(k)) s <- s + w[, l]
    # p_t[j, i] = w_j / sum_l w_l
    P[, i, ] <- t(w / s)
  }
  P
}

# The same for one row of E, in scalars: the bits of the vector form.
softmax_matrix <- function(eta, k) {
  P <- matrix(0, k, k)
  pos <- 0L
  for (i in seq_len(k)) {
    e <- double(k)
    e[-i] <- eta[pos + seq_len(k - 1L)]
    pos <- pos + k - 1L
    w <- exp(e - max(e))
    s <- 0
    for (l in seq_len(k)) s <- s + w[l]
    P[, i] <- w / s
  }
  P
}

# Transition matrices from gamma (in the order of tvtp_names()) and Z.
tvtp_transitions <- function(gamma, Z, k) {
  transition_softmax(Z %*% matrix(gamma, ncol(Z)), k)
}

# gamma[i->j]:covariate with the regimes' labels `lab`, covariates fastest,
# then destination j != i, then origin i.
tvtp_names <- function(lab, covariates) {
  moves <- transition_names(lab)
  sprintf("gamma%s:%s", rep(sub("^eta", "", moves), each = length(covariates)),
          rep(covariates, length(moves)))
}

# d vec(p_t) / d gamma for every t: (k k n) x (m k (k - 1)), rows by
# element of p_t (j fastest, then i, then t). With eta_t = Z[t, ] Gamma,
# d p_t[j, i] / d gamma[c, (l, i)] = p_t[j, i] (1{j = l} - p_t[l, i]) z_t[c].
tvtp_jacobian <- function(gamma, Z, k) {
  n <- nrow(Z)
  m <- ncol(Z)
  P <- tvtp_transitions(gamma, Z, k)
  J <- matrix(0, k * k * n, m * k * (k - 1L))
  rows_t <- (seq_len(n) - 1L) * k * k
  col <- 0L
  for (i in seq_len(k)) {
    for (l in seq_len(k)[-i]) {
      for (j in seq_len(k)) {
        dp <- P[j, i, ] * ((j == l) - P[l, i, ])
        J[rows_t + (i - 1L) * k + j, col + seq_len(m)] <- dp * Z
      }
      col <- col + m
    }
  }
  J
}

# Starting values: eta of a constant transition matrix as the coefficients
# of a constant column of Z (divided by its value), the other covariates 0;
# without a constant column, the least-squares fit of eta on Z.
tvtp_start <- function(eta, Z) {
  m <- ncol(Z)
  G <- matrix(0, m, length(eta))
  const <- which(constant_columns(Z))
  if (length(const)) {
    c1 <- const[1L]
    G[c1, ] <- eta / Z[1L, c1]
  } else {
    G[] <- stats::lm.fit(Z, matrix(eta, nrow(Z), length(eta), byrow = TRUE))$coefficients
    G[is.na(G)] <- 0
  }
  as.vector(G)
}

constant_columns <- function(Z) {
  if (nrow(Z) == 0L) return(logical(ncol(Z)))
  apply(Z, 2L, function(z) all(z == z[1L])) & Z[1L, ] != 0
}

# eta[from->to] for each move out of a regime, and p[from->to] for every
# move (by column of p), with the regimes' labels `lab`.
transition_names <- function(lab) {
  k <- length(lab)
  out <- character(0)
  for (i in seq_len(k)) for (j in seq_len(k)) {
    if (j != i) out <- c(out, sprintf("eta[%s->%s]", lab[i], lab[j]))
  }
  out
}

probability_names <- function(lab) {
  k <- length(lab)
  sprintf("p[%s->%s]", rep(lab, each = k), rep(lab, k))
}

# eta (k (k - 1), by column i, then row j != i) to the k x k matrix p.
transition_from_eta <- function(eta, k) softmax_matrix(eta, k)

eta_from_transition <- function(p) {
  k <- nrow(p)
  out <- double(0)
  for (i in seq_len(k)) out <- c(out, log(p[-i, i] / p[i, i]))
  out
}

# d p[j, i] / d eta[l, i] = p[j, i] (1{j = l} - p[l, i]), l != i; columns of
# p do not depend on each other's eta.
transition_jacobian <- function(eta, k, p = transition_from_eta(eta, k)) {
  J <- matrix(0, k * k, k * (k - 1L))
  pos <- 0L
  for (i in seq_len(k)) {
    for (l in seq_len(k)[-i]) {
      pos <- pos + 1L
      J[(i - 1L) * k + seq_len(k), pos] <- p[, i] * ((seq_len(k) == l) - p[l, i])
    }
  }
  J
}

# Transition counts of a regime sequence with one added to every cell:
# starting probabilities that are never 0.
transition_start <- function(g, k) {
  n <- matrix(1, k, k)
  if (length(g) > 1L) {
    to <- g[-1L]
    from <- g[-length(g)]
    seen <- !is.na(to) & !is.na(from)
    n <- n + tabulate(to[seen] + k * (from[seen] - 1L), k * k)
  }
  sweep(n, 2L, colSums(n), "/")
}

# The constant base transition matrix p (from theta[ie]) and its Jacobian.
constant_move <- function(p, theta, ie, k) {
  dp <- matrix(0, k * k, length(theta))
  dp[, ie] <- transition_jacobian(theta[ie], k, p)
  list(p = p, dp = dp)
}

# move(t): the base transition matrix of row t of tvtp (any t when it is
# constant) and its Jacobian in theta, d vec(p) / d theta; move(NULL): those
# of every row, k x k x nt and (k k nt) x length(theta).
base_moves <- function(setup, theta) {
  reg <- setup$params
  k <- reg$k
  if (is.null(setup$tvtp)) {
    ie <- reg$index$eta
    one <- constant_move(transition_from_eta(theta[ie], k), theta, ie, k)
    return(function(t) one)
  }
  ig <- reg$index$gamma
  Z <- setup$tvtp
  all <- list(p = tvtp_transitions(theta[ig], Z, k),
              dp = matrix(0, k * k * nrow(Z), length(theta)))
  all$dp[, ig] <- tvtp_jacobian(theta[ig], Z, k)
  function(t) {
    if (is.null(t)) return(all)
    list(p = matrix(all$p[, , t], k, k),
         dp = all$dp[(t - 1L) * k * k + seq_len(k * k), , drop = FALSE])
  }
}
