\name{ms_dfm}
\alias{ms_dfm}
\alias{print.ms_setup_dfm}
\title{Markov-Switching Dynamic Factor Model (Kim and Nelson 1998)}
\description{
  Specifies the switching dynamic factor model of Kim and Nelson (1998)
  and Chauvet (1998) for \code{\link{ms_fit}}: several series driven by
  one or more common factors, the intercept of the first factor (or of
  those in \code{switching}) switching with the regime,
  \deqn{y_{it} = \sum_{j \le \min(i, r)} \sum_{l=0}^{L_i} \lambda_{ijl} f_{j,t-l} + e_{it},\quad
        f_{jt} = \mu_{j S_t} + \sum_{l=1}^{p} \phi_{jl} f_{j,t-l} + w_{jt},\quad
        e_{it} = \sum_{l=1}^{q} \psi_{il} e_{i,t-l} + v_{it},}{y[i, t] = sum_{j <= min(i, r)} sum_{l = 0..L_i} lambda[i, j, l] f_j[t-l] + e[i, t],  f_j[t] = mu_j[S[t]] + sum_{l = 1..p} phi_j[l] f_j[t-l] + w_j[t],  e[i, t] = sum_{l = 1..q} psi[i, l] e[i, t-l] + v[i, t],}
  with \eqn{w_{jt} \sim N(0, 1)}{w_j[t] ~ N(0, 1)} independent across
  factors, \eqn{v_{it} \sim N(0, \sigma^2_i)}{v[i, t] ~ N(0, sigma2[i])},
  and \eqn{\mu_j = 0}{mu_j = 0} for a factor whose intercept does not
  switch.
}
\usage{
ms_dfm(Y, factors = 1, order = 2, errors = 2, lags = 0, k = 2,
       standardize = TRUE, names = NULL, tvtp = NULL, burn = 0,
       switching = 1)

\method{print}{ms_setup_dfm}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{Y}{the series: a matrix or multivariate \code{ts} with one column
    per series (at least 2), \code{NA} for missing values.}
  \item{factors}{the number \eqn{r}{r} of common factors, fewer than
    the series (default 1), or their names (one factor is named
    \code{"factor"}, several \code{"factor1"}, \code{"factor2"}, \dots).
    The order of the columns of \code{Y} matters with several factors:
    the first \eqn{r}{r} series identify them (see Details).}
  \item{order}{the autoregressive order \eqn{p \ge 1}{p >= 1} of each factor.}
  \item{errors}{the autoregressive order \eqn{q \ge 0}{q >= 0} of each
    series' own error (0: white noise).}
  \item{lags}{the last lag \eqn{L_i}{L_i} of the factors that each series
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
    regime 1 starts as the one with the lowest intercept (of the first
    switching factor).}
  \item{tvtp}{\code{NULL} or covariates of time-varying transition
    probabilities, one row per time point (see \code{\link{ms_tvtp}}).}
  \item{burn}{the first time points, filtered but not summed into the
    log-likelihood.}
  \item{switching}{the factors whose intercept switches with the regime:
    their numbers or names, at least one (default the first, the
    business-cycle factor of Kim and Nelson and Chauvet).}
  \item{x}{for \code{print}, the setup.}
  \item{digits, ...}{for printing.}
}
\details{
  Each factor's innovation variance is 1, which fixes its scale (the
  loadings carry it). The state is each factor and its lags (as many as
  \code{order} and \code{lags} need), factor after factor, followed by the
  lags of each series' error; the errors' variances are in \code{K} and
  the model has no observation noise (with \code{errors = 0} the
  variances are its \code{R}). The factors' and the errors'
  autoregressions are stationary for every parameter value: they are
  parameterised by their partial autocorrelations, \eqn{\tanh}{tanh} of
  the free parameters (\code{phi1}, \dots and \code{psi1[series]},
  \dots are reported as the autoregressive coefficients). Each regime
  starts at its stationary mean \eqn{(I - H)^{-1} c_j}{(I - H)^-1 c_j}
  with the stationary covariance of the state, the regimes at the chain's
  ergodic distribution; the exact gradient of the fit includes these
  starting values.

  Several factors are identified as in the standard lower-triangular
  scheme: the factors are independent autoregressions with unit
  innovation variances, series \eqn{i}{i} loads on no factor after the
  \eqn{i}{i}-th (\eqn{\lambda_{ijl} = 0}{lambda[i, j, l] = 0} for
  \eqn{j > i}{j > i}), and the loading of series \eqn{j}{j} on factor
  \eqn{j}{j} (lag 0) is positive: its log is the parameter
  (\code{log_lambda[series, factor]}), reported as
  \code{lambda[series, factor]}. Put first the series that best define
  each factor. A factor must be loaded by at least two series, so
  \code{factors} must be fewer than the series; more are refused. With one
  factor the loadings are all free, and the factor's sign is the one of
  its start (the series load on it positively on the whole).

  Starting values: the first \eqn{r}{r} principal components of the
  standardised series as the factors (with several, rotated to loadings
  that are lower triangular with a positive diagonal), each rescaled to a
  unit innovation variance; their autoregressions and the loadings by
  least squares; the intercepts of \code{k} groups of the first switching
  factor's values.
  A fit of the switching model (\code{ms_fit}, unless its starting values
  are given) runs from two starts: the builder's start above, and the fit of the
  same model with one regime (\code{k = 1}) parted into regimes, the
  best by log-likelihood of a few ways to part it (one regime below the
  others or above them, or all evenly spread, at two sizes of the intercepts' offsets).
  The fit reaches at least what the first start alone reaches.

  \code{\link{ms_components}} of the fit gives each smoothed (or
  filtered) factor by its name with its standard errors, and, when one
  factor's intercept switches, the coincident index of that factor in
  the series' units: its growth is the series' mean plus the factor times
  the mean response of the series to it in their own units,
  \eqn{\bar c + \overline{s_i \lambda_{ij0}} f_{jt}}{mean(center) + mean(scale lambda[i, j, 0]) f_j[t]}
  (a series before factor \eqn{j}{j} responds with 0), and its level the
  cumulated growth from 100 (for series that are growth rates in percent,
  as Kim and Nelson's are). With several switching factors there is no
  single cycle to rebuild, and no index.
}
\value{
  A setup of class \code{c("ms_setup_dfm", "ms_setup")} for
  \code{\link{ms_fit}}; its parameters are the transition, \code{mu} per
  regime, \code{phi}, the loadings \code{lambda[series]} (\code{lambda0},
  \code{lambda1}, \dots with lags), \code{psi} and the errors' log
  variances (reported as \code{sigma[series]}). With several factors the
  intercepts are \code{mu[factor, regime]}, the autoregressions
  \code{phi1[factor]}, \dots, and the loadings
  \code{lambda[series, factor]}.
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

# a second factor, without switching, that two more series load on; the
# series that defines it comes second (the loadings are lower triangular)
g <- stats::filter(rnorm(nt), 0.7, "recursive")
X <- cbind(output = Y[, 1], prices = 0.4 * f + 0.8 * g + rnorm(nt, sd = 0.5),
           wages = 0.3 * f - 0.6 * g + rnorm(nt, sd = 0.5),
           sales = Y[, 2], hours = Y[, 3])
fit2 <- ms_fit(ms_dfm(X, factors = c("activity", "prices"), order = 1,
                      errors = 0, names = c("recession", "expansion")))
coef(fit2, natural = TRUE)
names(ms_components(fit2)$parts)
}
