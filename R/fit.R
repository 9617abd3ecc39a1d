# Maximum-likelihood estimation: a parameter vector theta, a function
# build(theta) that turns it into a model, and the log-likelihood of the
# model maximised over theta by stats::optim, with standard errors from the
# Hessian at the optimum.
#
# build(theta) returns an ms_model, or a list with elements `model` and
# `init` when the starting values of the filter depend on the parameters
# (as in ms_ar). An ms_setup from ms_regression() or ms_ar() carries its own
# data, build function, starting values and reported parameters.

fit_methods <- c("BFGS", "Nelder-Mead", "CG", "L-BFGS-B")

ms_fit <- function(y, build, start, x = NULL, init = NULL, method = "BFGS",
                   ..., scaled = TRUE, starts = 1L, seed = NULL, spread = 0.5,
                   cl = NULL, hessian = TRUE, control = list(),
                   lower = -Inf, upper = Inf, natural = NULL,
                   penalty = 1e10, progress = interactive()) {
  fun <- "ms_fit"
  call <- match.call()
  if (missing(y)) y <- NULL
  prob <- fit_problem(fun, y, if (missing(build)) NULL else build,
                      if (missing(start)) NULL else start, x, init, method,
                      list(...), scaled, control, lower, upper, natural,
                      penalty, hessian)
  plan <- start_plan(fun, prob, starts, spread)
  progress <- check_flag(progress, fun, "progress")
  check_cluster(cl, fun)
  stream <- base_stream(seed, plan$random, fun)
  fit_series(prob, plan, stream$stream, stream$seed, cl, progress, call)
}

# Check the arguments once and gather what every evaluation needs.
fit_problem <- function(fun, y, build, start, x, init, method, dots, scaled,
                        control, lower, upper, natural, penalty, hessian,
                        arg = "y") {
  setup <- NULL
  if (inherits(y, "ms_setup")) {
    setup <- y
    y <- setup$y
    if (is.null(x)) x <- setup$x
    if (is.null(build)) build <- setup$build
    if (is.null(start)) start <- setup$start
    if (is.null(natural)) natural <- setup$natural
  }
  if (is.null(y)) arg_error(fun, arg, "is required: the observations, or a model specification from ms_regression() or ms_ar(); got NULL")
  if (!is.function(build)) {
    arg_error(fun, "build", sprintf(
      "must be a function of the parameter vector returning an ms_model (or a list with elements model and init); got %s",
      describe(build)))
  }
  if (!is.numeric(start) || is.factor(start) || length(start) == 0L ||
      !is.null(dim(start)) && length(dim(start)) != 1L) {
    arg_error(fun, "start", sprintf(
      "must be a numeric vector of starting parameter values; got %s",
      describe(start)))
  }
  check_finite(start, fun, "start")
  nms <- names(start)
  if (is.null(nms)) nms <- paste0("theta", seq_along(start))
  nms[!nzchar(nms)] <- paste0("theta", which(!nzchar(nms)))
  start <- stats::setNames(as.double(start), nms)
  if (!is.character(method) || length(method) != 1L ||
      !method %in% fit_methods) {
    arg_error(fun, "method", sprintf(
      "must be one of %s (an optim() method); got %s",
      paste0("\"", fit_methods, "\"", collapse = ", "), describe(method)))
  }
  scaled <- check_flag(scaled, fun, "scaled")
  hessian <- check_flag(hessian, fun, "hessian")
  if (!is.list(control)) {
    arg_error(fun, "control", sprintf("must be a list of optim() controls; got %s",
                                      describe(control)))
  }
  if (is.null(control$reltol) && method != "L-BFGS-B") control$reltol <- 1e-10
  if (is.null(control$maxit) && method != "Nelder-Mead") control$maxit <- 500L
  for (a in c("lower", "upper")) {
    v <- get(a)
    if (!is.numeric(v) || !length(v) %in% c(1L, length(start)) || anyNA(v)) {
      arg_error(fun, a, sprintf(
        "must be a number or a vector of %d bounds (one per parameter); got %s",
        length(start), describe(v)))
    }
  }
  if ((any(is.finite(lower)) || any(is.finite(upper))) && method != "L-BFGS-B") {
    arg_error(fun, "method", sprintf(
      "must be \"L-BFGS-B\" when `lower` or `upper` bounds are given; got \"%s\"",
      method))
  }
  if (!is.null(natural) && !is.function(natural)) {
    arg_error(fun, "natural", sprintf(
      "must be NULL or a function of the parameter vector returning the parameters to report; got %s",
      describe(natural)))
  }
  if (!is.numeric(penalty) || length(penalty) != 1L || !is.finite(penalty)) {
    arg_error(fun, "penalty", sprintf("must be a single finite number; got %s",
                                      describe(penalty)))
  }
  # The data once, with the checks of the filter; every evaluation then
  # receives plain matrices.
  obs <- as_observations(y, NCOL(y), fun, arg = arg)
  x <- align_inputs(x, obs$tsp, fun)
  prob <- list(y = y, obs = obs, x = x, init = init, build = build,
               dots = dots, start = start, method = method, scaled = scaled,
               control = control, lower = lower, upper = upper,
               natural = natural, penalty = penalty, hessian = hessian,
               setup = setup)
  at_start <- tryCatch(evaluate_build(prob, start),
                       error = function(e) e)
  if (inherits(at_start, "error")) {
    stop(structure(class = c("dravon_fit_error", "error", "condition"),
      list(message = sprintf("%s(): `build` fails at `start`: %s", fun,
                             conditionMessage(at_start)), call = NULL)))
  }
  prob$x <- as_inputs(x, nrow(obs$y), at_start$model$dims[["nx"]], fun)
  ll <- loglik_of(prob, at_start)
  if (!is.finite(ll)) {
    hint <- if (!scaled) " (with scaled = TRUE observations far in the tails do not underflow)" else ""
    stop(structure(class = c("dravon_fit_error", "error", "condition"),
      list(message = sprintf("%s(): the log-likelihood at `start` is %s; choose other starting values%s",
                             fun, format(ll), hint), call = NULL)))
  }
  prob$nobs <- sum(!apply(is.na(obs$y), 1L, any))
  prob
}

