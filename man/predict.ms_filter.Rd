\name{predict.ms_filter}
\alias{predict.ms_filter}
\title{Forecasts from a Markov-Switching Filter}
\description{
  Forecasts \eqn{h = 1, \dots, n.ahead} steps beyond the last time point of
  an \code{\link{ms_filter}} result: regime probabilities, the state per
  regime and mixed, and the observation forecast with its variance, per
  regime and mixed over the regimes.
}
\usage{
\method{predict}{ms_filter}(object, n.ahead = 1, newx = NULL, scaled = TRUE,
        composite = FALSE, newp = NULL, newarrays = NULL, \dots)
}
\arguments{
  \item{object}{an \code{\link{ms_filter}} result.}
  \item{n.ahead}{the number of steps ahead, a whole number of at least 1.}
  \item{newx}{the future inputs, for a model with inputs (\eqn{nx > 0}):
    an \eqn{n.ahead \times nx}{n.ahead x nx} matrix, or a vector for one
    input; \code{NULL} for a model without. For a regime intercept, a
    column of ones. Columns with names are matched to those of the
    filter's \code{x} by name (an error names the missing ones; columns
    beyond them are not used); without names, by position. When the filtered \code{y} is a time series and
    \code{newx} is one too, \code{newx} is matched by time: it must cover
    the \code{n.ahead} time points after the end of \code{y}, at the same
    frequency, and is cut to them.}
  \item{scaled}{the form of the forecast recursion, as for
    \code{\link{ms_filter}}: with \code{TRUE} (the default) a regime of
    probability exactly 0 is skipped instead of giving \code{NaN}.}
  \item{composite}{for a model in composite regimes (as
    \code{\link{ms_ar}}; see \sQuote{Composite regimes} in
    \code{\link{ms_model}}): with \code{FALSE} (the default)
    \code{prob}, \code{state_regime}, \code{mean_regime} and
    \code{var_regime} are per base regime (probabilities summed over the
    composites, means and variances mixed within each base regime, the
    variance with the spread of the composites' means); with \code{TRUE}
    per composite. The mixed forecasts are the same either way.}
  \item{newarrays}{for a model whose system arrays change over time, their
    values at the time points ahead: a list with an element for each
    array the model's \code{varying} names, in the model's form with
    \code{n.ahead} time points (\eqn{r \times s \times nm \times}{r x s x nm x} \code{n.ahead},
    \code{c} \eqn{ne \times nm \times}{ne x nm x} \code{n.ahead}). Required
    for such a model; an error for any other.}
  \item{newp}{the transition matrices of the time points ahead:
    \code{NULL} to keep the model's (constant) one, an
    \eqn{nm \times nm}{nm x nm} matrix, or an
    \eqn{nm \times nm \times n.ahead}{nm x nm x n.ahead} array. Needed
    when the model's transition matrix varies over time; a fit with
    covariates makes them from \code{newtvtp} (\code{\link{predict.ms_fit}}).}
  \item{\dots}{not used.}
}
\details{
  The forecasts come from the filter itself: it is run over
  \code{n.ahead} appended time points without observations, starting from
  its own last regime probabilities and collapsed states. At a time point
  without an observation the filter only predicts, so there
  \itemize{
    \item the regime probabilities are
      \eqn{P(S_{T+h} = j \mid y_{1..T})}{P(S[T+h] = j | y[1..T])}, the
      \eqn{h}-step transition of the last filtered probabilities
      (\eqn{p^h f_T}{p^h f[T]}), which converge to the ergodic distribution
      (\code{\link{ms_ergodic}});
    \item the state of regime \eqn{j} is
      \eqn{a_j = E(a_{T+h} \mid S_{T+h} = j, y_{1..T})}{a_j = E(a[T+h] | S[T+h] = j, y[1..T])}
      with covariance \eqn{P_j}, collapsed over the regime one step earlier
      as in the filter.
  }
  The observation forecast of regime \eqn{j} is
  \eqn{m_j = W_j a_j + B_j x_{T+h}}{m_j = W_j a_j + B_j x[T+h]} with variance
  \eqn{V_j = W_j P_j W_j' + R_j}; the forecast mixed over the regimes is the
  mixture mean \eqn{m = \sum_j \pi_j m_j}{m = sum_j pi_j m_j} with the
  mixture variance
  \eqn{\sum_j \pi_j (V_j + (m_j - m)(m_j - m)')}{sum_j pi_j (V_j + (m_j - m)(m_j - m)')},
  which includes the spread between the regimes (\eqn{\pi_j} the forecast
  regime probabilities). With one regime this is the Kalman forecast
  (\code{\link{KalmanForecast}}). The mixture is not Gaussian; \code{se} is
  the square root of its variance, not the basis of a normal interval: the
  intervals of \code{\link{ms_forecast}} are the mixture's exact quantiles.
}
\value{
  A forecast, an object of class \code{"ms_forecast"} (see
  \code{\link{ms_forecast}} for its print, plot, quantiles, density and
  data frame): a list with
  \item{prob}{\eqn{n.ahead \times nm}{n.ahead x nm}: forecast regime
    probabilities.}
  \item{state}{\eqn{n.ahead \times ne}{n.ahead x ne}: the state mixed over
    the regimes.}
  \item{state_regime}{\eqn{n.ahead \times ne \times nm}{n.ahead x ne x nm}:
    the state of each regime.}
  \item{mean}{\eqn{n.ahead \times ny}{n.ahead x ny}: the observation
    forecast, mixed over the regimes.}
  \item{se}{\eqn{n.ahead \times ny}{n.ahead x ny}: the square roots of the
    diagonal of \code{var}.}
  \item{var}{\eqn{n.ahead \times ny \times ny}{n.ahead x ny x ny}: its
    variance, spread between the regimes included.}
  \item{mean_regime}{\eqn{n.ahead \times ny \times nm}{n.ahead x ny x nm}:
    the observation forecast of each regime.}
  \item{var_regime}{\eqn{n.ahead \times ny \times ny \times nm}{n.ahead x ny x ny x nm}:
    its variance.}
  When the observations were a time series, \code{prob}, \code{state},
  \code{mean} and \code{se} are time series that continue it. The
  elements \code{y}, \code{filtered}, \code{tsp}, \code{time} and
  \code{mixture} hold the observations and filtered probabilities the
  forecast starts from, the time points ahead and the mixture behind each
  forecast, for the methods.
}
\seealso{
  \code{\link{ms_forecast}}, \code{\link{ms_filter}}, \code{\link{ms_smooth}}, \code{\link{ms_ergodic}}
}
\examples{
p <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2,
                  names = c("low", "high"))
fit <- ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
fc <- predict(fit, n.ahead = 40, newx = rep(1, 40))
head(fc$prob)
fc$prob[40, ]              # approaching ...
ms_ergodic(model)          # ... the ergodic probabilities
cbind(mean = fc$mean[1:8, 1], se = fc$se[1:8, 1])

## the forecast after the last quarter, with one standard error
ts.plot(fedfunds, fc$mean, fc$mean + fc$se, fc$mean - fc$se,
        lty = c(1, 1, 2, 2), col = c("black", "blue", "blue", "blue"))
}
\keyword{ts}
\keyword{models}
