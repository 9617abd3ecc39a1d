# A model setup: what ms_fit() needs to fit a model, in one validated
# object of class c("ms_setup_<kind>", "ms_setup"). The builder of kind
# <kind> is the function ms_<kind>() (ms_setup() makes kind "build"); it
# lives in one file, build_<kind>.R, with its methods, its starting points
# and its likelihood form, and makes its setup with new_setup(), which
# checks the fields below. Code outside the builder reads a setup through
# these fields and methods only.
#
# Fields of every setup:
#   y            the observations, as the user gave them (a ts keeps its
#                time stamps),
#   x            the inputs, a row per time point, or NULL,
#   init         the filter's starting values, or NULL (build may return
#                its own),
#   build        build(theta, ...) -> an ms_model, or list(model, init),
#   dots         the further arguments of build (a list),
#   start        the named starting parameter vector,
#   natural      NULL or natural(theta), the parameters reported in a fit,
#   burn         the first time points, filtered but not summed into the
#                log-likelihood (0 when NULL).
# Fields of a builder's setup that code outside the builder reads, NULL or
# absent when the model has no use for them:
#   params       the parameter registry (params.R): names, positions and
#                transforms of theta; the exact Jacobian of the natural
#                parameters, the transition probabilities of a fit and
#                the boundary checks of a fit read it,
#   regimes      the labels of the base regimes,
#   series       the name of the observed series, for the fit's results,
#   tvtp         the covariates of the transition probabilities, a row per
#                observation of y (NULL: constant probabilities); a setup
#                with tvtp also holds
#     filter_tvtp  the rows of tvtp the filter uses, one per filtered time
#                  point (an autoregression drops its first `order`),
#     constant     the same builder's setup with constant probabilities,
#                  whose starting points seed those of the tvtp model,
#   comp         when the model's regimes are composites of the base
#                regimes (an autoregression's histories): list(S, now,
#                allowed, from_to), composites by column of S, their
#                current base regime `now`, the allowed moves and each
#                move's base (to, from) pair, to lift base transition
#                matrices to the model's.
#   parts        for a state-space builder: the named parts of its model
#                (a factor, a trend, a cycle), each a row of weights on the
#                state, for ms_components() (components.R).
#   terms        for a state-space builder: the part of the model and the
#                regime of each reported parameter, data.frame(component,
#                regime, term), the columns tidy() adds (param_terms()).
# Any other field is the builder's own, read by its methods only.
#
# Methods (generics with defaults for any setup; a builder overrides what
# it can do better):
#   print               the setup (print.ms_setup_<kind> also lists the
#                       builder among those the messages name),
#   start_values,
#   parameter_names     the starting vector and its names,
#   natural_parameters,
#   natural_jacobian    the reported parameters at theta and their Jacobian
#                       (default: central differences; exact from params),
#   model_jacobian      d vec(array) / d theta for every array of the model
#                       (and of init when build returns it), for the
#                       gradient (default: central differences over build),
#   likelihood_form     the model, data and start in which a fit evaluates
#                       the likelihood and its gradient (default: the built
#                       ones),
#   form_jacobian       model_jacobian of likelihood_form's model and start,
#                       an element optionally as its adjoint map, J' applied
#                       to the array's gradient (default: model_jacobian),
#   search_starts       starting points found from the data (search.R;
#                       default NULL: the start alone),
#   forecast_inputs     the inputs of a forecast from those a user gives,
#   forecast_arrays     the future values of time-varying system arrays from
#                       the inputs a user gives (default none),
#   parts_extra         further parts in the data's units, from the parts
#                       and the estimates (components.R; default none).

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
  if (is.null(y)) arg_error(fun, arg, sprintf(
    "is required: the observations, or a setup from %s; got NULL", builder_list()))
  obs <- as_observations(y, NCOL(y), fun, arg = arg)
  if (is.null(build)) {
    arg_error(fun, "build", sprintf(
      "is needed with observations alone: a function(theta) returning the model; or fit a ready-made model of the series, as in %s(ms_regression(y)) (a switching mean) or %s(ms_ar(y)) (a switching autoregression); got NULL",
      fun, fun))
  }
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
    builder_argument(fun, setup, names(dots)[1L])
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

# An argument of the builder that made the setup, given to fun(): it
# belongs in the builder's call.
builder_argument <- function(fun, setup, arg) {
  maker <- builder_name(setup)
  if (maker == "ms_setup") return(invisible())
  f <- get0(maker, envir = asNamespace("dravon"), mode = "function")
  if (is.null(f) || !arg %in% names(formals(f))) return(invisible())
  arg_error(fun, arg, sprintf(
    "is an argument of %s(), which made the setup, not of %s(): give it there, as in %s(%s(y, %s = ...))",
    maker, fun, fun, maker, arg))
}
# The fields every setup holds, and those a setup with covariates of the
# transition probabilities needs besides.
setup_fields <- c("y", "x", "init", "build", "dots", "start", "natural")
tvtp_fields <- c("params", "filter_tvtp", "constant")

