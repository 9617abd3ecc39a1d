# A plain Kim filter in matrix algebra, independent of the compiled engine:
# prediction and update per regime pair, the pair densities weighted by the
# transition, the collapse to one estimate per regime. `m` is an ms_model,
# `init` a list(prob, state ne x nm, cov ne x ne x nm); y nt x ny, x nt x nx.
# A time point with an NA is not observed. The log-likelihood sums the time
# points after the first `burn`.
plain_kim <- function(m, y, x, init, burn = 0) {
  d <- m$dims
  nm <- d[["nm"]]; ne <- d[["ne"]]
  y <- as.matrix(y)
  x <- if (is.null(x)) matrix(0, nrow(y), 0L) else as.matrix(x)
  pr <- init$prob; a <- init$state; P <- init$cov
  ll <- 0
  for (t in seq_len(nrow(y))) {
    pt <- if (length(dim(m$p)) == 3L) m$p[, , t] else m$p
    obs <- !anyNA(y[t, ])
    joint <- matrix(0, nm, nm)
    au <- array(0, c(ne, nm, nm)); Pu <- array(0, c(ne, ne, nm, nm))
    for (j in seq_len(nm)) for (i in seq_len(nm)) {
      H <- m$H[, , j]; G <- m$G[, , j]; W <- matrix(m$W[, , j], ncol = ne)
      ap <- m$c[, j] + H %*% a[, i]
      Pp <- H %*% P[, , i] %*% t(H) + G %*% m$K[, , j] %*% t(G)
      dens <- 1
      if (obs) {
        v <- y[t, ] - W %*% ap
        if (ncol(x)) v <- v - matrix(m$B[, , j], ncol = ncol(x)) %*% x[t, ]
        F <- W %*% Pp %*% t(W) + m$R[, , j]
        Fi <- solve(F)
        dens <- exp(-0.5 * (length(v) * log(2 * pi) + log(det(F)) + t(v) %*% Fi %*% v))
        ap <- ap + Pp %*% t(W) %*% Fi %*% v
        Pp <- Pp - Pp %*% t(W) %*% Fi %*% W %*% Pp
      }
      au[, i, j] <- ap; Pu[, , i, j] <- Pp
      joint[i, j] <- pt[j, i] * pr[i] * dens
    }
    if (t > burn) ll <- ll + log(sum(joint))
    post <- joint / sum(joint)
    pr <- colSums(post)
    for (j in seq_len(nm)) {
      a[, j] <- matrix(au[, , j], ne) %*% post[, j] / pr[j]
      S <- matrix(0, ne, ne)
      for (i in seq_len(nm)) {
        dv <- au[, i, j] - a[, j]
        S <- S + post[i, j] * (Pu[, , i, j] + tcrossprod(dv))
      }
      P[, , j] <- S / pr[j]
    }
  }
  ll
}

# Central differences of f at theta.
central_gradient <- function(f, theta, h = 1e-5) {
  vapply(seq_along(theta), function(k) {
    e <- replace(double(length(theta)), k, h * max(1, abs(theta[k])))
    (f(theta + e) - f(theta - e)) / (2 * e[k])
  }, double(1))
}

# Lam's (1990) real GNP levels from 1947 Q1.
lam_gnp <- function() as.numeric(utils::read.csv(testthat::test_path("..", "..", "..", "shared", "data", "gnp_lam.csv"))$gnp)

# The gradient of a builder's log-likelihood in theta by the chain rule
# through its model Jacobian (model, then starting values).
theta_gradient <- function(setup, theta) {
  b <- setup$build(theta)
  ll <- ms_loglik(b$model, setup$y, setup$x, b$init, gradient = TRUE)
  g <- attr(ll, "gradient")
  J <- model_jacobian(setup, theta)
  out <- double(length(theta))
  for (nm in names(J)) out <- out + drop(crossprod(J[[nm]], as.double(g[[nm]])))
  out
}
