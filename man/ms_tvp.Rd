\name{ms_tvp}
\alias{ms_tvp}
\alias{print.ms_setup_tvp}
\title{Regression with Time-Varying Coefficients and Switching Variances (Kim 1993)}
\description{
  Specifies for \code{\link{ms_fit}} a regression whose coefficients follow
  random walks and whose observation variance and/or coefficient
  innovation variances switch with the regime (Kim 1993; Kim and Nelson
  1999, section 5.5):
  \deqn{y_t = x_t' \beta_t + e_t,\quad e_t \sim N(0, \sigma^2_{S_t}),\quad
        \beta_t = \beta_{t-1} + v_t,\quad v_t \sim N(0, \mathrm{diag}(\omega^2_{S_t})).}{y[t] = x[t]' beta[t] + e[t],  e[t] ~ N(0, sigma2[S[t]]),  beta[t] = beta[t-1] + v[t],  v[t] ~ N(0, diag(omega2[S[t]])).}
}
\usage{
ms_tvp(y, x = NULL, switching = "variance", k = 2, fixed = NULL,
       intercept = TRUE, names = NULL, tvtp = NULL, kappa = 1e6, burn = NULL)

\method{print}{ms_setup_tvp}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{y}{one series: a numeric vector or \code{ts}.}
  \item{x}{the regressors: a vector, matrix or data frame with one row per
    observation (a \code{ts} is matched to \code{y} by time), or
    \code{NULL} for a local level (the intercept alone). Their names name
    the coefficients (a single unnamed regressor takes the name of the
    argument).}
  \item{switching}{what depends on the regime: \code{"variance"} (the
    observation variance, the default) and/or \code{"coefficients"} (the
    innovation variances of the coefficients).}
  \item{k}{the number of regimes; 1 gives the model without switching
    (a Kalman filter), whose fit also seeds the starts of the switching
    model's fit.}
  \item{fixed}{names of coefficients that do not vary over time (no
    innovation; they are still estimated by the filter).}
  \item{intercept}{whether an intercept (itself time-varying) is added.}
  \item{names}{the names of the regimes (default: \code{"1"}, \code{"2"}, \dots, as in the parameter names);
    regime 1 starts as the one with the smaller variance.}
  \item{tvtp}{\code{NULL} or covariates of time-varying transition
    probabilities, one row per observation (see \code{\link{ms_tvtp}}).}
  \item{kappa}{the variance of the coefficients' diffuse start (at 0).}
  \item{burn}{the first time points, filtered but not summed into the
    log-likelihood (default: one per coefficient, the points that carry
    the diffuse start).}
  \item{digits, ...}{for printing.}
}
\details{
  As a state-space model the state is \eqn{\beta_t}{beta[t]}, \code{H}
  the identity, \code{K} the innovation variances, the observation matrix
  \code{W} is \eqn{x_t'}{x[t]'}, one for every time point (an array with a
  time dimension, see \code{\link{ms_model}}), and \code{R} the
  observation variance. \code{\link{ms_components}} of the fit gives each
  coefficient's smoothed (or filtered) path with its standard errors,
  mixed over the regimes, and with \code{by_regime = TRUE} given each
  regime. \code{predict(fit, n.ahead, newx = )} takes the regressors of
  the horizon (by name when named) as its future observation matrices.

  A fit of the switching model (\code{ms_fit}, unless its starting values
  are given) runs from two starts: the builder's start (least squares, the variances of \code{k} groups of residuals), and the fit of the
  same model with one regime (\code{k = 1}) parted into regimes, the
  best by log-likelihood of a few ways to part it (one regime below the
  others or above them, or all evenly spread, at two sizes of the switching variances' ratios).
  The fit reaches at least what the first start alone reaches.
}
\value{
  A setup of class \code{c("ms_setup_tvp", "ms_setup")} for
  \code{\link{ms_fit}}; its parameters are the transition, the log
  observation variances (reported as \code{sigma}) and the log innovation
  variances \code{log_omega2[coefficient]} (reported as \code{omega}).
}
\references{
  Kim, C.-J. (1993). Sources of monetary growth uncertainty and economic
  activity: the time-varying-parameter model with heteroskedastic
  disturbances. \emph{Review of Economics and Statistics} 75, 483--492.

  Kim, C.-J. and Nelson, C. R. (1999). \emph{State-Space Models with
  Regime Switching}. MIT Press.
}
\seealso{\code{\link{ms_components}}, \code{\link{ms_ucm}}, \code{\link{ms_dfm}}}
\examples{
weekly <- EuStockMarkets[seq(1, nrow(EuStockMarkets), by = 5), ]
r <- 100 * diff(log(weekly))
dax <- r[, "DAX"]
setup <- ms_tvp(r[, "FTSE"], dax)
fit <- ms_fit(setup)
plot(ms_components(fit), parts = "dax")
}