new_setup <- function(..., kind) {
  s <- structure(list(...), class = c(paste0("ms_setup_", kind), "ms_setup"))
  lacking <- setdiff(setup_fields, names(s))
  if (!is.null(s$tvtp)) lacking <- c(lacking, tvtp_fields[vapply(
    tvtp_fields, function(f) is.null(s[[f]]), logical(1))])
  if (length(lacking)) {
    stop(sprintf("new_setup(): the setup of %s() lacks the field%s %s",
                 builder_name(s), if (length(lacking) == 1L) "" else "s",
                 paste0("`", lacking, "`", collapse = ", ")), call. = FALSE)
  }
  s
}

# The builder that made a setup: ms_<kind>(), ms_setup() for kind "build".
builder_name <- function(setup) {
  kind <- sub("^ms_setup_", "", class(setup)[1L])
  if (kind == "build") "ms_setup" else paste0("ms_", kind)
}

# The package's builders, by their print methods, for messages: "ms_ar(),
# ms_regression() or ms_setup()" (without ms_setup() when `generic` is
# FALSE).
builder_list <- function(generic = TRUE) {
  kinds <- sub("^print[.]ms_setup_", "",
               ls(topenv(), all.names = TRUE, pattern = "^print[.]ms_setup_."))
  fns <- paste0("ms_", kinds, "()")
  if (generic) fns <- c(fns, "ms_setup()")
  if (length(fns) == 1L) return(fns)
  paste(paste(fns[-length(fns)], collapse = ", "), "or", fns[length(fns)])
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
  if (anyDuplicated(nms)) {
    arg_error(fun, "start", sprintf(
      "must have one name per parameter; \"%s\" is given %d times",
      nms[anyDuplicated(nms)], sum(nms == nms[anyDuplicated(nms)])))
  }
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
# log-likelihood and its gradient at theta (`built` = built_model(setup,
# theta), only forced when used): list(model, y, x, init). A kind may give
# the same likelihood in a cheaper form, with form_jacobian() the Jacobian
# of that form's arrays; the results and the fit's model stay in the built
# form.
likelihood_form <- function(setup, theta, built) UseMethod("likelihood_form")
likelihood_form.ms_setup <- function(setup, theta, built) {
  list(model = built$model, y = setup$y, x = setup$x, init = built$init)
}

form_jacobian <- function(setup, theta) UseMethod("form_jacobian")
form_jacobian.ms_setup <- function(setup, theta) model_jacobian(setup, theta)

model_components <- c("c", "H", "G", "K", "W", "B", "R", "p")
init_arrays <- c("prob", "state", "cov")

# The inputs of a forecast from the inputs `x` of the fit and those the user
# gives for the horizon.
# The future values of the system arrays that change over time, from the
# inputs a user gives for the horizon (NULL: none, or given as newarrays).
forecast_arrays <- function(setup, newx, n.ahead) UseMethod("forecast_arrays")
forecast_arrays.ms_setup <- function(setup, newx, n.ahead) NULL

forecast_inputs <- function(setup, x, newx, n.ahead) UseMethod("forecast_inputs")
forecast_inputs.ms_setup <- function(setup, x, newx, n.ahead) newx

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

print_start <- function(x, digits) {
  cat("Parameters and starting values (fit with ms_fit()):\n")
  print(start_values(x), digits = digits)
  invisible(x)
}

# Named arguments of ms_fit() (or ms_setup()) that go to `build` must be
# arguments of it, unless it takes `...`.
check_build_dots <- function(fun, build, dots) {
  nms <- names(dots)
  f <- names(formals(build))[-1L]
  if (is.null(nms) || "..." %in% f) return(invisible())
  bad <- setdiff(nms[nzchar(nms)], f)
  if (!length(bad)) return(invisible())
  fitting <- fun %in% c("ms_fit", "ms_fit_many")
  opts <- if (fitting) names(formals(ms_control)) else character(0)
  arg_error(fun, bad[1L], sprintf(
    "is %san argument of `build` (%s)%s",
    if (fitting) sprintf("neither an option of the search (%s) nor ", paste(opts, collapse = ", ")) else "not ",
    if (length(f)) paste0("arguments after theta: ", paste(f, collapse = ", "))
    else "it takes theta only",
    did_you_mean(bad[1L], c(opts, f))))
}
