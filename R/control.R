# The search's options: ms_control() and how ms_fit() splits and checks them.

ms_control <- function(method = "BFGS", scaled = TRUE, starts = 1L,
                       seed = NULL, spread = 0.5, cl = NULL, hessian = TRUE,
                       optim = list(), lower = -Inf, upper = Inf,
                       penalty = 1e10, progress = interactive(),
                       gradient = TRUE, screen = TRUE, tol = 1e-3) {
  search_control("ms_control", mget(names(formals()), environment()))
}

fit_methods <- c("BFGS", "Nelder-Mead", "CG", "L-BFGS-B")

# The options of a fit: the defaults, then those of `control` (an
# ms_control(), or a list of optim() controls), then those given by name.
fit_control <- function(fun, control, options) {
  opts <- unclass(ms_control())
  if (inherits(control, "ms_control")) {
    opts <- replace_list(opts, unclass(control))
  } else if (is.list(control)) {
    opts$optim <- control
  } else if (!is.null(control)) {
    arg_error(fun, "control", sprintf(
      "must be NULL, an ms_control() or a list of optim() controls; got %s",
      describe(control)))
  }
  search_control(fun, replace_list(opts, options))
}

# The named arguments in `...` that are options of the search, and the rest.
split_options <- function(dots) {
  nms <- names(dots)
  if (is.null(nms)) nms <- character(length(dots))
  is_opt <- nms %in% names(formals(ms_control))
  list(options = dots[is_opt], rest = dots[!is_opt])
}

# a with the elements of b put in (NULL values included).
replace_list <- function(a, b) {
  for (nme in names(b)) a[nme] <- list(b[[nme]])
  a
}

max_starts <- 100000L

search_control <- function(fun, o) {
  if (!is.character(o$method) || length(o$method) != 1L ||
      !o$method %in% fit_methods) {
    arg_error(fun, "method", sprintf(
      "must be one of %s (an optim() method); got %s",
      paste0("\"", fit_methods, "\"", collapse = ", "), describe(o$method)))
  }
  for (a in c("scaled", "hessian", "progress", "gradient", "screen")) check_flag(o[[a]], fun, a)
  if (!is.numeric(o$tol) || length(o$tol) != 1L || !is.finite(o$tol) || o$tol <= 0) {
    arg_error(fun, "tol", sprintf("must be a single positive number; got %s",
                                  describe(o$tol)))
  }
  if (!is.list(o$optim)) {
    arg_error(fun, "control", sprintf("must be a list of optim() controls; got %s",
                                      describe(o$optim)))
  }
  check_optim_controls(o$optim, o$method, fun)
  for (a in c("lower", "upper")) {
    v <- o[[a]]
    if (!is.numeric(v) || length(v) == 0L || anyNA(v)) {
      arg_error(fun, a, sprintf(
        "must be a number or a vector of bounds (one per parameter); got %s",
        describe(v)))
    }
  }
  n <- max(length(o$lower), length(o$upper))
  lo <- rep_len(o$lower, n)
  up <- rep_len(o$upper, n)
  if (any(lo > up)) {
    k <- which(lo > up)[1L]
    arg_error(fun, "lower", sprintf(
      "must not exceed `upper`; lower bound %d is %s, above its upper bound %s",
      k, fmt_num(lo[k]), fmt_num(up[k])))
  }
  if ((any(is.finite(o$lower)) || any(is.finite(o$upper))) &&
      o$method != "L-BFGS-B") {
    arg_error(fun, "method", sprintf(
      "must be \"L-BFGS-B\" when `lower` or `upper` bounds are given; got \"%s\"",
      o$method))
  }
  if (!is.numeric(o$penalty) || length(o$penalty) != 1L || !is.finite(o$penalty)) {
    arg_error(fun, "penalty", sprintf("must be a single finite number; got %s",
                                      describe(o$penalty)))
  }
  # every start keeps its random stream, its task and its result until the
  # best is chosen
  if (!is.matrix(o$starts) && check_count(o$starts, fun, "starts") > max_starts) {
    arg_error(fun, "starts", sprintf(
      "must be at most %d (each start's random stream, starting and end values are kept until the best is chosen); got %s",
      max_starts, format(o$starts, big.mark = ",", scientific = FALSE)))
  }
  if (!is.numeric(o$spread) || length(o$spread) != 1L || !is.finite(o$spread) ||
      o$spread < 0) {
    arg_error(fun, "spread", sprintf("must be a single non-negative number; got %s",
                                     describe(o$spread)))
  }
  check_seed(o$seed, fun)
  check_cluster(o$cl, fun)
  structure(o, class = "ms_control")
}

