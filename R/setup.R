# A model setup: what ms_fit() needs to fit a model, in one validated
# object of class c("ms_setup_<kind>", "ms_setup"), a list with
#   y, x, init   the data and the filter's starting values (init may also
#                come from build),
#   build        build(theta, ...) -> an ms_model, or list(model, init),
#   dots         the further arguments of build,
#   start        the named starting parameter vector,
#   natural      NULL or natural(theta), the parameters reported in a fit,
#   burn         the first time points, filtered but not summed into the
#                log-likelihood (0 when NULL).
# Each kind fills in the methods below (print, start values, names,
# natural parameters and their Jacobian, the Jacobian of the model's arrays,
# the inputs of a forecast); the defaults serve any setup, so a new builder
# is one file that makes its setup with new_setup() and overrides what it
# can do better. Parameters of a builder are declared in a registry of
# named blocks (below), which hands back names, positions and transforms.

ms_setup <- function(y, build, start, x = NULL, init = NULL, natural = NULL,
                     ..., burn = 0) {
  setup_from("ms_setup", if (missing(y)) NULL else y,
             if (missing(build)) NULL else build,
             if (missing(start)) NULL else start, x, init, natural, list(...),
             burn = burn)
}

# A setup for fun(): `y` is a setup (overridden by whatever else is given)
# or the observations of a setup made here.
setup_from <- function(fun, y, build = NULL, start = NULL, x = NULL,
                       init = NULL, natural = NULL, dots = list(),
                       arg = "y", burn = NULL) {
  if (inherits(y, "ms_setup")) {
    s <- modify_setup(fun, y, build, start, x, init, natural, dots)
    if (!is.null(burn)) s$burn <- check_burn(burn, NROW(s$y), fun)
    return(s)
  }
  if (is.null(y)) arg_error(fun, arg, "is required: the observations, or a setup from ms_regression(), ms_ar() or ms_setup(); got NULL")
  obs <- as_observations(y, NCOL(y), fun, arg = arg)
  s <- new_setup(kind = "build", y = y, x = x, init = init, build = build,
                 dots = dots, start = start, natural = natural,
                 burn = check_burn(if (is.null(burn)) 0 else burn,
                                   nrow(obs$y), fun))
  check_setup(s, fun)
}

# The time points a setup's likelihood leaves out at the start.
setup_burn <- function(setup) if (is.null(setup$burn)) 0L else setup$burn

# A setup with some of its parts replaced. A new build or natural function
# leaves only what the defaults know: the kind's own methods may no longer
# describe it.
modify_setup <- function(fun, setup, build, start, x, init, natural, dots) {
  if (length(dots)) {
    arg_error(fun, names(dots)[1L], sprintf(
      "is not an argument here: the further arguments of `build` belong in ms_setup(); got %d unknown argument%s (%s)%s",
      length(dots), if (length(dots) == 1L) "" else "s",
      paste(names(dots), collapse = ", "),
      did_you_mean(names(dots)[1L], names(formals(ms_control)))))
  }
  parts <- list(build = build, start = start, x = x, init = init,
                natural = natural)
  given <- !vapply(parts, is.null, logical(1))
  if (!any(given)) return(setup)
  for (nme in names(parts)[given]) setup[[nme]] <- parts[[nme]]
  if (given[["build"]] || given[["natural"]]) {
    class(setup) <- c("ms_setup_build", "ms_setup")
  }
  check_setup(setup, fun)
}

new_setup <- function(..., kind) {
  structure(list(...), class = c(paste0("ms_setup_", kind), "ms_setup"))
}

check_setup <- function(s, fun) {
  if (!is.function(s$build)) {
    arg_error(fun, "build", sprintf(
      "must be a function of the parameter vector returning an ms_model (or a list with elements model and init); got %s",
      describe(s$build)))
  }
  check_build_dots(fun, s$build, s$dots)
  start <- s$start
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
  s$start <- stats::setNames(as.double(start), nms)
  if (!is.null(s$natural) && !is.function(s$natural)) {
    arg_error(fun, "natural", sprintf(
      "must be NULL or a function of the parameter vector returning the parameters to report; got %s",
      describe(s$natural)))
  }
  if (!length(s$dots)) s$dots <- list()
  s
}

# Methods of a setup ---------------------------------------------------------

start_values <- function(setup) UseMethod("start_values")
start_values.ms_setup <- function(setup) setup$start

parameter_names <- function(setup) UseMethod("parameter_names")
parameter_names.ms_setup <- function(setup) names(start_values(setup))

# The parameters reported in a fit (NULL: theta itself), and their
# Jacobian with respect to theta for the delta method.
natural_parameters <- function(setup, theta) UseMethod("natural_parameters")
natural_parameters.ms_setup <- function(setup, theta) {
  if (is.null(setup$natural)) NULL else setup$natural(theta)
}

