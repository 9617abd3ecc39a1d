\name{ms_ar}
\alias{ms_ar}
\alias{print.ms_setup_ar}
\title{Markov-Switching Autoregression (Hamilton 1989)}
\description{
  Specifies Hamilton's (1989) Markov-switching autoregression for
  \code{\link{ms_fit}}:
  \deqn{y_t - \mu_{S_t} = \sum_{l=1}^{q} \phi_l (y_{t-l} - \mu_{S_{t-l}}) + e_t,
        \quad e_t \sim N(0, \sigma^2_{S_t}),}{y[t] - mu[S[t]] = sum_{l = 1..q} phi[l] (y[t-l] - mu[S[t-l]]) + e[t],  e[t] ~ N(0, sigma2[S[t]]),}
  as an exact state-space model over composite regimes.
}
\usage{
ms_ar(y, order = 1, k = 2, switching = "mean", names = NULL, tvtp = NULL,
      burn = 0)

\method{print}{ms_setup_ar}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{y}{one series: a numeric vector or \code{ts}. Its first
    \code{order} values must be observed.}
  \item{order}{the autoregressive order \eqn{q \ge 1}{q >= 1}.}
  \item{k}{the number of regimes, at least 2.}
  \item{switching}{what depends on the regime: \code{"mean"} (the
    default), \code{"variance"} and/or \code{"ar"} (the autoregressive
    coefficients \eqn{\phi_{l, S_t}}{phi[l, S[t]]}).}
  \item{names}{the names of the \eqn{k} base regimes, also used in the
    names of the parameters (default: 1, 2, \dots).}
  \item{burn}{the number of first time points (of the modelled series, after the first \code{order} observations) that are filtered but
    not summed into the log-likelihood of a fit (default 0).}
  \item{tvtp}{\code{NULL} (constant transition probabilities) or
    covariates of time-varying transition probabilities of the base
    regimes (see \code{\link{ms_tvtp}}): a numeric vector, matrix or data
    frame with one row per observation of \code{y}, the first
    \code{order} included; row \eqn{t} governs the move into \eqn{t}. The
    filter uses rows \code{order + 1} to \eqn{nt}; the starting
    probabilities of the composite regimes are the ergodic distribution
    of row 1's matrix followed by the moves of rows 2 to \code{order}.
    The parameters \code{gamma[i->j]:covariate} replace \code{eta[i->j]}.}
  \item{x}{for \code{print}, the setup.}
  \item{digits, ...}{for printing.}
}
\details{
  \strong{Composite regimes.} The state holds the deviations from the
  regime means, \eqn{a_t = (z_t, \dots, z_{t-q+1})}{a[t] = (z[t], ..., z[t-q+1])}
  with \eqn{z_t = y_t - \mu_{S_t}}{z[t] = y[t] - mu[S[t]]}: \code{H} is
  the companion matrix of \eqn{\phi}{phi}, the innovation
  variance sits in \code{K[1, 1]}, \eqn{y_t = \mu_{S_t} + z_t}{y[t] = mu[S[t]] + z[t]}
  (\code{W} = (1, 0, \dots, 0), \code{B} the mean with \eqn{x_t = 1}{x[t] = 1})
  and there is no observation noise (\code{R} = 0). The regime of the
  model is the composite \eqn{(S_t, S_{t-1}, \dots, S_{t-q+1})}{(S[t], S[t-1], ..., S[t-q+1])}:
  \eqn{k^q}{k^q} composite regimes (\eqn{2^q}{2^q} with two base regimes;
  at most 256). A composite fixes the regimes of every deviation in the
  state, so given it the state is known exactly from the data, and the
  filter's collapse over the regime that drops out,
  \eqn{S_{t-q}}{S[t-q]}, loses nothing: the filter is exact. The
  prediction of a pair still uses \eqn{S_{t-q}}{S[t-q]}, through the state
  of the previous composite. Composite \eqn{j} can follow composite
  \eqn{i} only when they agree on \eqn{S_{t-1}, \dots, S_{t-q+1}}{S[t-1], ..., S[t-q+1]},
  with the base probability of the move from \eqn{S_{t-1}}{S[t-1]} to
  \eqn{S_t}{S[t]}; the other entries of the sparse transition matrix are 0.
  Composite \code{c} (counted from 1) has \eqn{S_{t-l+1}}{S[t-l+1]} =
  \eqn{\lfloor (c-1) / k^{l-1} \rfloor \bmod k + 1}{((c - 1) \%/\% k^(l-1)) \%\% k + 1},
  \eqn{S_t}{S[t]} varying fastest; its name joins the base names with
  \code{"/"}, current regime first.

  \strong{Results in the base regimes.} The model declares the base
  regime \eqn{S_t}{S[t]} of each composite (its field \code{base}, see
  \sQuote{Composite regimes} in \code{\link{ms_model}}), so filtered,
  predicted, smoothed and forecast probabilities, summaries (with the
  expected duration of each base regime), plots and data frames speak of
  the \eqn{k} base regimes; \code{composite = TRUE} shows the composites.
  \code{\link{ms_simulate}} of the built model and its starting values
  draws this autoregression after the first \eqn{q} observations, with the
  path of \eqn{S_t}{S[t]} as its \code{regime}.
  The density of \eqn{y_t}{y[t]} depends on the pair of composites at
  \eqn{t-1} and \eqn{t}, so the model also sets \code{pair_dependent}
  and \code{\link{ms_smooth}} uses its exact \code{"pair"} step: the
  smoothed probabilities are exact, not Kim's approximation.

  \strong{Likelihood.} As in Hamilton (1989) it is conditional on the
  first \eqn{q} observations: the filter starts at \eqn{t = q} with the
  deviations of each composite known (zero covariance) and the composites
  at their ergodic probabilities, and runs over
  \eqn{y_{q+1}, \dots, y_{nt}}{y[q+1], ..., y[nt]}; the fit's \code{y} is
  that part of the series. With missing values after the first \eqn{q}
  the state is no longer known exactly and the collapse approximates.

  \strong{Parameters} (\code{theta}, in this order): \code{eta[i->j]} for
  the transition probabilities (the softmax of
  \code{\link{ms_regression}}), \code{mu} or \code{mu[j]}, \code{ar1},
  \dots, \code{arq} (or \code{ar1[j]}, \dots when they switch), and
  \code{log_sigma2} or \code{log_sigma2[j]}. The fit reports the
  transition probabilities \code{p[i->j]} of the base regimes, the means,
  the autoregressive coefficients and the standard deviations
  \code{sigma}. The coefficients are not constrained to stationarity.

  \strong{Starting values}: the series is cut into \eqn{k} groups of equal
  size by its level (regime 1 the lowest mean), and least squares on the
  deviations from the group means gives the autoregressive coefficients
  and variances.
}
\value{
  A setup of class \code{c("ms_setup_ar", "ms_setup")} (see
  \code{\link{ms_setup}} and \code{\link{ms_regression}}),
  with also \code{order}, \code{composites} (the composite names),
  \code{composite_regimes} (a \eqn{q \times k^q}{q x k^q} matrix, column
  \code{c} the base regimes \eqn{S_t, \dots, S_{t-q+1}}{S[t], ..., S[t-q+1]}
  of composite \code{c}) and \code{data} (the whole series). Its
  \code{build} returns a list with the composite \code{model} and its
  \code{init}.
}
\references{
  Hamilton, J. D. (1989). A new approach to the economic analysis of
  nonstationary time series and the business cycle. \emph{Econometrica},
  57, 357--384.
}
\seealso{\code{\link{ms_fit}}, \code{\link{ms_regression}}}
\examples{
## Hamilton's (1989) model of US real GNP growth: an AR(4) in deviations
## from a switching mean
setup <- ms_ar(rgnp, order = 4, k = 2, names = c("recession", "expansion"))
setup
## fit, started at Hamilton's estimates (see ?rgnp) to keep the example
## short; ms_fit(setup) from the default start reaches the same maximum
hamilton <- c(log(0.245327 / 0.754673), log(0.095915 / 0.904085),
              -0.358811, 1.163516, 0.013486, -0.057521, -0.246983,
              -0.212923, 2 * -0.262658)
names(hamilton) <- names(setup$start)
fit <- ms_fit(setup, start = hamilton)
fit
summary(ms_filter(fit))                 # expected durations per regime
## smoothed probability of a recession, quarter by quarter
sm <- ms_smooth(fit)
plot(sm$smoothed[, "recession"], ylab = "P(recession | all data)",
     main = "Smoothed recession probability")
plot(sm, regimes = "recession")
## forecast of the next eight quarters
fc <- predict(fit, n.ahead = 8)
cbind(mean = fc$mean, se = fc$se, recession = fc$prob[, "recession"])

## Federal funds rate: a switching mean with AR(2) deviations
ff <- ms_fit(ms_ar(fedfunds, order = 2, k = 2, names = c("low", "high")))
head(ms_filter(ff)$filtered)             # base regimes
head(ms_filter(ff)$composite$filtered)   # the 4 composites
}
\keyword{models}
\keyword{ts}
