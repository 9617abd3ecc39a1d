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
  plan$screened <- TRUE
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

# One optimisation from starting point k: to the end, or with `short` for
# at most that many iterations. With a memo (an environment) the
# evaluations are kept there and replayed when the same point comes again.
run_start <- function(k, problem, plan, stream, short = NULL, memo = NULL) {
  theta0 <- start_point(problem, plan, k, stream)
  ev <- new_counter()
  f <- make_objective(problem, ev)
  if (!is.null(memo)) f <- memo_objective(f, memo, ev)
  value0 <- f(theta0)
  control <- problem$control
  if (!is.null(short)) control$maxit <- short
  res <- stats::optim(theta0, f, attr(f, "gradient"), method = problem$method,
                      control = control,
                      lower = problem$lower, upper = problem$upper)
  list(start = theta0, start_loglik = if (value0 == problem$penalty) NA_real_ else -value0,
       par = stats::setNames(res$par, names(problem$start)),
       value = res$value, convergence = res$convergence,
       message = if (is.null(res$message)) "" else res$message,
       counts = res$counts, evaluations = ev$evaluations,
       penalties = ev$penalties, last_error = ev$last_error,
       gradients = ev$gradients)
}

# The objective f (with its gradient) recording each call's point, result
# and what it added to the counters of ev, in the order of the calls; a
# later run from the same start makes the same calls first, and replays
# them from the record (adding the counts again, so that it reports what it
# would have without it) for as long as its points are those recorded,
# bit for bit.
memo_objective <- function(f, memo, ev) {
  force(f)
  counts <- c("evaluations", "penalties", "gradients")
  remember <- function(fun, tag) {
    force(fun)
    record <- memo[[tag]]
    replaying <- !is.null(record)
    at <- 0L
    function(theta) {
      if (replaying) {
        at <<- at + 1L
        hit <- if (at <= length(record)) record[[at]]
        if (!is.null(hit) && identical(hit$theta, as.double(theta), num.eq = FALSE)) {
          for (a in counts) ev[[a]] <- ev[[a]] + hit$added[[a]]
          if (!is.null(hit$last_error)) ev$last_error <- hit$last_error
          return(hit$out)
        }
        replaying <<- FALSE
        return(fun(theta))
      }
      if (!is.null(record)) return(fun(theta))
      before <- unlist(mget(counts, envir = ev))
      out <- fun(theta)
      memo[[tag]][[length(memo[[tag]]) + 1L]] <- list(
        theta = as.double(theta), out = out,
        added = unlist(mget(counts, envir = ev)) - before, last_error = ev$last_error)
      out
    }
  }
  structure(remember(f, "f"), gradient = remember(attr(f, "gradient"), "g"))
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
  run_start(task$k, problem, plan, task$stream, task$short, task$memo)
}

# Iterations of the short runs of the staged schedule.
short_iterations <- 10L

# Whether the runs follow the staged schedule: the screen's points of a
# fit that asked for one start, searched by a method whose iterations are
# steps (not Nelder-Mead's evaluations), with more iterations than a short
# run allowed.
staged <- function(problem, plan) {
  isTRUE(plan$screened) && plan$asked == 1L && plan$n > 1L &&
    problem$method != "Nelder-Mead" &&
    (is.null(problem$control$maxit) || problem$control$maxit > short_iterations)
}

# Whether short run `run` may stop: it has converged, or it stopped
# near the maximum of the full run `first` (no higher, within `tol` below
# it, every parameter within 1e-2 of it, relative to its size where it is
# larger than 1), where running on would only find that maximum again.
settled <- function(run, first, tol) {
  if (run$convergence != 1L) return(TRUE)
  gap <- run$value - first$value
  near <- max(abs(run$par - first$par) / pmax(1, abs(first$par))) < 1e-2
  isTRUE(gap >= 0 && gap <= tol && near)
}

# The fit of one series: every start, the best of them, the Hessian there.
# The screen's points are chosen to differ, and the best of them comes
# first; where they still lead to the same maximum only the first needs to
# run to the end. So on the staged schedule the first runs to the end and
# every other a short run; those that have not settled there (settled())
# run to the end, replaying their short run's evaluations from its memo
# (in this process; on a cluster they are recomputed), so that every full
# run is the one it is unstaged, wherever it runs.
fit_series <- function(problem, plan, stream, seed, cl, progress, call) {
  streams <- substreams(stream, plan$n)
  stage <- staged(problem, plan)
  tasks <- lapply(seq_len(plan$n), function(k) {
    list(k = k, stream = streams[[k]], short = if (stage && k > 1L) short_iterations,
         memo = if (stage && k > 1L) new.env(parent = emptyenv()))
  })
  runs <- run_tasks(tasks, start_task, cl, progress, problem = problem, plan = plan)
  if (stage) {
    on <- which(!vapply(runs, settled, logical(1), first = runs[[1L]], tol = problem$tol))
    on <- on[on > 1L]
    if (length(on)) {
      full <- lapply(tasks[on], function(t) replace(t, "short", list(NULL)))
      runs[on] <- run_tasks(full, start_task, cl, progress, problem = problem, plan = plan)
    }
    for (k in setdiff(seq_along(runs)[-1L], on)) {
      if (runs[[k]]$convergence == 1L) {
        runs[[k]]$message <- "stopped early: near the maximum of start 1"
      }
    }
  }
  finish_fit(problem, plan, runs, seed, call)
}