check_flag <- function(val, fun, arg) {
  if (!is.logical(val) || length(val) != 1L || is.na(val)) {
    arg_error(fun, arg, sprintf("must be TRUE or FALSE; got %s", describe(val)))
  }
  val
}

check_cluster <- function(cl, fun) {
  if (!is.null(cl) && !inherits(cl, "cluster")) {
    arg_error(fun, "cl", sprintf(
      "must be NULL or a cluster from parallel::makeCluster(); got %s",
      describe(cl)))
  }
  invisible(cl)
}

# build(theta) as a model and its starting values.
evaluate_build <- function(prob, theta) {
  out <- do.call(prob$build, c(list(theta), prob$dots))
  if (inherits(out, "ms_model")) return(list(model = out, init = prob$init))
  if (is.list(out) && inherits(out$model, "ms_model")) {
    if (!is.null(out$init) && !is.null(prob$init)) {
      stop("`build` returns starting values (init), so `init` must not be given as well")
    }
    return(list(model = out$model,
                init = if (is.null(out$init)) prob$init else out$init))
  }
  stop(sprintf("`build` must return an ms_model or a list with elements model and init; it returned %s",
               describe(out)))
}

loglik_of <- function(prob, built) {
  ms_loglik(built$model, prob$obs$y, prob$x, built$init, scaled = prob$scaled)
}

# The objective of the optimiser: minus the log-likelihood. Where build()
# fails or the log-likelihood is not finite, a large finite penalty instead,
# so that the line search backs off rather than stopping; the counter in
# `ev` keeps the number of evaluations and of penalties.
make_objective <- function(prob, ev) {
  nms <- names(prob$start)
  function(theta) {
    names(theta) <- nms
    ev$evaluations <- ev$evaluations + 1L
    ll <- tryCatch(loglik_of(prob, evaluate_build(prob, theta)),
                   error = function(e) {
                     ev$last_error <- conditionMessage(e)
                     NA_real_
                   })
    if (!is.finite(ll)) {
      ev$penalties <- ev$penalties + 1L
      return(prob$penalty)
    }
    -ll
  }
}

new_counter <- function() {
  ev <- new.env(parent = emptyenv())
  ev$evaluations <- 0L
  ev$penalties <- 0L
  ev$last_error <- NULL
  ev
}