natural_jacobian <- function(setup, theta) UseMethod("natural_jacobian")
natural_jacobian.ms_setup <- function(setup, theta) {
  # exact from the parameter registry where the setup has one
  if (!is.null(setup$params)) return(param_natural_jacobian(setup$params, theta))
  jacobian(function(th) natural_parameters(setup, th), theta)
}

# The Jacobian of the model's arrays (and of the starting values build
# returns, as the filter reads them: prob, state ne x nm, cov ne x ne x nm)
# with respect to theta: a list with a matrix per component,
# length(component) x length(theta), by central differences over build.
model_jacobian <- function(setup, theta) UseMethod("model_jacobian")
model_jacobian.ms_setup <- function(setup, theta) {
  theta <- stats::setNames(as.double(theta), parameter_names(setup))
  arrays <- function(th) {
    b <- built_model(setup, th)
    c(unclass(b$model)[model_components],
      # a stationary start moves with the model
      if (isTRUE(b$init_from_build) || isTRUE(b$init$stationary))
        resolve_init(b$init, b$model, "model_jacobian")[init_arrays])
  }
  a0 <- arrays(theta)
  J <- jacobian(function(th) unlist(lapply(arrays(th), as.double)), theta)
  rows <- split(seq_len(nrow(J)), rep(factor(names(a0), names(a0)), lengths(a0)))
  lapply(rows, function(r) matrix(J[r, , drop = FALSE], length(r), ncol(J),
                                  dimnames = list(NULL, names(theta))))
}

# The model, data and starting values in which a fit evaluates the
# log-likelihood alone at theta (`built` = built_model(setup, theta), only
# forced when used): list(model, y, x, init). A kind may give the same
# likelihood in a cheaper form; the gradient, the results and the fit's
# model stay in the built form.
likelihood_form <- function(setup, theta, built) UseMethod("likelihood_form")
likelihood_form.ms_setup <- function(setup, theta, built) {
  list(model = built$model, y = setup$y, x = setup$x, init = built$init)
}

model_components <- c("c", "H", "G", "K", "W", "B", "R", "p")
init_arrays <- c("prob", "state", "cov")

# An all-zero model Jacobian in the shape of `model`, for the analytic
# methods to fill in.
zero_model_jacobian <- function(model, theta) {
  lapply(unclass(model)[model_components], function(a)
    matrix(0, length(a), length(theta), dimnames = list(NULL, names(theta))))
}

# The inputs of a forecast from the inputs `x` of the fit and those the user
# gives for the horizon.
forecast_inputs <- function(setup, x, newx, n.ahead) UseMethod("forecast_inputs")
forecast_inputs.ms_setup <- function(setup, x, newx, n.ahead) newx

# Setups whose first input column is their intercept: the user gives only
# the other regressors (nothing for an intercept-only model).
intercept_inputs <- function(x, newx, n.ahead) {
  h <- check_count(n.ahead, "predict.ms_fit", "n.ahead")
  if (is.null(newx) && ncol(x) == 1L) return(matrix(1, h, 1L))
  if (!is.null(newx) && NCOL(newx) == ncol(x) - 1L) return(cbind(1, as.matrix(newx)))
  newx
}

# build(theta) as a model and its starting values; init_from_build tells
# whether build supplied them.
built_model <- function(setup, theta) {
  out <- do.call(setup$build, c(list(theta), setup$dots))
  if (inherits(out, "ms_model")) return(list(model = out, init = setup$init))
  if (is.list(out) && inherits(out$model, "ms_model")) {
    if (!is.null(out$init) && !is.null(setup$init)) {
      stop("`build` returns starting values (init), so `init` must not be given as well")
    }
    if (is.null(out$init)) return(list(model = out$model, init = setup$init))
    return(list(model = out$model, init = out$init, init_from_build = TRUE))
  }
  stop(sprintf("`build` must return an ms_model or a list with elements model and init; it returned %s",
               describe(out)))
}

print.ms_setup <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Model setup: build(theta) with %d parameters, %d observations\n",
              length(start_values(x)), NROW(x$y)))
  print_start(x, digits)
}

# A heading for a builder's setup, then the starting values.
print_builder <- function(x, what, digits) {
  cat(sprintf("%s: %d regimes, switching %s, %d observations\n", what, x$k,
              paste(x$switching, collapse = " and "), NROW(x$y)))
  print_start(x, digits)
}

print_start <- function(x, digits) {
  cat("Parameters and starting values (fit with ms_fit()):\n")
  print(start_values(x), digits = digits)
  invisible(x)
}

