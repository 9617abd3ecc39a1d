# Methods of a fit: printing, summary, coefficients and their covariance,
# the likelihood, and the filter, smoother and forecasts at the estimates.

# A model of one regime is no Markov-switching model.
fit_title <- function(model) {
  if (model$dims[["nm"]] == 1L) "State-space model fitted by maximum likelihood (one regime)\n"
  else "Markov-switching model fitted by maximum likelihood\n"
}

print.ms_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(fit_title(x$model))
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  tab <- if (is.null(x$natural)) {
    rbind(estimate = x$coefficients, se = x$se)
  } else rbind(estimate = x$natural$estimate, se = x$natural$se)
  print(tab, digits = digits)
  cat(sprintf("log-likelihood %s, %d parameters, %d observations\n",
              format(x$loglik, digits = digits + 5L), length(x$coefficients),
              x$nobs))
  print_regime_order(x$setup)
  fit_status(x)
  invisible(x)
}

fit_status <- function(x) {
  conv <- if (x$convergence != 0L) {
    sprintf("NOT converged (code %d%s)", x$convergence,
            if (nzchar(x$message)) paste0(": ", x$message) else "")
  } else if (isTRUE(x$unbounded)) "NOT a maximum (an unbounded likelihood)"
  else if (length(x$status)) "converged, with warnings," else "converged"
  # a gradient pass computes the likelihood as well
  grads <- if (is.null(x$gradients)) 0L else x$gradients
  cat(sprintf("%s by %s, %d likelihood evaluations", conv, x$method,
              x$evaluations + grads))
  if (grads > 0L) cat(sprintf(" (%d with the gradient)", grads))
  if (nrow(x$starts) > 1L) {
    never <- sum(!x$starts$ran)
    cat(sprintf(", best of %d starts", nrow(x$starts) - never))
    if (never > 0L) cat(sprintf(" that ran (%d never ran)", never))
  }
  cat("\n")
  for (note in x$status) cat(paste(strwrap(note, indent = 2L, exdent = 4L,
                                           prefix = ""), collapse = "\n"), "\n", sep = "")
  if (x$penalties > 0L) {
    cat(sprintf("%d evaluation%s at invalid parameter values replaced by a penalty",
                x$penalties, if (x$penalties == 1L) "" else "s"))
    if (!is.null(x$last_error)) cat(sprintf(" (last: %s)", x$last_error))
    cat("\n")
  }
}

# Estimates, standard errors and normal confidence intervals, on the
# reported scale (the natural parameters) or of theta itself.
estimate_table <- function(object, natural, level, logit = FALSE) {
  nat <- natural && !is.null(object$natural)
  est <- if (nat) object$natural$estimate else object$coefficients
  se <- if (nat) object$natural$se else object$se
  z <- stats::qnorm((1 + level) / 2)
  pct <- paste(format(100 * c(1 - level, 1 + level) / 2, trim = TRUE,
                      scientific = FALSE, digits = 3L), "%")
  lo <- est - z * se
  hi <- est + z * se
  # transition probabilities: the interval of their logit, mapped back, so
  # that it stays within [0, 1]
  pr <- logit && nat && !is.null(object$setup$params) && length(est) > 0L
  pr <- if (pr) startsWith(names(est), "p[") else rep(FALSE, length(est))
  if (any(pr)) {
    p <- est[pr]
    half <- z * se[pr] / (p * (1 - p))
    lo[pr] <- stats::plogis(stats::qlogis(p) - half)
    hi[pr] <- stats::plogis(stats::qlogis(p) + half)
  }
  out <- cbind(Estimate = est, `Std. Error` = se, lo, hi)
  colnames(out)[3:4] <- pct
  out
}

