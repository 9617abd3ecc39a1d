\name{ms_regression}
\alias{ms_regression}
\alias{print.ms_setup_regression}
\title{Markov-Switching Regression}
\description{
  Specifies a Markov-switching linear regression
  \eqn{y_t = x_t' \beta_{S_t} + e_t}{y[t] = x[t]' beta[S[t]] + e[t]},
  \eqn{e_t \sim N(0, \sigma^2_{S_t})}{e[t] ~ N(0, sigma2[S[t]])}, with the
  mean (intercept), the coefficients and/or the variance switching, for
  \code{\link{ms_fit}}: the data, a build function with parameter
  transforms, and starting values from the data.
}
\usage{
ms_regression(y, x = NULL, k = 2,
              switching = c("mean", "variance", "coefficients"),
              intercept = TRUE, names = NULL, tvtp = NULL, burn = 0)

\method{print}{ms_setup_regression}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{y}{one series: a numeric vector or \code{ts}; \code{NA} marks a
    missing value.}
  \item{x}{for \code{ms_regression}, the regressors besides the
    intercept: \code{NULL}, a vector or an \eqn{nt \times q}{nt x q}
    matrix (its column names name the coefficients; one without columns
    is refused: give \code{NULL} for the intercept alone); a time series is
    matched to a time-series \code{y} by time, as in
    \code{\link{ms_filter}}; for \code{print}, a setup.}
  \item{k}{the number of regimes, at least 2.}
  \item{switching}{what depends on the regime: \code{"mean"} (the
    intercept; the default), \code{"coefficients"} (every coefficient,
    intercept included) and/or \code{"variance"}. Several may be given.}
  \item{intercept}{include an intercept column, named
    \code{"(Intercept)"}.}
  \item{names}{the regime names of the fitted model, also used in the
    names of the parameters (default: regimes 1, 2, \dots).}
  \item{burn}{the number of first time points that are filtered but
    not summed into the log-likelihood of a fit (default 0).}
  \item{tvtp}{\code{NULL} (constant transition probabilities) or
    covariates of time-varying transition probabilities, a numeric
    vector, matrix or data frame with one row per observation of \code{y} (row \eqn{t} governs the move
    into \eqn{t}); the intercept is the user's
    choice (\code{cbind(1, z)}). See \code{\link{ms_tvtp}}.}
  \item{digits, ...}{for printing.}
}
\details{
  The model is the special case of \code{\link{ms_model}} without a state
  (the placeholder state of dimension 1 is zero): \code{B} of regime
  \eqn{j} holds its coefficients, \code{R} its variance and \code{x} the
  regressors with the intercept column. The filter then is Hamilton's
  filter.

  \strong{Parameters} (the \code{theta} of \code{ms_fit}, in this order):
  \describe{
    \item{\code{eta[i->j]}}{for each regime \eqn{i} and \eqn{j \ne i}:
      \eqn{\log(p_{ji} / p_{ii})}{log(p[j, i] / p[i, i])}, so that column
      \eqn{i} of the transition matrix is a softmax,
      \eqn{p_{ji} = e^{\eta_{ji}} / (1 + \sum_{l \ne i} e^{\eta_{li}})}{p[j, i] = exp(eta[j, i]) / (1 + sum_{l != i} exp(eta[l, i]))};
      with two regimes a logistic. \eqn{p_{ji}}{p[j, i]} is the
      probability of moving from regime \eqn{i} to regime \eqn{j}.}
    \item{\code{gamma[i->j]:covariate}}{instead of \code{eta[i->j]} when
      \code{tvtp} is given: for each regime \eqn{i}, \eqn{j \ne i} and
      column of \code{tvtp}, the coefficients of
      \eqn{p_t[j, i] = e^{z_t' \gamma_{ji}} / (1 + \sum_{l \ne i} e^{z_t' \gamma_{li}})}{p_t[j, i] = exp(z_t' gamma[j, i]) / (1 + sum_{l != i} exp(z_t' gamma[l, i]))};
      reported as they are. They start at the constant model's
      \code{eta} on a constant column of \code{tvtp} and 0 on the
      others.}
    \item{coefficients}{named by the columns of the design,
      \code{"(Intercept)"} first, with \code{[j]} appended when they
      switch (the regime's name when \code{names} are given):
      \code{(Intercept)[1]}, \code{(Intercept)[2]},
      \code{slope}, \dots; untransformed.}
    \item{\code{log_sigma2}, or \code{log_sigma2[j]}}{the log variance.}
  }
  The fit also reports (\code{coef(fit, natural = TRUE)}) the transition
  probabilities \code{p[i->j]} (the move from regime \eqn{i} to \eqn{j},
  element \code{[j, i]} of the model's \code{p}), the coefficients and
  the standard
  deviations \code{sigma} (or \code{sigma[j]}), with standard errors by the
  delta method.

  \strong{Starting values} come from least squares: the residuals are cut
  into \eqn{k} groups of equal size, by value when the mean or the
  coefficients switch and by size when only the variance does, so that
  regime 1 starts with the lowest mean (or variance); group means,
  variances and transition counts (plus one) give the starting values.
  \code{\link{ms_fit}} improves on them by EM and, where slopes or
  variances switch or there are three or more regimes, a screen of
  further data-driven starts (see \code{screen} in
  \code{\link{ms_control}}); the regimes stay in the same order (by mean
  when the mean switches, else by variance when it switches).
}
\value{
  A setup (\code{\link{ms_setup}}) of class
  \code{c("ms_setup_regression", "ms_setup")} for \code{\link{ms_fit}} and
  \code{\link{ms_fit_many}}, a list with \code{y}, \code{x} (the design,
  intercept included), \code{build} (a function of \code{theta} returning
  the \code{ms_model}), \code{start} (named starting values),
  \code{natural} (\code{theta} to the reported parameters), \code{k},
  \code{switching}, \code{regimes} and \code{call}, and the registry of
  its parameters (\code{params}).
}
\seealso{\code{\link{ms_fit}}, \code{\link{ms_ar}}}
\examples{
## Two regimes of the federal funds rate: regime 1 is the low mean
setup <- ms_regression(fedfunds, k = 2)
setup
fit <- ms_fit(setup)
coef(fit, natural = TRUE)

## A regression whose slope and variance switch
set.seed(1)
x <- rnorm(200)
s <- rep(rep(1:2, each = 25), 4)
y <- 1 + c(0.5, 2)[s] * x + rnorm(200, sd = c(0.5, 1)[s])
fit2 <- ms_fit(ms_regression(y, cbind(slope = x), k = 2,
                             switching = c("coefficients", "variance")))
round(coef(fit2, natural = TRUE), 3)

## Time-varying transition probabilities: see ms_tvtp()
z <- as.vector(arima.sim(list(ar = 0.8), 200))
fit3 <- ms_fit(ms_regression(y, tvtp = cbind(1, z)))
coef(fit3)[1:4]
}
\keyword{models}
\keyword{regression}
