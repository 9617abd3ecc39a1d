# The plain Kim filter of helper-kim-tv.R on an ms_model's arrays (constant,
# or with a time dimension), from init = list(prob, state, cov).
plain_kim <- function(m, y, x, init, burn = 0) {
  d <- m$dims
  ne <- d[["ne"]]; ny <- d[["ny"]]; nx <- d[["nx"]]
  # regime j's slice at t: c is ne x nm, the others r x s x nm, or any of
  # them r x s x (1 or nm) x nt
  slice <- function(a, r, s, j, t) {
    dd <- dim(a)
    if (length(dd) == 4L) return(matrix(a[, , if (dd[3L] == 1L) 1L else j, t], r, s))
    if (length(dd) == 2L) return(matrix(a[, j], r, s))
    matrix(a[, , j], r, s)
  }
  at <- function(t, j) {
    list(c = drop(slice(m$c, ne, 1L, j, t)), H = slice(m$H, ne, ne, j, t),
         G = slice(m$G, ne, ne, j, t), K = slice(m$K, ne, ne, j, t),
         W = slice(m$W, ny, ne, j, t), B = slice(m$B, ny, nx, j, t),
         R = slice(m$R, ny, ny, j, t))
  }
  y <- as.matrix(y)
  x <- if (is.null(x)) matrix(0, nrow(y), 0L) else as.matrix(x)
  kim_tv(at, m$p, y, x, init$prob, init$state, init$cov, burn)$loglik
}

# Central differences of f at theta.
central_gradient <- function(f, theta, h = 1e-5) {
  vapply(seq_along(theta), function(k) {
    e <- replace(double(length(theta)), k, h * max(1, abs(theta[k])))
    (f(theta + e) - f(theta - e)) / (2 * e[k])
  }, double(1))
}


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

# A builder's exact Jacobian against differences of its build, and its
# gradient through that Jacobian against central differences of the
# log-likelihood, at the start moved by 0.1.
expect_exact_derivatives <- function(st) {
  th <- start_values(st) + 0.1
  J <- model_jacobian(st, th)
  Jn <- dravon:::model_jacobian.ms_setup(st, th)
  for (nm in names(Jn)) expect_equal(J[[nm]], Jn[[nm]], tolerance = 1e-6, info = nm)
  ll <- function(t) {
    bb <- dravon:::built_model(st, t)
    ms_loglik(bb$model, st$y, st$x, bb$init)
  }
  expect_equal(unname(theta_gradient(st, th)), central_gradient(ll, th), tolerance = 1e-5)
}