# Parameter registry ---------------------------------------------------------
#
# A builder declares its parameters as blocks: `size` values, one set per
# regime when `switching`, under one transform from theta to the reported
# (natural) scale. The registry hands back the names of theta, the
# positions of each block, the natural parameters and their Jacobian.

param_block <- function(id, size = 1L, switching = FALSE,
                        transform = transform_identity(), label = id,
                        natural = label, numbered = size > 1L) {
  list(id = id, size = as.integer(size), switching = isTRUE(switching),
       transform = transform, label = label, natural = natural,
       numbered = numbered)
}

# `regimes`: the labels of the regimes in the names (NULL: 1 .. k).
param_registry <- function(blocks, k, regimes = NULL) {
  lab <- if (is.null(regimes)) as.character(seq_len(k)) else regimes
  ids <- vapply(blocks, function(b) b$id, character(1))
  stopifnot(!anyDuplicated(ids))
  names(blocks) <- ids
  index <- list()
  labels <- character(0)
  nat_labels <- character(0)
  for (b in blocks) {
    n <- b$size * if (b$switching) k else 1L
    index[[b$id]] <- length(labels) + seq_len(n)
    tf <- b$transform
    labels <- c(labels, if (is.null(tf$labels)) block_labels(b$label, b, lab)
                        else tf$labels(lab))
    nat_labels <- c(nat_labels,
                    if (is.null(tf$natural_labels)) block_labels(b$natural, b, lab)
                    else tf$natural_labels(lab))
  }
  structure(list(blocks = blocks, k = k, index = index, names = labels,
                 natural_names = nat_labels), class = "ms_params")
}

# name, or name1 .. name<size> when numbered; then [regime] for each of
# the regimes' labels `lab` when the block switches.
block_labels <- function(name, b, lab) {
  base <- if (b$numbered) paste0(name, seq_len(b$size)) else name
  if (!b$switching) return(base)
  sprintf("%s[%s]", rep(base, length(lab)), rep(lab, each = b$size))
}

# Block `id` of theta for each regime: a size x k matrix, columns repeated
# when the block does not switch.
param_per_regime <- function(reg, theta, id) {
  b <- reg$blocks[[id]]
  matrix(theta[reg$index[[id]]], b$size, if (b$switching) reg$k else 1L)[
    , rep_len(seq_len(if (b$switching) reg$k else 1L), reg$k), drop = FALSE]
}

# Positions in theta of block `id` for each regime (size x k).
param_positions <- function(reg, id) param_per_regime(reg, seq_along(reg$names), id)

# A named theta from the values of each block, in block order.
param_pack <- function(reg, values) {
  theta <- unlist(lapply(names(reg$blocks), function(id) {
    v <- as.double(values[[id]])
    stopifnot(length(v) == length(reg$index[[id]]))
    v
  }), use.names = FALSE)
  stats::setNames(theta, reg$names)
}

param_natural <- function(reg, theta) {
  theta <- as.double(theta)
  out <- unlist(lapply(names(reg$blocks), function(id) {
    reg$blocks[[id]]$transform$natural(theta[reg$index[[id]]])
  }), use.names = FALSE)
  stats::setNames(out, reg$natural_names)
}

# Block-diagonal: each block's natural values depend on its own theta only.
param_natural_jacobian <- function(reg, theta) {
  theta <- as.double(theta)
  J <- matrix(0, length(reg$natural_names), length(reg$names),
              dimnames = list(reg$natural_names, reg$names))
  row <- 0L
  for (id in names(reg$blocks)) {
    Jb <- reg$blocks[[id]]$transform$jacobian(theta[reg$index[[id]]])
    J[row + seq_len(nrow(Jb)), reg$index[[id]]] <- Jb
    row <- row + nrow(Jb)
  }
  J
}

# Transforms: natural(theta block), its Jacobian, optional own labels.

transform_identity <- function() {
  list(natural = function(v) v, jacobian = function(v) diag(1, length(v)))
}

# log variances reported as standard deviations: sigma = sqrt(exp(v)).
transform_log_variance <- function() {
  list(natural = function(v) sqrt(exp(v)),
       jacobian = function(v) diag(sqrt(exp(v)) / 2, length(v)))
}

# Column i of the transition matrix (the move out of regime i) is a softmax
# with the probability of staying as the reference:
#   p[j, i] = exp(eta[j, i]) / (1 + sum_{l != i} exp(eta[l, i])),  j != i,
# so eta[j, i] = log(p[j, i] / p[i, i]); with two regimes a logistic. The
# reported values are the k x k matrix p, by column.
transform_transition <- function(k) {
  list(natural = function(v) as.vector(transition_from_eta(v, k)),
       jacobian = function(v) transition_jacobian(v, k),
       labels = function(lab) transition_names(lab),
       natural_labels = function(lab) probability_names(lab))
}

