# A plain Kim filter in matrix form, written from the model's equations
# alone: `at(t, j)` gives regime j's c, H, G, K, W, B and R of time point t,
# p the transition matrix p[to, from]. The first `burn` time points are
# filtered but not summed. Returns the log-likelihood, each time point's
# term and the filtered regime probabilities (nt x nm).
kim_tv <- function(at, p, y, x, prob, state, cov, burn = 0) {
  nm <- length(prob)
  nt <- nrow(y)
  a <- lapply(seq_len(nm), function(j) state[, j])
  P <- lapply(seq_len(nm), function(j) cov[, , j])
  ll <- 0
  terms <- numeric(nt)
  filtered <- matrix(0, nt, nm)
  for (t in seq_len(nt)) {
    missing <- anyNA(y[t, ])
    au <- Pu <- vector("list", nm * nm)
    w <- matrix(0, nm, nm)  # [i, j]
    for (j in seq_len(nm)) {
      s <- at(t, j)
      for (i in seq_len(nm)) {
        ap <- drop(s$c + s$H %*% a[[i]])
        Pp <- s$H %*% P[[i]] %*% t(s$H) + s$G %*% s$K %*% t(s$G)
        k <- i + nm * (j - 1)
        w[i, j] <- p[j, i] * prob[i]
        if (missing) {
          au[[k]] <- ap
          Pu[[k]] <- Pp
          next
        }
        v <- y[t, ] - drop(s$W %*% ap) - drop(s$B %*% x[t, ])
        F <- s$W %*% Pp %*% t(s$W) + s$R
        gain <- Pp %*% t(s$W) %*% solve(F)
        au[[k]] <- ap + drop(gain %*% v)
        Pu[[k]] <- Pp - gain %*% s$W %*% Pp
        dens <- exp(-0.5 * sum(v * solve(F, v))) /
          sqrt(det(2 * pi * F))
        w[i, j] <- w[i, j] * dens
      }
    }
    if (!missing) {
      terms[t] <- log(sum(w))
      if (t > burn) ll <- ll + terms[t]
      w <- w / sum(w)
    }
    prob <- colSums(w)
    filtered[t, ] <- prob
    for (j in seq_len(nm)) {
      k <- seq_len(nm) + nm * (j - 1)
      m <- Reduce(`+`, Map(`*`, au[k], w[, j])) / prob[j]
      a[[j]] <- m
      P[[j]] <- Reduce(`+`, Map(function(Pk, ak, wk) wk * (Pk + tcrossprod(m - ak)),
                                Pu[k], au[k], w[, j])) / prob[j]
    }
  }
  list(loglik = ll, terms = terms, filtered = filtered)
}

# The same model's arrays as ms_model takes them: each of c, H, G, K, W, B
# and R in `arrays` an r x s x nm x nt array (c ne x 1 x nm x nt); their
# slice at (t, j) for kim_tv.
arrays_at <- function(arrays) {
  function(t, j) {
    lapply(arrays, function(a) {
      d <- dim(a)
      matrix(a[, , j, t], d[1L], d[2L])
    })
  }
}
