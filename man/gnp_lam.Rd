\name{gnp_lam}
\alias{gnp_lam}
\docType{data}
\title{Quarterly US Real GNP, 1947-1986 (Lam 1990)}
\description{
  The levels of US real GNP of Lam's (1990) generalized Hamilton model, 160
  quarters from 1947 quarter 1, as distributed with the programs of Kim and
  Nelson (1999, chapter 5).
}
\usage{
gnp_lam
}
\format{
  A quarterly time series (\code{ts}, frequency 4, starting 1947 quarter 1)
  of 160 levels.
}
\details{
  Kim's (1994) state-space form of Lam's model takes the growth rates
  \eqn{y_t = 100 (\log GNP_t - \log GNP_{t-1})}{y[t] = 100 (log GNP[t] - log GNP[t-1])}
  for 1947 quarter 2 to 1984 quarter 4 (the first 152 levels, 151 growth
  rates) and writes them as a switching drift plus the change of a
  stationary AR(2) cycle:
  \deqn{y_t = \delta_{S_t} + x_t - x_{t-1}, \quad
    x_t = \phi_1 x_{t-1} + \phi_2 x_{t-2} + v_t, \quad v_t \sim N(0, \sigma^2).}{y[t] = delta[S[t]] + x[t] - x[t-1],  x[t] = phi1 x[t-1] + phi2 x[t-2] + v[t],  v[t] ~ N(0, sigma^2).}
  The state \eqn{(x_t, x_{t-1})}{(x[t], x[t-1])} starts at its stationary
  mean 0 and covariance, the regimes at the chain's ergodic distribution,
  and the log-likelihood sums the time points 23 to 151: the first 22 are
  filtered but not summed (\code{burn = 22}). Its maximum is -178.915776, at
  \tabular{ll}{
    \eqn{P(S_t = low \mid S_{t-1} = low)}{P(low -> low)} \tab 0.442799 \cr
    \eqn{P(S_t = low \mid S_{t-1} = high)}{P(high -> low)} \tab 0.049738 \cr
    \eqn{\phi_1, \phi_2}{phi1, phi2} \tab 1.260842, -0.353435 \cr
    \eqn{\sigma}{sigma} \tab 0.801414 \cr
    \eqn{\delta}{delta} (low, high) \tab -1.291663, 0.945767
  }
  where the filtered cycle \eqn{x_{t|t}}{x[t|t]} at t = 23 is 4.3115.
}
\source{
  Lam, P.-S. (1990). The Hamilton model with a general autoregressive
  component: estimation and comparison with other models of economic time
  series. \emph{Journal of Monetary Economics}, 26, 409--432; the series as
  distributed with the programs of Kim and Nelson (1999). The file
  \file{data-raw/gnp_lam.csv} in the package's source repository gives the
  values with their quarters and \file{data-raw/gnp_lam.R} rebuilds the
  data set from it.
}
\references{
  Kim, C.-J. (1994). Dynamic linear models with Markov-switching.
  \emph{Journal of Econometrics}, 60, 1--22.

  Kim, C.-J. and Nelson, C. R. (1999). \emph{State-Space Models with Regime
  Switching}. MIT Press, chapter 5.
}
\seealso{\code{\link{ms_model}}, \code{\link{ms_init}}, \code{\link{ms_loglik}}}
\examples{
y <- 100 * diff(log(gnp_lam[1:152]))
p <- matrix(c(0.442799, 0.557201, 0.049738, 0.950262), 2)
lam <- ms_model(p, H = matrix(c(1.260842, 1, -0.353435, 0), 2),
                K = diag(c(0.801414^2, 0)), W = matrix(c(1, -1), 1), R = 0,
                B = list(-1.291663, 0.945767), names = c("low", "high"))
ms_loglik(lam, y, x = rep(1, 151), init = ms_init(stationary = TRUE),
          burn = 22)
}
\keyword{datasets}
