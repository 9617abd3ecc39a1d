# Fits of many series: one setup per series (each element of `ys` a setup,
# or the observations of a setup made from `build` and `start`), with the
# same options of the search. Series k has random stream k of the seed, so
# its fit is the same as a single fit of it with that stream.

ms_fit_many <- function(ys, build, start, x = NULL, init = NULL,
                        natural = NULL, ..., control = NULL, burn = NULL) {
  fun <- "ms_fit_many"
  if (missing(ys) || !is.list(ys) || inherits(ys, "ms_setup") || length(ys) == 0L) {
    arg_error(fun, "ys", sprintf(
      "must be a non-empty list of series (or of setups from %s); got %s",
      builder_list(), describe(if (missing(ys)) NULL else ys)))
  }
  n <- length(ys)
  # x and init: one value for every series, or a list with one per series.
  per_series <- function(v, arg, init = FALSE) {
    if (is.null(v)) return(vector("list", n))
    one_each <- is.list(v) && !is.data.frame(v) && !inherits(v, "ms_init") &&
      !(init && any(names(v) %in% c("prob", "state", "cov")))
    if (!one_each) return(rep(list(v), n))
    if (length(v) != n) {
      arg_error(fun, arg, sprintf(
        "must be one value for all series or a list with one per series (%d); got %s",
        n, describe(v)))
    }
    unname(v)
  }
  setups <- vapply(ys, inherits, logical(1), what = "ms_setup")
  if (missing(build) && !all(setups)) {
    arg_error(fun, "build", sprintf(
      "is required unless every element of `ys` is a setup from %s", builder_list()))
  }
  xs <- per_series(x, "x")
  inits <- per_series(init, "init", init = TRUE)
  args <- split_options(list(...))
  ctl <- fit_control(fun, control, args$options)
  common <- list(build = if (missing(build)) NULL else build,
                 start = if (missing(start)) NULL else start,
                 natural = natural, dots = args$rest,
                 control = replace_list(ctl, list(cl = NULL)), burn = burn)
  # every series has its stream (the seed drawn from the caller's random
  # state when none is given), so that whatever its fit draws does not
  # depend on where it runs
  stream <- base_stream(ctl$seed, TRUE, fun)
  streams <- series_streams(stream$stream, n)
  tasks <- lapply(seq_len(n), function(k) {
    list(k = k, y = ys[[k]], x = xs[[k]], init = inits[[k]],
         stream = streams[[k]])
  })
  job <- list(fun = series_task, args = list(common = common, seed = stream$seed),
              caller = fun)
  # longer series take longer to fit
  length_of <- function(y) NROW(if (inherits(y, "ms_setup")) y$y else y)
  out <- run_jobs(tasks, job, ctl$cl, ctl$progress, vapply(ys, length_of, double(1)))
  fits <- lapply(seq_len(n), function(k) whole_fit(out[[k]], tasks[[k]], common))
  names(fits) <- names(ys)
  failed <- vapply(fits, inherits, logical(1), what = "error")
  if (any(failed)) {
    warning(sprintf("ms_fit_many(): %d of %d fits failed (series %s); their elements are the errors",
                    sum(failed), n, paste(which(failed), collapse = ", ")),
            call. = FALSE)
  }
  structure(fits, class = "ms_fit_list")
}

# The fit of one series on a worker, without what the master has (the
# setup and its parts); an error of the fit becomes the element, one that
# ends fits (a time limit, say) ends them all.
series_task <- function(task, common, seed) {
  fun <- "ms_fit_many"
  tryCatch({
    setup <- series_setup(task, common)
    problem <- fit_problem(fun, setup, common$control, arg = "ys")
    plan <- start_plan(fun, problem, common$control$starts, common$control$spread)
    if (screens(common$control, !is.null(common$start))) {
      s <- screened_search(problem, plan, task$stream)
      problem <- s$problem
      plan <- s$plan
    }
    fit <- fit_series(problem, plan, task$stream, seed, NULL, FALSE,
                      call("ms_fit_many", series = task$k))
    fit[setup_parts] <- list(NULL)
    fit
  }, error = function(e) if (ends_fit(e)) stop(e) else e)
}

setup_parts <- c("y", "build", "dots", "setup")

series_setup <- function(task, common) {
  setup_from("ms_fit_many", task$y, common$build, common$start, task$x,
             task$init, common$natural, common$dots, arg = "ys",
             burn = common$burn)
}

# The fit with the parts of its setup put back.
whole_fit <- function(fit, task, common) {
  if (!inherits(fit, "ms_fit")) return(fit)
  setup <- series_setup(task, common)
  fit[setup_parts] <- list(setup$y, setup$build, setup$dots, setup)
  fit
}

print.ms_fit_list <- function(x, digits = max(3L, getOption("digits") - 3L),
                              ...) {
  cat(sprintf("%d Markov-switching fits\n", length(x)))
  print(as.data.frame(x), digits = digits)
  invisible(x)
}

as.data.frame.ms_fit_list <- function(x, row.names = NULL, optional = FALSE,
                                      natural = TRUE, ...) {
  check_flag(natural, "as.data.frame.ms_fit_list", "natural")
  ok <- !vapply(x, inherits, logical(1), what = "error")
  np <- if (any(ok)) max(vapply(x[ok], function(f) length(f$coefficients), integer(1))) else 0L
  rows <- lapply(seq_along(x), function(k) {
    f <- x[[k]]
    if (!ok[k]) {
      return(data.frame(loglik = NA_real_, convergence = NA_integer_,
                        error = conditionMessage(f), stringsAsFactors = FALSE))
    }
    # the reported parameters (probabilities, sigma), as print(fit) shows them
    cf <- as.list(if (natural && !is.null(f$natural)) f$natural$estimate else f$coefficients)
    data.frame(loglik = f$loglik, convergence = f$convergence, error = "",
               cf, check.names = FALSE, stringsAsFactors = FALSE)
  })
  cols <- unique(unlist(lapply(rows, names)))
  rows <- lapply(rows, function(r) {
    for (cc in setdiff(cols, names(r))) r[[cc]] <- NA_real_
    r[cols]
  })
  out <- do.call(rbind, rows)
  err <- out$error
  out$error <- NULL
  if (any(nzchar(err))) out$error <- err
  row.names(out) <- if (!is.null(row.names)) row.names
                    else if (!is.null(names(x))) names(x) else seq_along(x)
  out
}
