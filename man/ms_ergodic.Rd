\name{ms_ergodic}
\alias{ms_ergodic}
\title{Ergodic Distribution of the Regime Chain}
\description{
  The stationary distribution \eqn{\pi}{pi} of the regime chain,
  \eqn{p \pi = \pi}{p pi = pi}, \eqn{\sum_j \pi_j = 1}{sum(pi) = 1}, for the
  transition matrix \code{p[to, from]}.
}
\usage{
ms_ergodic(model)
}
\arguments{
  \item{model}{an \code{\link{ms_model}}, or a transition matrix
    \code{p[to, from]} whose columns sum to 1.}
}
\value{
  A named vector of regime probabilities. A chain without a unique
  stationary distribution (a reducible chain, such as the identity) is an
  error.
}
\seealso{
  \code{\link{ms_init}}: the ergodic distribution is the default starting
  distribution of the filter.
}
\examples{
P <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
ms_ergodic(P)
# expected durations of the regimes, in time points
1 / (1 - diag(P))
}
\keyword{models}