# optim()'s controls: known names and values it takes, so that none of its
# own errors (or a count below 0, or Nelder-Mead without one iteration,
# which has no estimate) reach the user. parscale and ndeps have one value
# per parameter, checked by the fit.
optim_control_names <- c("trace", "fnscale", "parscale", "ndeps", "maxit",
                         "abstol", "reltol", "alpha", "beta", "gamma",
                         "REPORT", "warn.1d.NelderMead", "type", "lmm",
                         "factr", "pgtol")

check_optim_controls <- function(ctl, method, fun) {
  bad <- setdiff(names(ctl), optim_control_names)
  if (length(bad) || (length(ctl) && is.null(names(ctl)))) {
    arg_error(fun, "control", sprintf(
      "must hold optim() controls by name (%s); got %s",
      paste(optim_control_names, collapse = ", "),
      if (length(bad)) paste0("`", bad[1L], "`") else "unnamed values"))
  }
  least <- c(maxit = if (method == "Nelder-Mead") 1 else 0, REPORT = 1,
             lmm = 1, trace = 0, type = 1)
  for (nme in setdiff(names(ctl), c("parscale", "ndeps", "warn.1d.NelderMead"))) {
    v <- ctl[[nme]]
    whole <- nme %in% names(least)
    ok <- is.numeric(v) && length(v) == 1L && is.finite(v) &&
      (!whole || (v == round(v) && v >= least[[nme]] && v <= .Machine$integer.max)) &&
      (nme != "type" || v <= 3) && (nme != "fnscale" || v > 0)
    if (!ok) {
      arg_error(fun, "control", sprintf(
        "must have `%s` %s; got %s", nme,
        if (nme == "type") "1, 2 or 3"
        else if (whole) sprintf("a whole number of at least %d%s", least[[nme]],
                                if (nme == "maxit" && least[[nme]] == 1) " with Nelder-Mead" else "")
        else if (nme == "fnscale") "a single positive number (the fit minimises minus the log-likelihood)"
        else "a single finite number", describe(v)))
    }
  }
  if (!is.null(ctl$warn.1d.NelderMead)) check_flag(ctl$warn.1d.NelderMead, fun, "control$warn.1d.NelderMead")
  for (nme in intersect(c("parscale", "ndeps"), names(ctl))) {
    v <- ctl[[nme]]
    if (!is.numeric(v) || !length(v) || !all(is.finite(v)) || any(v <= 0)) {
      arg_error(fun, "control", sprintf(
        "must have `%s` positive finite numbers, one per parameter; got %s",
        nme, describe(v)))
    }
  }
  invisible(ctl)
}

# optim()'s controls with the defaults of a fit.
optim_controls <- function(ctl) {
  out <- ctl$optim
  if (is.null(out$reltol) && ctl$method != "L-BFGS-B") out$reltol <- 1e-10
  if (is.null(out$maxit) && ctl$method != "Nelder-Mead") out$maxit <- 500L
  out
}

print.ms_control <- function(x, ...) {
  cat(sprintf("Search by %s from %s, %s likelihood, %s\n", x$method,
              if (is.matrix(x$starts)) sprintf("%d given starts", nrow(x$starts))
              else sprintf("%d start%s", x$starts, if (x$starts == 1) "" else "s"),
              if (x$scaled) "scaled" else "exact",
              if (x$hessian) "standard errors from the Hessian" else "no Hessian"))
  invisible(x)
}
