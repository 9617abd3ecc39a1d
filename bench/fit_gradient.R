# Fits with the exact gradient against the numerical path (optim's
# differences of the likelihood, optimHess's differences of those): the
# same setup, start and method on both sides, their maxima checked to agree
# first. Evaluations are counted in likelihood-equivalents: a gradient
# counts as its measured cost over one likelihood evaluation on the fitted
# model. Run from the package root after installing into lib/:
#   Rscript bench/fit_gradient.R [--quick]
.libPaths(c("lib", .libPaths()))
suppressPackageStartupMessages(library(dravon))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)

# Seconds per call of f, over repetitions that last about half a second.
seconds <- function(f) {
  once <- system.time(f())[["elapsed"]]
  n <- max(1, ceiling(0.5 / max(once, 1e-4)))
  system.time(for (k in seq_len(n)) f())[["elapsed"]] / n
}

rgnp_growth <- function() {
  e <- new.env()
  utils::data("rgnp", package = "dravon", envir = e)
  as.numeric(e$rgnp)
}

# A switching dynamic factor model (Kim and Nelson's form): five series load
# on one AR(2) factor whose intercept switches, each with its own AR(2)
# idiosyncratic part, no measurement noise,
#   y[i, t] = lambda[i] f[t] + u[i, t],
#   f[t] = mu[S[t]] + phi1 f[t-1] + phi2 f[t-2] + v[t],  v ~ N(0, 1),
#   u[i, t] = psi[i, 1] u[i, t-1] + psi[i, 2] u[i, t-2] + e[i, t],  e ~ N(0, s2[i]);
# the state (f[t], f[t-1], u[1, t], u[1, t-1], ..., u[5, t], u[5, t-1]),
# ne = 12, 26 parameters. build refills a template (no checks of ms_model
# per call); its Jacobian is left to the default, differences over build.
dfm_setup <- function(nt = 400, seed = 11) {
  ny <- 5L
  ne <- 2L + 2L * ny
  companion <- function(a, b) matrix(c(a, 1, b, 0), 2)
  arrays <- function(theta) {
    th <- split(theta, rep(c("eta", "mu", "phi", "lambda", "psi", "ls2"),
                           c(2, 2, 2, ny, 2 * ny, ny)))
    p11 <- stats::plogis(th$eta[1]); p22 <- stats::plogis(th$eta[2])
    H <- matrix(0, ne, ne)
    H[1:2, 1:2] <- companion(th$phi[1], th$phi[2])
    psi <- matrix(th$psi, 2)
    for (i in seq_len(ny)) {
      r <- 2L + 2L * i - 1L:0L
      H[r, r] <- companion(psi[1, i], psi[2, i])
    }
    W <- matrix(0, ny, ne)
    W[, 1] <- th$lambda
    W[cbind(seq_len(ny), 1L + 2L * seq_len(ny))] <- 1
    K <- diag(c(1, 0, rbind(exp(th$ls2), 0)))
    cc <- matrix(0, ne, 2)
    cc[1, ] <- th$mu
    list(p = matrix(c(p11, 1 - p11, 1 - p22, p22), 2), c = cc, H = H, K = K, W = W)
  }
  truth <- c(eta1 = stats::qlogis(0.95), eta2 = stats::qlogis(0.9),
             mu1 = -0.8, mu2 = 0.4, phi1 = 0.4, phi2 = 0.1,
             stats::setNames(c(1, 0.8, 0.6, 0.9, 0.7), paste0("lambda", 1:ny)),
             stats::setNames(rep(c(0.3, -0.1), ny) + rep(seq(0, 0.2, length.out = ny), each = 2),
                             paste0("psi", rep(1:ny, each = 2), c("a", "b"))),
             stats::setNames(log(seq(0.3, 0.6, length.out = ny)), paste0("ls2_", 1:ny)))
  a <- arrays(truth)
  template <- ms_model(p = a$p, c = list(a$c[, 1], a$c[, 2]), H = a$H, K = a$K,
                       W = a$W, R = matrix(0, ny, ny))
  build <- function(theta) {
    a <- arrays(theta)
    dravon:::refill(template, p = a$p, c = a$c, H = rep(a$H, 2), K = rep(a$K, 2),
                    W = rep(a$W, 2))
  }
  init <- ms_init(cov = 10 * diag(ne))
  sim <- ms_simulate(build(truth), nt, init = init, seed = seed)
  start <- truth + 0.2 * cos(seq_along(truth))
  ms_setup(sim$y, build, start, init = init)
}

# The gradient's cost over one likelihood evaluation at theta.
gradient_cost <- function(setup, theta, scaled = TRUE) {
  b <- dravon:::built_model(setup, theta)
  y <- as.matrix(setup$y)
  L <- ms_loglik(b$model, y, setup$x, b$init, scaled = scaled)
  G <- ms_loglik(b$model, y, setup$x, b$init, scaled = scaled, gradient = TRUE)
  stopifnot(identical(L, as.vector(G)))
  seconds(function() ms_loglik(b$model, y, setup$x, b$init, scaled = scaled, gradient = TRUE)) /
    seconds(function() ms_loglik(b$model, y, setup$x, b$init, scaled = scaled))
}

cases <- list(
  fedfunds = function() ms_regression(fedfunds, k = 2),
  hamilton_ar4 = function() ms_ar(rgnp_growth(), order = 4, k = 2),
  dfm_ne12 = function() dfm_setup(nt = if (quick) 200 else 400))
data(fedfunds, package = "dravon")
rows <- list()
for (nme in names(cases)) {
  setup <- cases[[nme]]()
  fits <- list()
  secs <- c()
  for (path in c("exact", "numerical")) {
    run <- function() ms_fit(setup, gradient = path == "exact")
    t <- system.time(fits[[path]] <- run())[["elapsed"]]
    # short fits are timed again over half a second
    secs[path] <- if (t < 0.5) seconds(run) else t
  }
  ex <- fits$exact; nu <- fits$numerical
  stopifnot(abs(ex$loglik - nu$loglik) < 1e-6 * abs(nu$loglik))
  r <- gradient_cost(setup, coef(ex))
  # evaluations of the likelihood alone, and with the gradient
  equiv_exact <- ex$evaluations + r * ex$gradients
  rows[[nme]] <- data.frame(
    fit = nme, np = length(coef(ex)), loglik = sprintf("%.5f", ex$loglik),
    dloglik = ex$loglik - nu$loglik,
    se_rel = max(abs(ex$se / nu$se - 1)),
    grad_cost = r,
    num_evals = nu$evaluations, exact_evals = ex$evaluations,
    exact_grads = ex$gradients,
    exact_equiv = equiv_exact, fewer = nu$evaluations / equiv_exact,
    num_s = secs[["numerical"]], exact_s = secs[["exact"]],
    speedup = secs[["numerical"]] / secs[["exact"]])
}
cat("Fits (search and Hessian) with the exact gradient and with the numerical one\n")
print(do.call(rbind, rows), digits = 4, row.names = FALSE)