# Starting points: the given one first, then K - 1 random perturbations of
# it, or the rows of a matrix.
start_plan <- function(fun, prob, starts, spread) {
  np <- length(prob$start)
  if (is.matrix(starts)) {
    if (!is.numeric(starts) || ncol(starts) != np || nrow(starts) == 0L) {
      arg_error(fun, "starts", sprintf(
        "must be a number of starts or a matrix of starting values with %d columns (one per parameter); got %s",
        np, describe(starts)))
    }
    check_finite(starts, fun, "starts")
    dimnames(starts) <- list(NULL, names(prob$start))
    return(list(n = nrow(starts), points = starts, random = FALSE,
                spread = NA_real_))
  }
  n <- check_count(starts, fun, "starts")
  if (!is.numeric(spread) || length(spread) != 1L || !is.finite(spread) ||
      spread < 0) {
    arg_error(fun, "spread", sprintf("must be a single non-negative number; got %s",
                                     describe(spread)))
  }
  list(n = n, points = NULL, random = n > 1L, spread = spread)
}

# Starting point k of a plan; perturbations are drawn from the random
# stream of that start, so that they do not depend on where it runs.
start_point <- function(prob, plan, k, stream) {
  if (!is.null(plan$points)) return(stats::setNames(plan$points[k, ], names(prob$start)))
  if (k == 1L) return(prob$start)
  s <- prob$start
  z <- with_stream(stream, stats::rnorm(length(s)))
  s + plan$spread * pmax(abs(s), 1) * z
}

# Random streams (L'Ecuyer-CMRG): one stream per series, one substream per
# starting point within it.
base_stream <- function(seed, needed, fun) {
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L ||
                         !is.finite(seed))) {
    arg_error(fun, "seed", sprintf("must be NULL or a single number; got %s",
                                   describe(seed)))
  }
  if (is.null(seed)) {
    if (!needed) return(list(stream = NULL, seed = NULL))
    seed <- sample.int(.Machine$integer.max, 1L)
  }
  stream <- in_lecuyer({
    set.seed(seed)
    get(".Random.seed", envir = globalenv(), inherits = FALSE)
  })
  list(stream = stream, seed = seed)
}

# n streams from `stream` on, each `advance` of the one before; all NULL
# when there is no stream.
stream_sequence <- function(stream, n, advance) {
  out <- vector("list", n)
  s <- stream
  for (k in seq_len(n)) {
    out[k] <- list(s)
    if (!is.null(s)) s <- advance(s)
  }
  out
}

substreams <- function(stream, n) {
  stream_sequence(stream, n, parallel::nextRNGSubStream)
}

series_streams <- function(stream, n) {
  stream_sequence(stream, n, parallel::nextRNGStream)
}

# Evaluate expr with the global random state set to `stream`, leaving the
# caller's random state as it was.
with_stream <- function(stream, expr) {
  in_lecuyer({
    assign(".Random.seed", stream, envir = globalenv())
    expr
  })
}

