\name{ms_init}
\alias{ms_init}
\title{Starting Values of the Filter}
\description{
  Starting regime probabilities, states and state covariances for
  \code{\link{ms_filter}} and \code{\link{ms_simulate}}.
}
\usage{
ms_init(prob = NULL, state = NULL, cov = NULL)
}
\arguments{
  \item{prob}{probabilities of the regimes before the first observation, a
    vector of length \eqn{nm} summing to 1. Default: the chain's ergodic
    distribution (\code{\link{ms_ergodic}}); a chain without a unique one
    needs \code{prob}.}
  \item{state}{starting state of each regime: a vector of length \eqn{ne}
    (shared), an \eqn{ne \times nm}{ne x nm} matrix (one column per regime)
    or a list. Default 0.}
  \item{cov}{starting state covariance of each regime: an
    \eqn{ne \times ne}{ne x ne} matrix (shared), an
    \eqn{ne \times ne \times nm}{ne x ne x nm} array or a list; symmetric
    positive semi-definite. Default in \code{ms_filter}:
    \eqn{10^6} times the identity (a diffuse start); in \code{ms_simulate}:
    0 (the starting state is \code{state}).}
}
\details{
  The starting values describe the time point before the first
  observation: the filter's first step predicts from them with the model
  of each regime. \code{ms_init} checks that its arguments are numeric and
  finite; their shapes are checked against the model when it is used.
  A plain list with elements \code{prob}, \code{state} and \code{cov} is
  accepted wherever an \code{ms_init} is.
}
\value{
  An object of class \code{"ms_init"}: a list with elements \code{prob},
  \code{state} and \code{cov} (\code{NULL} where not given).
}
\seealso{
  \code{\link{ms_filter}}, \code{\link{ms_simulate}}
}
\examples{
P <- matrix(c(0.9, 0.1, 0.2, 0.8), 2)
model <- ms_model(p = P, H = 1, K = 0.1, W = 1, R = list(0.5, 4))
y <- cumsum(rnorm(50))
# start in regime 1, state near y[1], moderately uncertain
fit <- ms_filter(model, y, init = ms_init(prob = c(1, 0), state = y[1],
                                         cov = 10))
fit$loglik
}
\keyword{models}
