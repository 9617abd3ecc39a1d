# Methods of a fit: printing, summary, coefficients and their covariance,
# the likelihood, and the filter, smoother and forecasts at the estimates.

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

# Forecasts at the estimates, with the inputs of the horizon completed by
# the setup (the intercept column of the package's builders, say).
predict.ms_fit <- function(object, n.ahead = 1, newx = NULL, ...) {
  if (!is.null(object$setup)) {
    newx <- forecast_inputs(object$setup, object$x, newx, n.ahead)
  }
  stats::predict(ms_filter(object), n.ahead = n.ahead, newx = newx, ...)
}

fitted.ms_fit <- function(object, ...) stats::fitted(ms_filter(object))

residuals.ms_fit <- function(object, ...) stats::residuals(ms_filter(object))

plot.ms_fit <- function(x, ...) plot(ms_filter(x), ...)
