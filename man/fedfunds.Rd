\name{fedfunds}
\alias{fedfunds}
\alias{fedfunds_mswitch}
\docType{data}
\title{Federal Funds Rate, with Reference Regime Probabilities}
\description{
  \code{fedfunds}: the effective federal funds rate, quarterly averages in
  percent, 1954Q3 to 2010Q4.

  \code{fedfunds_mswitch}: for the two-regime switching-mean model of that
  series at fixed parameters, the regime probabilities and fitted values
  computed by Stata's \code{mswitch}, as a reference for the filter.
}
\usage{
fedfunds
fedfunds_mswitch
}
\format{
  \code{fedfunds} is a quarterly time series (\code{ts}, frequency 4,
  starting 1954 quarter 3) of 226 values.

  \code{fedfunds_mswitch} is a data frame with 226 rows, one per quarter,
  and 10 columns:
  \describe{
    \item{\code{quarter}}{character, the quarter, \code{"1954Q3"} to
      \code{"2010Q4"}.}
    \item{\code{predicted0}, \code{predicted1}}{predicted probabilities
      \eqn{P(S_t = j \mid y_1, \dots, y_{t-1})}{P(S[t] = j | y[1..t-1])} of
      regime 0 (low rate) and regime 1 (high rate).}
    \item{\code{filtered0}, \code{filtered1}}{filtered probabilities
      \eqn{P(S_t = j \mid y_1, \dots, y_t)}{P(S[t] = j | y[1..t])}.}
    \item{\code{smoothed0}, \code{smoothed1}}{smoothed probabilities
      \eqn{P(S_t = j \mid y_1, \dots, y_T)}{P(S[t] = j | y[1..T])}.}
    \item{\code{fitted_predicted}, \code{fitted_filtered},
      \code{fitted_smoothed}}{the regime means mixed with the predicted,
      filtered and smoothed probabilities.}
  }
  Values are given to seven decimals.
}
\details{
  The model is \eqn{y_t = \mu_{S_t} + e_t}{y[t] = mu[S[t]] + e[t]},
  \eqn{e_t \sim N(0, \sigma^2)}{e[t] ~ N(0, sigma^2)}, with two regimes,
  P(0 -> 0) = 0.9820939, P(1 -> 0) = 0.0503587, means
  \eqn{\mu_0 = 3.70877}{mu[0] = 3.70877} and
  \eqn{\mu_1 = 9.556793}{mu[1] = 9.556793} and standard deviation
  \eqn{\sigma = 2.107562}{sigma = 2.107562}, with regime probabilities
  starting at the ergodic distribution. Its log-likelihood is -508.63592.
  Regime 0 of \code{fedfunds_mswitch} is the low-rate regime, regime 1 the
  high-rate regime.

  In \code{\link{ms_model}} terms: no state, one input \eqn{x_t = 1}{x[t] = 1},
  \code{B} the regime means and \code{R} the variance (see the examples).
}
\source{
  Federal Reserve Bank of St. Louis, FRED database, series FEDFUNDS
  (effective federal funds rate), quarterly averages; the series of the
  \code{mswitch} entry of the Stata Time-Series Reference Manual (StataCorp,
  Stata Release 14 and later). The probabilities and fitted values of
  \code{fedfunds_mswitch} were computed with Stata's \code{mswitch dr} at the
  parameters above.
}
\references{
  Hamilton, J. D. (1989). A new approach to the economic analysis of
  nonstationary time series and the business cycle. \emph{Econometrica},
  57, 357--384.
}
\examples{
p <- matrix(c(0.9820939, 1 - 0.9820939,
              0.0503587, 1 - 0.0503587), 2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2,
                  names = c("low", "high"))
fit <- ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
logLik(fit)
# agreement with Stata's filtered probabilities (given to 7 decimals)
max(abs(fit$filtered[, "low"] - fedfunds_mswitch$filtered0))
}
\keyword{datasets}
