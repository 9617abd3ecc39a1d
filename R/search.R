# The search for the maximum: its options (ms_control()), the starting
# points, one optim() run per start, serially or on a cluster, and the
# fit of one series from its runs.

# Starting points: the given one first, then K - 1 random perturbations of
# it, or the rows of a matrix.
start_plan <- function(fun, problem, starts, spread) {
  np <- length(problem$start)
  if (is.matrix(starts)) {
    if (!is.numeric(starts) || ncol(starts) != np || nrow(starts) == 0L) {
      arg_error(fun, "starts", sprintf(
        "must be a number of starts or a matrix of starting values with %d columns (one per parameter); got %s",
        np, describe(starts)))
    }
    check_finite(starts, fun, "starts")
    dimnames(starts) <- list(NULL, names(problem$start))
    return(list(n = nrow(starts), points = starts, random = FALSE,
                spread = NA_real_, asked = nrow(starts)))
  }
  n <- check_count(starts, fun, "starts")
  list(n = n, points = NULL, random = n > 1L, spread = spread, asked = n)
}

# The setup's own starting points (a matrix, best first), from its data and
# the random stream; NULL where it has none beyond its start.
search_starts <- function(setup, stream, ...) UseMethod("search_starts")
search_starts.default <- function(setup, stream, ...) NULL

# The plan with the setup's starting points first (the first of them is
# the start that the random perturbations of later starts move around).
# Where the screen's own arithmetic fails (a constant series gives its
# weighted least squares no finite weights) the search keeps the setup's
# start, which the fit has already checked.
screened_search <- function(problem, plan, stream) {
  pts <- tryCatch(search_starts(problem$setup, stream), error = function(e) {
    if (ends_fit(e)) stop(e)
    NULL
  })
  if (is.null(pts)) return(list(problem = problem, plan = plan))
  problem$start <- stats::setNames(pts[1L, ], names(problem$start))
  plan$points <- pts
  plan$n <- max(plan$n, nrow(pts))
  list(problem = problem, plan = plan)
}

# Whether a fit screens the setup's starting points: by default, unless the
# starting values are given.
screens <- function(ctl, start_given) {
  ctl$screen && !is.matrix(ctl$starts) && !start_given
}

# Starting point k of a plan: its given points first, then perturbations
# of the start, drawn from the random stream of that start, so that they
# do not depend on where it runs.
start_point <- function(problem, plan, k, stream) {
  if (!is.null(plan$points) && k <= nrow(plan$points)) {
    return(stats::setNames(plan$points[k, ], names(problem$start)))
  }
  if (k == 1L) return(problem$start)
  s <- problem$start
  z <- with_stream(stream, stats::rnorm(length(s)))
  s + plan$spread * pmax(abs(s), 1) * z
}

# One optimisation from starting point k.
run_start <- function(k, problem, plan, stream) {
  theta0 <- start_point(problem, plan, k, stream)
  ev <- new_counter()
  f <- make_objective(problem, ev)
  value0 <- f(theta0)
  res <- stats::optim(theta0, f, attr(f, "gradient"), method = problem$method,
                      control = problem$control,
                      lower = problem$lower, upper = problem$upper)
  list(start = theta0, start_loglik = if (value0 == problem$penalty) NA_real_ else -value0,
       par = stats::setNames(res$par, names(problem$start)),
       value = res$value, convergence = res$convergence,
       message = if (is.null(res$message)) "" else res$message,
       counts = res$counts, evaluations = ev$evaluations,
       penalties = ev$penalties, last_error = ev$last_error,
       gradients = ev$gradients)
}

# Apply fun to each element of tasks (serially, on the cluster or as
# futures, run_jobs()), in order; a task lost with its worker ends the fit.
run_tasks <- function(tasks, fun, cl, progress, ...) {
  out <- run_jobs(tasks, list(fun = fun, args = list(...), caller = "ms_fit"),
                  cl, progress)
  lost <- Find(function(r) inherits(r, "dravon_worker_error"), out)
  if (!is.null(lost)) stop(lost)
  out
}

start_task <- function(task, problem, plan) {
  run_start(task$k, problem, plan, task$stream)
}

# The fit of one series: every start, the best of them, the Hessian there.
fit_series <- function(problem, plan, stream, seed, cl, progress, call) {
  streams <- substreams(stream, plan$n)
  tasks <- lapply(seq_len(plan$n), function(k) list(k = k, stream = streams[[k]]))
  runs <- run_tasks(tasks, start_task, cl, progress, problem = problem, plan = plan)
  finish_fit(problem, plan, runs, seed, call)
}
