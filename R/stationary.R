# Stationary and diffuse starts. For regime j with a[t] = c_j + H_j a[t-1]
# + G_j u[t], u ~ N(0, K_j), and H_j stable (every eigenvalue inside the
# unit circle), the state's stationary mean is (I - H_j)^-1 c_j and its
# covariance P solves P = H_j P H_j' + G_j K_j G_j', vec(P) = (I - H_j (x)
# H_j)^-1 vec(G_j K_j G_j'). Elements with a unit root (a random walk, a
# trend's level and slope) have no stationary distribution: they start
# diffuse, at mean 0 with variance kappa and no covariance with the others,
# and the rest must then be stable and not driven by them.

check_kappa <- function(kappa, fun) {
  if (!is.numeric(kappa) || length(kappa) != 1L || !is.finite(kappa) ||
      kappa <= 0) {
    arg_error(fun, "kappa", sprintf(
      "must be one positive number, the variance of a diffuse state element; got %s",
      describe(kappa)))
  }
  as.double(kappa)
}

# The diffuse elements: given (whole numbers within 1 .. ne), or those of
# H's unit roots, H[k, k] = 1 in some regime, with every element they feed
# (H[a, k] != 0) in turn.
diffuse_elements <- function(model, diffuse, fun) {
  ne <- model$dims[["ne"]]
  if (!is.null(diffuse)) {
    if (!is.numeric(diffuse) || anyNA(diffuse) || any(diffuse != round(diffuse)) ||
        any(diffuse < 1 | diffuse > ne)) {
      arg_error(fun, "diffuse", sprintf(
        "must be state elements, whole numbers from 1 to ne = %d; got %s",
        ne, describe(diffuse)))
    }
    return(sort(unique(as.integer(diffuse))))
  }
  H <- array(model$H, c(ne, ne, model$dims[["nm"]]))
  feeds <- apply(H != 0, c(1L, 2L), any)
  d <- which(apply(H, 3L, diag) == 1, arr.ind = FALSE)
  d <- unique((d - 1L) %% ne + 1L)
  repeat {
    more <- setdiff(which(rowSums(feeds[, d, drop = FALSE]) > 0), d)
    if (!length(more)) break
    d <- c(d, more)
  }
  sort(d)
}

# state ne x nm and cov ne x ne x nm of the stationary start.
stationary_start <- function(model, diffuse, kappa, fun) {
  kappa <- check_kappa(kappa, fun)
  if (length(model$varying)) model <- model_at(model, 1L)
  d <- model$dims
  ne <- d[["ne"]]; nm <- d[["nm"]]
  D <- diffuse_elements(model, diffuse, fun)
  S <- setdiff(seq_len(ne), D)
  state <- matrix(0, ne, nm)
  cov <- array(0, c(ne, ne, nm))
  for (j in seq_len(nm)) {
    sl <- model_slice(model, j)
    H <- sl$H[S, S, drop = FALSE]
    if (length(S) && length(D) && any(sl$H[S, D] != 0)) {
      arg_error(fun, "diffuse", sprintf(
        "leaves stationary elements driven by diffuse ones in regime %s (H[%d, %d] != 0): make them diffuse too",
        regime_label(j, model$regimes), S[which(sl$H[S, D, drop = FALSE] != 0, arr.ind = TRUE)[1L, 1L]],
        D[which(sl$H[S, D, drop = FALSE] != 0, arr.ind = TRUE)[1L, 2L]]))
    }
    if (length(S)) {
      root <- max(Mod(eigen(H, only.values = TRUE)$values))
      if (!(root < 1)) {
        arg_error(fun, "model", sprintf(
          "has no stationary start: H of regime %s has an eigenvalue of modulus %s (at least 1)%s; give its unit-root elements as `diffuse`",
          regime_label(j, model$regimes), format(root, digits = 6L),
          if (length(D)) sprintf(" on the elements that are not diffuse (%s)", paste(S, collapse = ", ")) else ""))
      }
      n <- length(S)
      Q <- (sl$G %*% sl$K %*% t(sl$G))[S, S, drop = FALSE]
      state[S, j] <- solve(diag(n) - H, sl$c[S])
      cov[S, S, j] <- lyapunov(H, Q)
    }
    for (k in D) cov[k, k, j] <- kappa
  }
  list(state = state, cov = cov)
}

# The stationary covariance of a[t] = H a[t-1] + u[t], u ~ N(0, Q):
# vec(P) = A^-1 vec(Q) with A = I - H (x) H, symmetrised.
lyapunov <- function(H, Q, A = diag(nrow(H)^2) - kronecker(H, H)) {
  P <- matrix(solve(A, as.vector(Q)), nrow(H), nrow(H))
  (P + t(P)) / 2
}