# Evaluate expr (lazily, so after the switch) with the L'Ecuyer-CMRG
# generator, then restore the caller's generator kinds and .Random.seed, or
# its absence.
in_lecuyer <- function(expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kind <- RNGkind()
  on.exit({
    RNGkind(kind[1L], kind[2L], kind[3L])
    if (had) assign(".Random.seed", saved, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  })
  RNGkind("L'Ecuyer-CMRG")
  expr
}

# One optimisation from starting point k.
run_start <- function(k, prob, plan, stream) {
  theta0 <- start_point(prob, plan, k, stream)
  ev <- new_counter()
  f <- make_objective(prob, ev)
  value0 <- f(theta0)
  res <- stats::optim(theta0, f, method = prob$method, control = prob$control,
                      lower = prob$lower, upper = prob$upper)
  list(start = theta0, start_loglik = if (value0 == prob$penalty) NA_real_ else -value0,
       par = stats::setNames(res$par, names(prob$start)),
       value = res$value, convergence = res$convergence,
       message = if (is.null(res$message)) "" else res$message,
       counts = res$counts, evaluations = ev$evaluations,
       penalties = ev$penalties, last_error = ev$last_error)
}

# Apply fun to each element of tasks, serially or on the cluster, in order,
# with a progress bar when there are several tasks.
run_tasks <- function(tasks, fun, cl, progress, ...) {
  n <- length(tasks)
  bar <- NULL
  if (progress && n > 1L) {
    bar <- utils::txtProgressBar(min = 0, max = n, style = 3)
    on.exit(close(bar))
  }
  out <- vector("list", n)
  if (is.null(cl)) {
    for (k in seq_len(n)) {
      out[k] <- list(fun(tasks[[k]], ...))
      if (!is.null(bar)) utils::setTxtProgressBar(bar, k)
    }
    return(out)
  }
  chunk <- if (is.null(bar)) n else max(1L, length(cl))
  done <- 0L
  while (done < n) {
    idx <- seq.int(done + 1L, min(n, done + chunk))
    out[idx] <- parallel::clusterApplyLB(cl, tasks[idx], fun, ...)
    done <- max(idx)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  }
  out
}

start_task <- function(task, prob, plan) {
  run_start(task$k, prob, plan, task$stream)
}

# The fit of one series: every start, the best of them, the Hessian there.
fit_series <- function(prob, plan, stream, seed, cl, progress, call) {
  streams <- substreams(stream, plan$n)
  tasks <- lapply(seq_len(plan$n), function(k) list(k = k, stream = streams[[k]]))
  runs <- run_tasks(tasks, start_task, cl, progress, prob = prob, plan = plan)
  finish_fit(prob, plan, runs, seed, call)
}

finish_fit <- function(prob, plan, runs, seed, call) {
  values <- vapply(runs, function(r) r$value, double(1))
  best <- which.min(values)
  run <- runs[[best]]
  theta <- run$par
  np <- length(theta)
  ev <- new_counter()
  H <- NULL
  vc <- matrix(NA_real_, np, np, dimnames = list(names(theta), names(theta)))
  if (prob$hessian) {
    f <- make_objective(prob, ev)
    ctl <- prob$control[intersect(names(prob$control), c("ndeps", "parscale", "fnscale"))]
    H <- stats::optimHess(theta, f, control = ctl)
    dimnames(H) <- list(names(theta), names(theta))
    vc <- hessian_vcov(H, ev$penalties)
  }
  built <- evaluate_build(prob, theta)
  nat <- natural_table(prob$natural, theta, vc)
  starts <- data.frame(
    start_loglik = vapply(runs, function(r) r$start_loglik, double(1)),
    loglik = -values,
    convergence = vapply(runs, function(r) r$convergence, integer(1)),
    evaluations = vapply(runs, function(r) r$evaluations, integer(1)),
    penalties = vapply(runs, function(r) r$penalties, integer(1)))
  se <- sqrt(diag(vc))
  names(se) <- names(theta)
  evals <- sum(starts$evaluations) + ev$evaluations
  pens <- sum(starts$penalties) + ev$penalties
  last_error <- run$last_error
  if (!is.null(ev$last_error)) last_error <- ev$last_error
  structure(list(
    coefficients = theta,
    se = se,
    vcov = vc,
    hessian = H,
    loglik = -run$value,
    convergence = run$convergence,
    message = run$message,
    counts = run$counts,
    evaluations = evals,
    penalties = pens,
    hessian_penalties = ev$penalties,
    last_error = last_error,
    natural = nat,
    starts = starts,
    start_values = do.call(rbind, lapply(runs, function(r) r$start)),
    best = best,
    seed = seed,
    method = prob$method,
    scaled = prob$scaled,
    model = built$model,
    init = built$init,
    y = prob$y,
    x = prob$x,
    nobs = prob$nobs,
    build = prob$build,
    dots = prob$dots,
    setup = prob$setup,
    call = call
  ), class = "ms_fit")
}

# Covariance of the estimates from the Hessian of minus the log-likelihood:
# its inverse when it is positive definite, else NA with a warning.
hessian_vcov <- function(H, penalties) {
  np <- nrow(H)
  na <- matrix(NA_real_, np, np, dimnames = dimnames(H))
  why <- NULL
  if (penalties > 0L) {
    why <- sprintf("%d evaluation%s of the Hessian met an invalid parameter value",
                   penalties, if (penalties == 1L) "" else "s")
  } else if (!all(is.finite(H))) {
    why <- "the Hessian is not finite"
  } else {
    Hs <- (H + t(H)) / 2
    ch <- tryCatch(chol(Hs), error = function(e) NULL)
    if (is.null(ch)) {
      why <- "the Hessian at the optimum is not positive definite (a maximum on a boundary, or not converged)"
    } else {
      vc <- chol2inv(ch)
      dimnames(vc) <- dimnames(H)
      return(vc)
    }
  }
  warning(sprintf("ms_fit(): no standard errors: %s", why), call. = FALSE)
  na
}

# The reported parameters (probabilities, means, standard deviations, ...)
# with standard errors by the delta method.
natural_table <- function(natural, theta, vc) {
  if (is.null(natural)) return(NULL)
  est <- natural(theta)
  J <- jacobian(natural, theta)
  cv <- J %*% vc %*% t(J)
  se <- sqrt(pmax(diag(cv), 0))
  se[!is.finite(diag(cv))] <- NA_real_
  cv <- matrix(cv, length(est), length(est), dimnames = list(names(est), names(est)))
  list(estimate = est, se = stats::setNames(se, names(est)), vcov = cv)
}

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

# Many series --------------------------------------------------------------

ms_fit_many <- function(ys, build, start, x = NULL, init = NULL,
                        method = "BFGS", ..., scaled = TRUE, starts = 1L,
                        seed = NULL, spread = 0.5, cl = NULL, hessian = TRUE,
                        control = list(), lower = -Inf, upper = Inf,
                        natural = NULL, penalty = 1e10,
                        progress = interactive()) {
  fun <- "ms_fit_many"
  if (missing(ys) || !is.list(ys) || inherits(ys, "ms_setup") || length(ys) == 0L) {
    arg_error(fun, "ys", sprintf(
      "must be a non-empty list of series (or of specifications from ms_regression() or ms_ar()); got %s",
      describe(if (missing(ys)) NULL else ys)))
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
    arg_error(fun, "build", "is required unless every element of `ys` is a specification from ms_regression() or ms_ar()")
  }
  xs <- per_series(x, "x")
  inits <- per_series(init, "init", init = TRUE)
  progress <- check_flag(progress, fun, "progress")
  check_cluster(cl, fun)
  common <- list(build = if (missing(build)) NULL else build,
                 start = if (missing(start)) NULL else start,
                 method = method, dots = list(...), scaled = scaled,
                 starts = starts, spread = spread, hessian = hessian,
                 control = control, lower = lower, upper = upper,
                 natural = natural, penalty = penalty)
  random <- !is.matrix(starts) && is.numeric(starts) && length(starts) == 1L &&
    starts > 1
  stream <- base_stream(seed, random, fun)
  streams <- series_streams(stream$stream, n)
  tasks <- lapply(seq_len(n), function(k) {
    list(k = k, y = ys[[k]], x = xs[[k]], init = inits[[k]],
         stream = streams[[k]])
  })
  fits <- run_tasks(tasks, series_task, cl, progress, common = common,
                    seed = stream$seed)
  names(fits) <- names(ys)
  failed <- vapply(fits, inherits, logical(1), what = "error")
  if (any(failed)) {
    warning(sprintf("ms_fit_many(): %d of %d fits failed (series %s); their elements are the errors",
                    sum(failed), n, paste(which(failed), collapse = ", ")),
            call. = FALSE)
  }
  structure(fits, class = "ms_fit_list")
}

# The fit of one series on a worker; an error becomes the element.
series_task <- function(task, common, seed) {
  tryCatch({
    prob <- fit_problem("ms_fit_many", task$y, common$build, common$start,
                        task$x, task$init, common$method, common$dots,
                        common$scaled, common$control, common$lower,
                        common$upper, common$natural, common$penalty,
                        common$hessian, arg = "ys")
    plan <- start_plan("ms_fit_many", prob, common$starts, common$spread)
    fit_series(prob, plan, task$stream, seed, NULL, FALSE,
               call("ms_fit_many", series = task$k))
  }, error = function(e) e)
}

print.ms_fit_list <- function(x, digits = max(3L, getOption("digits") - 3L),
                              ...) {
  cat(sprintf("%d Markov-switching fits\n", length(x)))
  print(as.data.frame(x), digits = digits)
  invisible(x)
}

as.data.frame.ms_fit_list <- function(x, row.names = NULL, optional = FALSE,
                                      ...) {
  ok <- !vapply(x, inherits, logical(1), what = "error")
  np <- if (any(ok)) max(vapply(x[ok], function(f) length(f$coefficients), integer(1))) else 0L
  rows <- lapply(seq_along(x), function(k) {
    f <- x[[k]]
    if (!ok[k]) {
      return(data.frame(loglik = NA_real_, convergence = NA_integer_,
                        error = conditionMessage(f), stringsAsFactors = FALSE))
    }
    cf <- as.list(f$coefficients)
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

# Methods ------------------------------------------------------------------

print.ms_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Markov-switching model fitted by maximum likelihood\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  tab <- if (is.null(x$natural)) {
    rbind(estimate = x$coefficients, se = x$se)
  } else rbind(estimate = x$natural$estimate, se = x$natural$se)
  print(tab, digits = digits)
  cat(sprintf("log-likelihood %s, %d parameters, %d observations\n",
              format(x$loglik, digits = digits + 5L), length(x$coefficients),
              x$nobs))
  fit_status(x)
  invisible(x)
}

fit_status <- function(x) {
  conv <- if (x$convergence == 0L) "converged" else
    sprintf("NOT converged (code %d%s)", x$convergence,
            if (nzchar(x$message)) paste0(": ", x$message) else "")
  cat(sprintf("%s by %s, %d likelihood evaluations", conv, x$method,
              x$evaluations))
  if (nrow(x$starts) > 1L) {
    cat(sprintf(", best of %d starts", nrow(x$starts)))
  }
  cat("\n")
  if (x$penalties > 0L) {
    cat(sprintf("%d evaluation%s at invalid parameter values replaced by a penalty",
                x$penalties, if (x$penalties == 1L) "" else "s"))
    if (!is.null(x$last_error)) cat(sprintf(" (last: %s)", x$last_error))
    cat("\n")
  }
}

summary.ms_fit <- function(object, ...) {
  est <- object$coefficients
  se <- object$se
  z <- est / se
  coef <- cbind(Estimate = est, `Std. Error` = se, `z value` = z,
                `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  nat <- NULL
  if (!is.null(object$natural)) {
    nat <- cbind(Estimate = object$natural$estimate,
                 `Std. Error` = object$natural$se)
  }
  ll <- stats::logLik(object)
  structure(list(call = object$call, coefficients = coef, natural = nat,
                 loglik = object$loglik, aic = stats::AIC(ll),
                 bic = stats::BIC(ll), nobs = object$nobs,
                 regimes = regime_durations(object$model),
                 fit = object), class = "summary.ms_fit")
}

print.summary.ms_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
  cat("Markov-switching model fitted by maximum likelihood\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Coefficients (the optimised parameters):\n")
  stats::printCoefmat(x$coefficients, digits = digits)
  if (!is.null(x$natural)) {
    cat("\nModel parameters (standard errors by the delta method):\n")
    print(x$natural, digits = digits)
  }
  print_durations(x$regimes, digits)
  cat(sprintf("\nLog-likelihood: %s   AIC: %s   BIC: %s   (%d observations)\n",
              format(x$loglik, digits = digits + 5L),
              format(x$aic, digits = digits + 3L),
              format(x$bic, digits = digits + 3L), x$nobs))
  fit_status(x$fit)
  invisible(x)
}

coef.ms_fit <- function(object, natural = FALSE, ...) {
  if (isTRUE(natural)) {
    if (is.null(object$natural)) stop("coef(): this fit has no model-parameter transform (`natural`)")
    return(object$natural$estimate)
  }
  object$coefficients
}

vcov.ms_fit <- function(object, natural = FALSE, ...) {
  if (isTRUE(natural)) {
    if (is.null(object$natural)) stop("vcov(): this fit has no model-parameter transform (`natural`)")
    return(object$natural$vcov)
  }
  object$vcov
}

logLik.ms_fit <- function(object, ...) {
  structure(object$loglik, nobs = object$nobs,
            df = length(object$coefficients), class = "logLik")
}

nobs.ms_fit <- function(object, ...) object$nobs

ms_filter.ms_fit <- function(model, trace = 0, ...) {
  ms_filter(model$model, model$y, model$x, model$init, trace = trace, ...)
}

ms_smooth.ms_fit <- function(object, ...) {
  ms_smooth(ms_filter(object), ...)
}

# Forecasts at the estimates. For fits of ms_regression() and ms_ar() the
# intercept column of the inputs is supplied: newx holds only the other
# regressors (nothing for an intercept-only model).
predict.ms_fit <- function(object, n.ahead = 1, newx = NULL, ...) {
  x <- object$x
  if (!is.null(object$setup) && !is.null(x) &&
      identical(colnames(x)[1L], "(Intercept)")) {
    h <- check_count(n.ahead, "predict.ms_fit", "n.ahead")
    if (is.null(newx) && ncol(x) == 1L) {
      newx <- matrix(1, h, 1L)
    } else if (!is.null(newx) && NCOL(newx) == ncol(x) - 1L) {
      newx <- cbind(1, as.matrix(newx))
    }
  }
  stats::predict(ms_filter(object), n.ahead = n.ahead, newx = newx, ...)
}

fitted.ms_fit <- function(object, ...) stats::fitted(ms_filter(object))

residuals.ms_fit <- function(object, ...) stats::residuals(ms_filter(object))

plot.ms_fit <- function(x, ...) plot(ms_filter(x), ...)