# eta[from->to] for each move out of a regime, and p[from->to] for every
# move (by column of p), with the regimes' labels `lab`.
transition_names <- function(lab) {
  k <- length(lab)
  out <- character(0)
  for (i in seq_len(k)) for (j in seq_len(k)) {
    if (j != i) out <- c(out, sprintf("eta[%s->%s]", lab[i], lab[j]))
  }
  out
}

probability_names <- function(lab) {
  k <- length(lab)
  sprintf("p[%s->%s]", rep(lab, each = k), rep(lab, k))
}

# eta (k (k - 1), by column i, then row j != i) to the k x k matrix p.
transition_from_eta <- function(eta, k) {
  matrix(transition_softmax(matrix(eta, 1L), k), k, k)
}

eta_from_transition <- function(p) {
  k <- nrow(p)
  out <- double(0)
  for (i in seq_len(k)) out <- c(out, log(p[-i, i] / p[i, i]))
  out
}

# d p[j, i] / d eta[l, i] = p[j, i] (1{j = l} - p[l, i]), l != i; columns of
# p do not depend on each other's eta.
transition_jacobian <- function(eta, k) {
  p <- transition_from_eta(eta, k)
  J <- matrix(0, k * k, k * (k - 1L))
  pos <- 0L
  for (i in seq_len(k)) {
    for (l in seq_len(k)[-i]) {
      pos <- pos + 1L
      J[(i - 1L) * k + seq_len(k), pos] <- p[, i] * ((seq_len(k) == l) - p[l, i])
    }
  }
  J
}

# Helpers of the builders ------------------------------------------------------

# Transition counts of a regime sequence with one added to every cell:
# starting probabilities that are never 0.
transition_start <- function(g, k) {
  n <- matrix(1, k, k)
  for (t in seq_along(g)[-1L]) {
    if (!is.na(g[t - 1L]) && !is.na(g[t])) {
      n[g[t], g[t - 1L]] <- n[g[t], g[t - 1L]] + 1
    }
  }
  sweep(n, 2L, colSums(n), "/")
}

# k groups of equal size by the rank of key (NA stays NA): group 1 holds
# the smallest values.
rank_groups <- function(key, k) {
  g <- rep(NA_integer_, length(key))
  ok <- !is.na(key)
  n <- sum(ok)
  g[ok] <- pmin(k, as.integer(ceiling(k * rank(key[ok], ties.method = "first") / n)))
  g
}

check_switching <- function(switching, choices, fun) {
  if (!is.character(switching) || length(switching) == 0L ||
      anyNA(switching) || !all(switching %in% choices)) {
    arg_error(fun, "switching", sprintf(
      "must name what switches with the regime, one or more of %s; got %s",
      paste0("\"", choices, "\"", collapse = ", "),
      if (is.character(switching)) paste0("\"", switching, "\"", collapse = ", ")
      else describe(switching)))
  }
  unique(switching)
}

# Variance floor for starting values.
variance_floor <- function(y) {
  v <- stats::var(y)
  if (!is.finite(v) || v <= 0) 1 else 1e-6 * v
}

# Starting values the data make non-finite (values near the largest double
# overflow in their squares) are the data's fault: say so in the terms of
# the builder's own arguments, before any model is made of them.
check_start_scale <- function(start, fun, args) {
  if (all(is.finite(start))) return(invisible(start))
  bad <- names(start)[!is.finite(start)]
  arg_error(fun, args[1L], sprintf(
    "is too large in magnitude for double precision: the starting value%s of %s %s not finite; rescale %s",
    if (length(bad) == 1L) "" else "s", paste(bad, collapse = ", "),
    if (length(bad) == 1L) "is" else "are",
    paste0("`", args, "`", collapse = " and ")))
}

# A model from a template: the arrays of ms_model() replaced by new values
# of the same shape, so that an evaluation does not repeat the checks of
# ms_model(). Values that are not finite, and variances that are not
# positive, are an error (which ms_fit turns into a penalty).
refill <- function(template, ...) {
  vals <- list(...)
  for (nme in names(vals)) {
    v <- vals[[nme]]
    if (!all(is.finite(v))) {
      stop(sprintf("the parameters give non-finite values in `%s`", nme), call. = FALSE)
    }
    template[[nme]][] <- v
  }
  template
}

# ms_model() of a builder's template: its errors would name arrays the user
# never gave, so they are told in terms of the builder's own arguments.
builder_model <- function(fun, args, ...) {
  tryCatch(ms_model(...), dravon_argument_error = function(e) {
    arg_error(fun, args[1L], sprintf(
      "gives starting values that make no valid model (%s); check or rescale %s",
      sub("^ms_model\\(\\): ", "", conditionMessage(e)),
      paste0("`", args, "`", collapse = " and ")))
  })
}
