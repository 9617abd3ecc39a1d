# Simulation from a Markov-switching state-space model.
#
# The starting values describe time 0, before the first observation, as in
# the filter: S[0] ~ init$prob and a[0] ~ N(init$state[, S[0]],
# init$cov[, , S[0]]). Then for t = 1 .. n: S[t] ~ p[, S[t-1]],
# a[t] = c + H a[t-1] + G u[t] and y[t] = W a[t] + B x[t] + e[t], each with
# the matrices of regime S[t]. A transition matrix per time point (p_t, as
# from ms_tvtp()) makes S[t] ~ p_t[, S[t-1]]; so do covariates `tvtp` and
# their coefficients `gamma`. System arrays that change over time (c, H,
# ..., with a time dimension) are those of time point t, so n must be their
# number of time points.

ms_simulate <- function(model, n, x = NULL, init = NULL, seed = NULL,
                        composite = FALSE, tvtp = NULL, gamma = NULL) {
  fun <- "ms_simulate"
  call <- match.call()
  if (missing(model)) model <- NULL
  check_model(model, fun)
  if (missing(n)) n <- NULL
  n <- check_count(n, fun, "n")
  check_model_arrays(model, fun)
  check_flag(composite, fun, "composite")
  map <- base_map(model, fun)
  d <- model$dims
  # time-series inputs set the time points: the first n of x
  tsp <- if (stats::is.ts(x) && d[["nx"]] > 0L) simulation_times(x, n)
  x <- as_inputs(align_inputs(x, tsp, fun, nx = d[["nx"]]), n, d[["nx"]], fun,
                 nt_from = "`n`")
  model <- simulation_transitions(model, n, tvtp, gamma, fun)
  k <- array_time_points(model)
  if (k != 1L && k != n) {
    arg_error(fun, "n", sprintf(
      "must be the number of time points of the model's time-varying system arrays (%s: %d); got %d",
      paste(model$varying, collapse = ", "), k, n))
  }
  # No default uncertainty about the starting state here: it is the given
  # state (zero by default) unless init$cov says otherwise.
  init <- resolve_init(init, model, fun, cov_default = NULL)
  sim <- with_seed(seed, simulate_path(model, n, x, init, call), fun)
  sim <- regime_view(base_simulation(sim, map), composite, fun)
  if (is.null(tsp)) return(sim)
  for (nme in c("y", "x", "state"))
    sim[[nme]] <- stats::ts(sim[[nme]], start = tsp[1L], frequency = tsp[3L])
  sim
}

simulation_times <- function(x, n) {
  xtsp <- stats::tsp(x)
  structure(c(xtsp[1L], xtsp[1L] + (n - 1) / xtsp[3L], xtsp[3L]),
            of = sprintf("of the n = %d simulated time points (from the start of `x`)", n))
}

# The simulation proper, from the random state as it stands.
simulate_path <- function(model, n, x, init, call) {
  d <- model$dims
  nm <- d[["nm"]]; ne <- d[["ne"]]; ny <- d[["ny"]]; nx <- d[["nx"]]
  root <- function(S) {
    e <- eigen((S + t(S)) / 2, symmetric = TRUE)
    e$vectors %*% diag(sqrt(pmax(e$values, 0)), nrow(S))
  }
  # every regime's matrices of time point t, with the noise roots
  matrices_at <- function(t) {
    sl <- lapply(seq_len(nm), function(m) model_slice(model, m, t))
    list(sl = sl, rootK = lapply(sl, function(s) s$G %*% root(s$K)),
         rootR = lapply(sl, function(s) root(s$R)))
  }
  now <- matrices_at(1L)

  s0 <- sample.int(nm, 1L, prob = init$prob)
  a <- init$state[, s0] +
    drop(root(matrix(init$cov[, , s0], ne, ne)) %*% stats::rnorm(ne))
  a0 <- a
  regime <- integer(n)
  state <- matrix(0, n, ne, dimnames = list(NULL, paste0("a", seq_len(ne))))
  y <- matrix(0, n, ny)
  prev <- s0
  for (t in seq_len(n)) {
    j <- sample.int(nm, 1L, prob = if (is.na(dim(model$p)[3L])) model$p[, prev]
                                   else model$p[, prev, t])
    if (t > 1L && length(model$varying)) now <- matrices_at(t)
    s <- now$sl[[j]]
    a <- s$c + drop(s$H %*% a) + drop(now$rootK[[j]] %*% stats::rnorm(ne))
    obs <- drop(s$W %*% a) + drop(now$rootR[[j]] %*% stats::rnorm(ny))
    if (nx > 0L) obs <- obs + drop(s$B %*% x[t, ])
    regime[t] <- j
    state[t, ] <- a
    y[t, ] <- obs
    prev <- j
  }
  colnames(y) <- if (ny == 1L) "y" else paste0("y", seq_len(ny))
  structure(list(
    y = y,
    x = x,
    regime = factor(model$regimes[regime], levels = model$regimes),
    state = state,
    start = list(regime = factor(model$regimes[s0], levels = model$regimes),
                 state = a0),
    model = model,
    call = call
  ), class = "ms_simulation")
}

print.ms_simulation <- function(x, digits = max(3L, getOption("digits") - 3L),
                                ...) {
  d <- x$model$dims
  cat(sprintf("Simulated Markov-switching series: %d time points, ny = %d, ne = %d, nx = %d\n",
              nrow(x$y), d[["ny"]], d[["ne"]], d[["nx"]]))
  cat("Share of time in each regime:\n")
  print(prop.table(table(x$regime, dnn = NULL)), digits = digits)
  cat("Elements:", paste(names(x), collapse = ", "), "\n")
  invisible(x)
}
