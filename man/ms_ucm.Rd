\name{ms_ucm}
\alias{ms_ucm}
\alias{print.ms_setup_ucm}
\title{Markov-Switching Unobserved Components: Trend, Cycle, Irregular}
\description{
  Specifies an unobserved-components model with regime switching for
  \code{\link{ms_fit}}: a trend (a random walk with drift, or a local
  linear trend), an autoregressive cycle and an irregular, with a
  switching drift (Lam 1990; Kim 1994), a switching cycle intercept (the
  \dQuote{plucking} model of Kim and Nelson 1999) and switching cycle
  variances. In levels,
  \deqn{y_t = \tau_t + x_t + \varepsilon_t,\quad
        \tau_t = \tau_{t-1} + \delta_{S_t} (+ \beta_{t-1}) + w_t,\quad
        x_t = \pi_{S_t} + \sum_{l=1}^{p} \phi_l x_{t-l} + u_t,}{y[t] = tau[t] + x[t] + e[t],  tau[t] = tau[t-1] + delta[S[t]] (+ beta[t-1]) + w[t],  x[t] = pluck[S[t]] + sum_{l = 1..p} phi[l] x[t-l] + u[t],}
  with \eqn{\beta_t = \beta_{t-1} + z_t}{beta[t] = beta[t-1] + z[t]} for
  the local linear trend and
  \eqn{u_t \sim N(0, \sigma^2_{u,S_t})}{u[t] ~ N(0, sigma2_u[S[t]])}; in
  differences (Kim's 1994 form of Lam's model)
  \deqn{y_t - y_{t-1} = \delta_{S_t} + x_t - x_{t-1} + w_t.}{y[t] - y[t-1] = delta[S[t]] + x[t] - x[t-1] + w[t].}
}
\usage{
ms_ucm(y, cycle = 2, trend = c("drift", "local_linear"), switching = "drift",
       k = 2, differences = FALSE, trend_noise = TRUE, irregular = FALSE,
       names = NULL, tvtp = NULL, kappa = 1e6, burn = NULL)

\method{print}{ms_setup_ucm}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{y}{one series in levels (for a log series, say 100 times the
    log): a numeric vector or \code{ts}; its first value must be observed.}
  \item{cycle}{the autoregressive order \eqn{p \ge 1}{p >= 1} of the cycle.}
  \item{trend}{\code{"drift"} (a random walk with drift) or
    \code{"local_linear"} (a level and a slope that follow random walks;
    levels only).}
  \item{switching}{what depends on the regime: one or more of
    \code{"drift"} (\eqn{\delta}{delta}), \code{"cycle"} (the cycle's
    intercept \eqn{\pi}{pluck}, 0 in the last regime: the plucking model)
    and \code{"variance"} (the cycle's innovation variance).}
  \item{k}{the number of regimes; 1 gives the model without switching
    (a Kalman filter), whose fit also seeds the starts of the switching
    model's fit.}
  \item{differences}{whether the model is one of the differences of
    \code{y} (the trend is then only its drift and noise).}
  \item{trend_noise}{whether the trend has a noise \eqn{w_t}{w[t]}
    (\code{FALSE}: a deterministic drift, as in Lam's model).}
  \item{irregular}{whether the levels have an irregular
    \eqn{\varepsilon_t}{e[t]} (levels only).}
  \item{names}{the names of the regimes (default: \code{"1"}, \code{"2"}, \dots, as in the parameter names);
    regime 1 starts as the one with the lowest drift.}
  \item{tvtp}{\code{NULL} or covariates of time-varying transition
    probabilities, one row per observation of \code{y} (see
    \code{\link{ms_tvtp}}); in differences the first row is dropped.}
  \item{kappa}{the variance of the diffuse start of the trend (and its
    slope), at the first observation (and 0).}
  \item{burn}{the first time points, filtered but not summed into the
    log-likelihood (default: one per diffuse element, the points that
    carry the diffuse start; 0 in differences).}
  \item{x}{for \code{print}, the setup.}
  \item{digits, ...}{for printing.}
}
\details{
  The state is \eqn{(\tau_t, [\beta_t], x_t, \dots, x_{t-p+1})}{(tau[t], [beta[t]], x[t], ..., x[t-p+1])}
  in levels and \eqn{(x_t, x_{t-1}, \dots)}{(x[t], x[t-1], ...)} (at least
  two elements) in differences. The cycle's autoregression is stationary
  for every parameter value (its partial autocorrelations are
  \eqn{\tanh}{tanh} of the free parameters; \code{phi1}, \dots are
  reported as coefficients). Each regime's cycle starts at its stationary
  mean with its stationary covariance, the trend at the first observation
  with variance \code{kappa} (a large value stands for a diffuse start),
  the regimes at the chain's ergodic distribution. With a diffuse trend,
  or to follow a published convention, leave the first points out of the
  likelihood.

  A fit of the switching model (\code{ms_fit}, unless its starting values
  are given) runs from two starts: the builder's start (the cycle as the deviation from a linear trend, its autoregression by least squares, the drifts of \code{k} groups of the growth rates), and the fit of the
  same model with one regime (\code{k = 1}) parted into regimes, the
  best by log-likelihood of a few ways to part it (one regime below the
  others or above them, or all evenly spread, at two sizes of the switching parameters' offsets).
  The fit reaches at least what the first start alone reaches.

  Lam's (1990) model in Kim's (1994) form is
  \code{ms_ucm(100 * log(gnp), cycle = 2, differences = TRUE, trend_noise = FALSE, burn = 22)}:
  the likelihood summed from the 23rd growth rate, whose maximum
  \code{ms_fit} reaches from the defaults, is Kim and Nelson's (1999),
  -178.915776 (see \code{\link{gnp_lam}}).

  \code{\link{ms_components}} of the fit gives the smoothed (or filtered)
  trend and cycle with standard errors.
}
\value{
  A setup of class \code{c("ms_setup_ucm", "ms_setup")} for
  \code{\link{ms_fit}}; its parameters are the transition, \code{delta},
  \code{pluck}, \code{phi} and the log variances (reported as
  \code{sigma_u}, \code{sigma_w}, \code{sigma_z}, \code{sigma_e}).
}
\references{
  Kim, C.-J. (1994). Dynamic linear models with Markov-switching.
  \emph{Journal of Econometrics} 60, 1--22.

  Kim, C.-J. and Nelson, C. R. (1999). \emph{State-Space Models with
  Regime Switching}. MIT Press.

  Lam, P.-S. (1990). The Hamilton model with a general autoregressive
  component. \emph{Journal of Monetary Economics} 26, 409--432.
}
\seealso{\code{\link{ms_components}}, \code{\link{ms_dfm}}, \code{\link{ms_fit}}}
\examples{
lgnp <- 100 * log(window(gnp_lam, end = c(1984, 4)))
lam <- ms_ucm(lgnp, cycle = 2, differences = TRUE, trend_noise = FALSE,
              names = c("low", "high"), burn = 22)
fit <- ms_fit(lam)
logLik(fit)
plot(ms_components(fit), parts = "cycle")
}
