# Helpers of the builders: checks and messages in the terms of a builder's
# own arguments, starting values from the data, models refilled from a
# template, and the pieces of the setup methods that several builders share.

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

# The number of regimes of a state-space builder: 1 is the model without
# switching (which seeds the starts of its switching fits), and has no
# transition probabilities to vary with covariates.
check_regimes <- function(k, tvtp, fun) {
  k <- check_count(k, fun, "k", min = 1)
  if (k == 1L && !is.null(tvtp)) {
    arg_error(fun, "tvtp", "must be NULL with one regime (k = 1): there are no moves")
  }
  k
}

# "2 regimes, switching drift and variance", or "one regime".
regimes_text <- function(k, switching) {
  if (k == 1L) return("one regime")
  sprintf("%d regimes, switching %s", k, paste(switching, collapse = " and "))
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

# An all-zero model Jacobian in the shape of `model`, for the analytic
# methods to fill in.
zero_model_jacobian <- function(model, theta) {
  lapply(unclass(model)[model_components], function(a)
    matrix(0, length(a), length(theta), dimnames = list(NULL, names(theta))))
}

# The inputs of a builder's forecast: the user gives the regressors of
# the fit (matched by column name when newx has names), the intercept
# column, when the setup has one, is added here; a fit without regressors
# takes no newx.
intercept_inputs <- function(x, newx, n.ahead, intercept = TRUE) {
  fun <- "predict.ms_fit"
  h <- check_count(n.ahead, fun, "n.ahead")
  reg <- if (intercept) colnames(x)[-1L] else colnames(x)
  nr <- length(reg)
  if (nr == 0L) {
    if (!is.null(newx)) {
      arg_error(fun, "newx", sprintf(
        "must be NULL: the fit has no regressors besides its intercept, which the forecast supplies itself; got %s",
        describe(newx)))
    }
    return(matrix(1, h, 1L, dimnames = list(NULL, colnames(x))))
  }
  shape <- sprintf(
    "a row per time point ahead (n.ahead = %d) and a column per regressor of the fit (%d: %s%s)",
    h, nr, paste(reg, collapse = ", "),
    if (intercept) "; the intercept is added" else "")
  if (is.null(newx)) arg_error(fun, "newx", sprintf("is needed, with %s; got NULL", shape))
  newx <- match_columns(newx, reg, fun, "newx")
  if (NROW(newx) != h || NCOL(newx) != nr || length(dim(newx)) > 2L) {
    arg_error(fun, "newx", sprintf("must have %s; got %s", shape, describe(newx)))
  }
  X <- as_inputs(newx, h, nr, fun, "newx", "`n.ahead`")
  X <- if (intercept) cbind(1, X) else X
  colnames(X) <- colnames(x)
  X
}

# A heading for a builder's setup, how it numbers its regimes, then the
# starting values.
print_builder <- function(x, what, digits) {
  cat(sprintf("%s: %d regimes, switching %s, %d observations\n", what, x$k,
              paste(x$switching, collapse = " and "), NROW(x$y)))
  print_regime_order(x)
  print_start(x, digits)
}

# How a builder numbers its regimes, which is the order in which `names`
# label them: by their starting means (or variances), lowest first.
print_regime_order <- function(setup) {
  if (is.null(setup$ordered_by) || is.null(setup$regimes)) return(invisible())
  cat(sprintf("Regimes %s: numbered by their starting %ss, lowest first (the order `names` follows)\n",
              paste(setup$regimes, collapse = ", "), setup$ordered_by))
}
