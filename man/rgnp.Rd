\name{rgnp}
\alias{rgnp}
\docType{data}
\title{Quarterly Growth of US Real GNP, 1951-1984 (Hamilton 1989)}
\description{
  The series of Hamilton's (1989) Markov-switching model of the business
  cycle: the quarterly growth rate of US real GNP, 100 times the change in
  its logarithm, from 1951 quarter 2 to 1984 quarter 4.
}
\usage{
rgnp
}
\format{
  A quarterly time series (\code{ts}, frequency 4, starting 1951 quarter 2)
  of 135 values, in percent per quarter.
}
\details{
  Hamilton's model is a two-regime autoregression of order 4 in deviations
  from a switching mean,
  \deqn{y_t - \mu_{S_t} = \sum_{l=1}^{4} \phi_l (y_{t-l} - \mu_{S_{t-l}}) + e_t,
    \quad e_t \sim N(0, \sigma^2),}{y[t] - mu[S[t]] = sum_{l=1..4} phi[l] (y[t-l] - mu[S[t-l]]) + e[t],  e[t] ~ N(0, sigma^2),}
  with the likelihood conditional on the first four observations and the
  regimes before the first modelled quarter drawn from the chain's ergodic
  distribution. Regime 1 is the recession regime. The maximum-likelihood
  estimates are
  \tabular{ll}{
    \eqn{P(S_t = 1 \mid S_{t-1} = 1)}{P(1 -> 1)} \tab 0.754673 \cr
    \eqn{P(S_t = 1 \mid S_{t-1} = 2)}{P(2 -> 1)} \tab 0.095915 \cr
    \eqn{\mu}{mu} (recession, expansion) \tab -0.358811, 1.163516 \cr
    \eqn{\phi_1, \dots, \phi_4}{phi[1..4]} \tab 0.013486, -0.057521,
      -0.246983, -0.212923 \cr
    \eqn{\log \sigma}{log sigma} \tab -0.262658 (\eqn{\sigma}{sigma} = 0.769) \cr
    log-likelihood \tab -181.26339
  }
  The model is \code{ms_ar(rgnp, order = 4, k = 2)} (see the examples
  there).
}
\source{
  Hamilton, J. D. (1989). A new approach to the economic analysis of
  nonstationary time series and the business cycle. \emph{Econometrica},
  57(2), 357--384: the US real GNP series of his study. The file \file{data-raw/rgnp.csv} in the package's source repository gives the
  values with their quarters and \file{data-raw/rgnp.R} rebuilds the data
  set from it.
}
\references{
  Hamilton, J. D. (1989). A new approach to the economic analysis of
  nonstationary time series and the business cycle. \emph{Econometrica},
  57, 357--384.

  Kim, C.-J. and Nelson, C. R. (1999). \emph{State-Space Models with Regime
  Switching}. MIT Press, chapter 4.
}
\seealso{\code{\link{ms_ar}}}
\examples{
plot(rgnp, ylab = "percent per quarter", main = "US real GNP growth")
abline(h = 0, lty = 3)
## the log-likelihood at Hamilton's estimates
setup <- ms_ar(rgnp, order = 4, k = 2, names = c("recession", "expansion"))
theta <- c(log(0.245327 / 0.754673), log(0.095915 / 0.904085),
           -0.358811, 1.163516, 0.013486, -0.057521, -0.246983, -0.212923,
           2 * -0.262658)
built <- setup$build(theta)
logLik(ms_filter(built$model, setup$y, setup$x, built$init))
}
\keyword{datasets}
