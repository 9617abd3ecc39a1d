# Plain-R references for time-varying transition probabilities: scalar
# loops, written from the model and not from the package's code.

# p_t[j, i] for every t from Z and gamma[c, j, i] (gamma[, i, i] = 0).
ref_tvtp <- function(Z, gamma) {
  k <- dim(gamma)[2L]
  P <- array(0, c(k, k, nrow(Z)))
  for (t in seq_len(nrow(Z))) for (i in seq_len(k)) {
    e <- numeric(k)
    for (j in seq_len(k)) e[j] <- exp(sum(Z[t, ] * gamma[, j, i]))
    P[, i, t] <- e / sum(e)
  }
  P
}

# gamma as an array from a parameter vector named gamma[i->j]:covariate.
ref_gamma_array <- function(theta, covariates, k) {
  g <- array(0, c(length(covariates), k, k))
  for (i in seq_len(k)) for (j in seq_len(k)[-i]) for (c in seq_along(covariates)) {
    g[c, j, i] <- theta[[sprintf("gamma[%d->%d]:%s", i, j, covariates[c])]]
  }
  g
}

# Hamilton's filter and Kim's smoother of a switching regression
# y[t] ~ N(mu[t, j], sd[j]^2) with transition matrices P[, , t] and start
# probabilities pi0 (before the first observation).
ref_hamilton <- function(y, mu, sd, P, pi0) {
  nt <- length(y)
  k <- length(sd)
  pred <- filt <- matrix(0, nt, k)
  ll <- 0
  prev <- pi0
  for (t in seq_len(nt)) {
    for (j in seq_len(k)) pred[t, j] <- sum(P[j, , t] * prev)
    dens <- dnorm(y[t], mu[t, ], sd)
    lik <- sum(pred[t, ] * dens)
    ll <- ll + log(lik)
    filt[t, ] <- pred[t, ] * dens / lik
    prev <- filt[t, ]
  }
  smooth <- filt
  for (t in rev(seq_len(nt - 1L))) for (i in seq_len(k)) {
    smooth[t, i] <- filt[t, i] *
      sum(P[, i, t + 1L] * smooth[t + 1L, ] / pred[t + 1L, ])
  }
  list(loglik = ll, filtered = filt, predicted = pred, smoothed = smooth)
}

# Hamilton's filter of an autoregression of order q with switching mean,
# over every path of the last q + 1 regimes, conditional on y[1 .. q]:
# the regimes of 1 .. q start from the ergodic distribution of P[, , 1]
# followed by the moves P[, , 2 .. q].
ref_msar <- function(y, mu, phi, sd, P) {
  q <- length(phi)
  k <- length(mu)
  nt <- length(y)
  ergodic <- function(p) {
    e <- eigen(p)
    v <- Re(e$vectors[, which.min(abs(e$values - 1))])
    v / sum(v)
  }
  # the probability of each path (s[q], ..., s[1]), most recent first
  paths <- as.matrix(expand.grid(rep(list(seq_len(k)), q)))
  pi1 <- ergodic(P[, , 1L])
  w <- numeric(nrow(paths))
  for (r in seq_len(nrow(paths))) {
    s <- rev(paths[r, ])  # s[1], ..., s[q] in time order
    w[r] <- pi1[s[1L]]
    if (q > 1L) for (t in 2:q) w[r] <- w[r] * P[s[t], s[t - 1L], t]
  }
  key <- function(s) sum((s - 1L) * k^(seq_along(s) - 1L)) + 1L
  cur <- numeric(k^q)
  for (r in seq_len(nrow(paths))) cur[key(paths[r, ])] <- w[r]
  ll <- 0
  for (t in (q + 1L):nt) {
    nxt <- numeric(k^q)
    lik <- 0
    for (r in seq_len(nrow(paths))) {
      old <- paths[r, ]  # s[t-1], ..., s[t-q]
      if (cur[key(old)] == 0) next
      for (j in seq_len(k)) {
        s <- c(j, old)   # s[t], ..., s[t-q]
        m <- mu[j] + sum(phi * (y[t - seq_len(q)] - mu[s[-1L]]))
        d <- cur[key(old)] * P[j, old[1L], t] * dnorm(y[t], m, sd)
        lik <- lik + d
        nw <- key(s[seq_len(q)])
        nxt[nw] <- nxt[nw] + d
      }
    }
    ll <- ll + log(lik)
    cur <- nxt / lik
  }
  ll
}
