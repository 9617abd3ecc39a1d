# Numerical Jacobians.

# Central differences of f at theta, a column per parameter.
jacobian <- function(f, theta) {
  f0 <- f(theta)
  J <- matrix(0, length(f0), length(theta),
              dimnames = list(names(f0), names(theta)))
  for (k in seq_along(theta)) {
    h <- 1e-6 * max(1, abs(theta[[k]]))
    up <- theta; up[k] <- up[k] + h
    dn <- theta; dn[k] <- dn[k] - h
    J[, k] <- (f(up) - f(dn)) / (up[k] - dn[k])
  }
  J
}
