# The cost of a time-varying observation matrix W: Kim's (1993) regression
# with time-varying coefficients and a switching variance, y[t] = x[t]'
# beta[t] + e[t], beta[t] = beta[t-1] + v[t], W[t] = x[t]'. The constant
# side gives the same W for every time point as one matrix, the varying
# side as one slice per time point: both compute the same likelihood
# (checked identical), so the ratio is the cost of reading W per time
# point. Sourced by bench/run.R (per_call and show come from there).

tv_case <- function(ne, nt = 500) {
  set.seed(5)
  w <- matrix(c(1, rnorm(ne - 1)), 1)
  y <- cumsum(rnorm(nt, 0, 0.3)) + rnorm(nt)
  p <- matrix(c(0.95, 0.05, 0.1, 0.9), 2)
  common <- list(p = p, H = diag(ne), K = diag(0.05, ne), R = list(0.5, 2))
  list(constant = do.call(ms_model, c(common, list(W = w))),
       varying = do.call(ms_model, c(common, list(W = array(w, c(1, ne, 1, nt))))),
       y = y, init = ms_init(cov = diag(ne)))
}

tv_rows <- do.call(rbind, lapply(c(2, 4, 8), function(ne) {
  k <- tv_case(ne)
  calls <- list(
    ms_loglik = function(m) function() ms_loglik(m, k$y, init = k$init),
    ms_filter = function(m) function() ms_filter(m, k$y, init = k$init),
    gradient = function(m) function() ms_loglik(m, k$y, init = k$init, gradient = TRUE))
  do.call(rbind, lapply(names(calls), function(what) {
    f <- calls[[what]]
    same <- identical(as.vector(f(k$varying)()), as.vector(f(k$constant)()))
    if (what == "ms_filter") same <- identical(f(k$varying)()$raw, f(k$constant)()$raw)
    # the sides in turn, five times, the fastest of each: a machine shared
    # with other work slows some batches
    times <- replicate(5, c(per_call(f(k$constant)), per_call(f(k$varying))))
    tc <- min(times[1, ])
    tv <- min(times[2, ])
    data.frame(ne = ne, nt = 500, call = what, constant_ms = 1e3 * tc,
               varying_ms = 1e3 * tv, ratio = tv / tc, target = "<= 1.2",
               identical = same)
  }))
}))
show("Time-varying W (one slice per time point) against the same W as one matrix: Kim's TVP regression with a switching variance, two regimes",
     tv_rows)