summary.ms_fit <- function(object, transformed = FALSE, level = 0.95, ...) {
  refuse_dots("summary.ms_fit", list(...), c("object", "transformed", "level"))
  check_flag(transformed, "summary.ms_fit", "transformed")
  level <- check_level(level, "summary.ms_fit")
  est <- object$coefficients
  se <- object$se
  z <- est / se
  coef <- cbind(Estimate = est, `Std. Error` = se, `z value` = z,
                `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  nat <- if (is.null(object$natural)) NULL else estimate_table(object, TRUE, level, TRUE)
  ll <- stats::logLik(object)
  structure(list(call = object$call, coefficients = coef, natural = nat,
                 durations = duration_summary(object),
                 transformed = transformed || is.null(nat), level = level,
                 loglik = object$loglik, aic = stats::AIC(ll),
                 bic = stats::BIC(ll), nobs = object$nobs,
                 regimes = regime_durations(object$model),
                 fit = object), class = "summary.ms_fit")
}

print.summary.ms_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
  cat(fit_title(x$fit$model))
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  if (!is.null(x$natural)) {
    cat(sprintf("Parameters (standard errors by the delta method, %s%% intervals):\n",
                format(100 * x$level)))
    print_table(x$natural, digits)
    if (any(startsWith(rownames(x$natural), "p["))) {
      cat("  (the intervals of probabilities are those of their logit, mapped back into [0, 1])\n")
    }
  }
  print_summary_tail(x, digits, if (x$transformed) function() {
    cat(if (is.null(x$natural)) "Coefficients:\n"
        else "\nThe optimised parameters (transformed scale):\n")
    stats::printCoefmat(x$coefficients, digits = digits)
  })
}

# The end of a summary's print: the regimes' durations (with time-varying
# probabilities their range over time instead of those of the first time
# point), what `middle` prints, the likelihood and the fit's status.
print_summary_tail <- function(x, digits, middle = NULL) {
  if (is.null(x$durations)) {
    print_durations(x$regimes, digits)
  } else {
    cat("\nExpected durations 1 / (1 - p_t[i, i]) over the time points:\n")
    print(x$durations, digits = digits)
  }
  if (!is.null(middle)) middle()
  cat(sprintf("\nLog-likelihood: %s   AIC: %s   BIC: %s   (%d observations)\n",
              format(x$loglik, digits = digits + 5L),
              format(x$aic, digits = digits + 3L),
              format(x$bic, digits = digits + 3L), x$nobs))
  print_regime_order(x$fit$setup)
  fit_status(x$fit)
  invisible(x)
}

# A table of numbers, each formatted on its own (one large value does not
# turn its column to scientific notation).
print_table <- function(tab, digits) {
  out <- matrix(vapply(tab, function(v) format(v, digits = digits), character(1)),
                nrow(tab), dimnames = dimnames(tab))
  print(out, quote = FALSE, right = TRUE)
}

confint.ms_fit <- function(object, parm, level = 0.95, natural = TRUE,
                           logit = FALSE, ...) {
  fun <- "confint.ms_fit"
  refuse_dots(fun, list(...), c("object", "parm", "level", "natural", "logit"))
  check_flag(natural, fun, "natural")
  check_flag(logit, fun, "logit")
  tab <- estimate_table(object, natural, check_level(level, fun), logit)[, 3:4, drop = FALSE]
  if (missing(parm)) return(tab)
  if (is.numeric(parm)) parm <- rownames(tab)[parm]
  bad <- setdiff(parm, rownames(tab))
  if (length(bad) || anyNA(parm)) {
    arg_error(fun, "parm", sprintf("must name parameters of the fit (%s); got %s",
                                   paste(rownames(tab), collapse = ", "),
                                   paste(bad, collapse = ", ")))
  }
  tab[parm, , drop = FALSE]
}

check_level <- function(level, fun) {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
      level <= 0 || level >= 1) {
    arg_error(fun, "level", sprintf("must be a single number between 0 and 1; got %s",
                                    describe(level)))
  }
  level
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

ms_filter.ms_fit <- function(model, scaled = TRUE, trace = 0, keep = NULL, ...) {
  refuse_dots("ms_filter", list(...), c("model", "scaled", "trace", "keep"))
  f <- ms_filter(model$model, named_series(model), model$x, model$init,
                 scaled = scaled, trace = trace, burn = setup_burn(model$setup),
                 keep = keep)
  f$call <- sys.call()
  f$call[[1L]] <- as.name("ms_filter")
  f$df <- length(model$coefficients)
  f
}

# The observations of a fit under the series' name (from the setup's call
# when the user gave it by name).
named_series <- function(fit) {
  y <- fit$y
  nm <- fit$setup$series
  if (NCOL(y) != 1L || is.null(nm) || !is.null(colnames(y))) return(y)
  m <- matrix(as.double(y), ncol = 1L, dimnames = list(NULL, nm))
  if (stats::is.ts(y)) m <- stats::ts(m, start = stats::tsp(y)[1L], frequency = stats::tsp(y)[3L])
  m
}

ms_smooth.ms_fit <- function(object, scaled = TRUE, method = NULL, ...) {
  refuse_dots("ms_smooth", list(...), c("object", "scaled", "method"))
  ms_smooth(ms_filter(object, scaled = scaled), method = method)
}

# Forecasts at the estimates, with the inputs of the horizon completed by
# the setup (the intercept column of the package's builders, say).
predict.ms_fit <- function(object, n.ahead = 1, newx = NULL, scaled = TRUE,
                           composite = FALSE, newtvtp = NULL, newarrays = NULL,
                           ...) {
  refuse_dots("predict.ms_fit", list(...),
             c("object", "n.ahead", "newx", "scaled", "composite", "newtvtp",
               "newarrays"))
  f <- ms_filter(object, scaled = scaled)
  if (!is.null(object$setup)) {
    h <- check_count(n.ahead, "predict.ms_fit", "n.ahead")
    newx <- align_inputs(newx, forecast_times(f$tsp, h), "predict.ms_fit", "newx")
    if (is.null(newarrays)) newarrays <- forecast_arrays(object$setup, newx, h)
    newx <- forecast_inputs(object$setup, object$x, newx, n.ahead)
  }
  newp <- fit_transitions_ahead(object, newtvtp, n.ahead, f$tsp)
  stats::predict(f, n.ahead = n.ahead, newx = newx, scaled = scaled,
                 composite = composite, newp = newp, newarrays = newarrays)
}

fitted.ms_fit <- function(object, ...) {
  refuse_dots("fitted.ms_fit", list(...), "object")
  stats::fitted(ms_filter(object))
}

residuals.ms_fit <- function(object, ...) {
  refuse_dots("residuals.ms_fit", list(...), "object")
  stats::residuals(ms_filter(object))
}

plot.ms_fit <- function(x, ...) plot(ms_filter(x), ...)
