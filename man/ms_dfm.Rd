\name{ms_dfm}
\alias{ms_dfm}
\alias{print.ms_setup_dfm}
\title{Markov-Switching Dynamic Factor Model (Kim and Nelson 1998)}
\description{
  Specifies the switching dynamic factor model of Kim and Nelson (1998)
  and Chauvet (1998) for \code{\link{ms_fit}}: several series driven by
  one common factor whose intercept switches with the regime,
  \deqn{y_{it} = \sum_{l=0}^{L_i} \lambda_{il} f_{t-l} + e_{it},\quad
        f_t = \mu_{S_t} + \sum_{l=1}^{p} \phi_l f_{t-l} + w_t,\quad
        e_{it} = \sum_{l=1}^{q} \psi_{il} e_{i,t-l} + v_{it},}{y[i, t] = sum_{l = 0..L_i} lambda[i, l] f[t-l] + e[i, t],  f[t] = mu[S[t]] + sum_{l = 1..p} phi[l] f[t-l] + w[t],  e[i, t] = sum_{l = 1..q} psi[i, l] e[i, t-l] + v[i, t],}
  with \eqn{w_t \sim N(0, 1)}{w[t] ~ N(0, 1)} and
  \eqn{v_{it} \sim N(0, \sigma^2_i)}{v[i, t] ~ N(0, sigma2[i])}.
}
\usage{
ms_dfm(Y, factors = 1, order = 2, errors = 2, lags = 0, k = 2,
       standardize = TRUE, names = NULL, tvtp = NULL, burn = 0)

\method{print}{ms_setup_dfm}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{Y}{the series: a matrix or multivariate \code{ts} with one column
    per series (at least 2), \code{NA} for missing values.}
  \item{factors}{the number of common factors; 1 (one factor is what the
    switching intercept identifies).}
  \item{order}{the autoregressive order \eqn{p \ge 1}{p >= 1} of the factor.}
  \item{errors}{the autoregressive order \eqn{q \ge 0}{q >= 0} of each
    series' own error (0: white noise).}
  \item{lags}{the last lag \eqn{L_i}{L_i} of the factor that each series
    loads on: one number for all series or one per series (Kim and
    Nelson let employment load on four lags).}
  \item{k}{the number of regimes; 1 gives the model without switching
    (a Kalman filter), whose fit also seeds the starts of the switching
    model's fit.}
  \item{standardize}{whether the series are standardised to mean 0 and
    variance 1 before the fit (as Kim and Nelson do); the loadings and
    error standard deviations are then in standard deviations of each
    series.}
  \item{names}{the names of the regimes (default: \code{"1"}, \code{"2"}, \dots, as in the parameter names):
    regime 1 starts as the one with the lowest intercept.}
  \item{tvtp}{\code{NULL} or covariates of time-varying transition
    probabilities, one row per time point (see \code{\link{ms_tvtp}}).}
  \item{burn}{the first time points, filtered but not summed into the
    log-likelihood.}
  \item{x}{for \code{print}, the setup.}
  \item{digits, ...}{for printing.}
}
\details{
  The factor's innovation variance is 1, which fixes the factor's scale
  (the loadings carry it). The state is the factor and its lags (as many
  as \code{order} and \code{lags} need) followed by the lags of each
  series' error; the errors' variances are in \code{K} and the model has
  no observation noise (with \code{errors = 0} the variances are its
  \code{R}). The factor's and the errors' autoregressions are stationary
  for every parameter value: they are parameterised by their partial
  autocorrelations, \eqn{\tanh}{tanh} of the free parameters
  (\code{phi1}, \dots and \code{psi1[series]}, \dots are reported as the
  autoregressive coefficients). Each regime starts at its stationary mean
  \eqn{(I - H)^{-1} c_j}{(I - H)^-1 c_j} with the stationary covariance
  of the state, the regimes at the chain's ergodic distribution; the
  exact gradient of the fit includes these starting values.

  Starting values: the first principal component of the standardised
  series as the factor, its autoregression and the loadings by least
  squares, the intercepts of \code{k} groups of its values.
  A fit of the switching model (\code{ms_fit}, unless its starting values
  are given) runs from two starts: the builder's start above, and the fit of the
  same model with one regime (\code{k = 1}) parted into regimes, the
  best by log-likelihood of a few ways to part it (one regime below the
  others or above them, or all evenly spread, at two sizes of the intercepts' offsets).
  The fit reaches at least what the first start alone reaches.

  \code{\link{ms_components}} of the fit gives the smoothed (or
  filtered) factor with its standard errors, and the coincident index in
  the series' units: its growth is the series' mean plus the factor times
  the mean response of the series to it in their own units,
  \eqn{\bar c + \overline{s_i \lambda_{i0}} f_t}{mean(center) + mean(scale lambda[i, 0]) f[t]},
  and its level the cumulated growth from 100 (for series that are
  growth rates in percent, as Kim and Nelson's are).
}
\value{
  A setup of class \code{c("ms_setup_dfm", "ms_setup")} for
  \code{\link{ms_fit}}; its parameters are the transition, \code{mu} per
  regime, \code{phi}, the loadings \code{lambda[series]} (\code{lambda0},
  \code{lambda1}, \dots with lags), \code{psi} and the errors' log
  variances (reported as \code{sigma[series]}).
}
\references{
  Kim, C.-J. and Nelson, C. R. (1998). Business cycle turning points, a new
  coincident index, and tests of duration dependence based on a dynamic
  factor model with regime switching. \emph{Review of Economics and
  Statistics} 80, 188--201.

  Chauvet, M. (1998). An econometric characterization of business cycle
  dynamics with factor structure and regime switching. \emph{International
  Economic Review} 39, 969--996.
}
\seealso{\code{\link{ms_components}}, \code{\link{ms_ucm}}, \code{\link{ms_fit}}}
\examples{
set.seed(1)
nt <- 240
s <- rep(c(2, 1, 2, 1, 2), c(60, 15, 90, 20, 55))
f <- stats::filter(c(-1, 0.4)[s] + rnorm(nt), 0.5, "recursive")
Y <- sapply(c(0.8, 0.6, 0.7), function(l) l * f + rnorm(nt, sd = 0.5))
setup <- ms_dfm(Y, order = 1, errors = 0, names = c("recession", "expansion"))
fit <- ms_fit(setup)
fit
plot(ms_components(fit))
}
