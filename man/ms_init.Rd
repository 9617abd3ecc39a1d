\name{ms_init}
\alias{ms_init}
\alias{ms_stationary}
\title{Starting Values of the Filter}
\description{
  Starting regime probabilities, states and state covariances for
  \code{\link{ms_filter}} and \code{\link{ms_simulate}}; the stationary
  start of each regime, with diffuse elements for unit roots.
}
\usage{
ms_init(prob = NULL, state = NULL, cov = NULL, stationary = FALSE,
        diffuse = NULL, kappa = 1e6)

ms_stationary(model, diffuse = NULL, kappa = 1e6, prob = NULL)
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
  \item{stationary}{\code{TRUE}: each regime's state starts at its
    stationary mean and covariance, taken from the model where the start
    is used (see Details); \code{state} and \code{cov} are then not
    given.}
  \item{diffuse}{the state elements (numbers from 1 to \eqn{ne}) that
    start diffuse. Default: the unit roots of \code{H}, the elements with
    \eqn{H[k, k] = 1} in some regime and every element they feed.}
  \item{kappa}{the variance of a diffuse element, a large number standing
    for an unknown start (default \eqn{10^6}).}
  \item{model}{an \code{\link{ms_model}}.}
}
\details{
  The starting values describe the time point before the first
  observation: the filter's first step predicts from them with the model
  of each regime. \code{ms_init} checks that its arguments are numeric and
  finite; their shapes are checked against the model when it is used.
  A plain list with elements \code{prob}, \code{state} and \code{cov} is
  accepted wherever an \code{ms_init} is.

  \strong{Stationary start.} For regime \eqn{j} with a stable \eqn{H_j}
  (every eigenvalue of modulus below 1), the state starts at its
  stationary mean \eqn{(I - H_j)^{-1} c_j} with the stationary covariance
  \eqn{P_j} solving \eqn{P_j = H_j P_j H_j' + G_j K_j G_j'}{P = H P H' + G K G'}.
  The diffuse elements start at 0 with variance \code{kappa} and no
  covariance with the others; the other elements must then be stable and
  not fed by the diffuse ones. A regime without a stationary start is an
  error naming it. A model whose arrays change over time starts from
  those of its first time point. \code{ms_stationary(model)} gives the
  same start as an \code{ms_init} of explicit states and covariances, for
  a \code{build(theta)} to return with its model
  (\code{list(model = model, init = ms_stationary(model))}); with
  \code{ms_init(stationary = TRUE)} given as the \code{init} of a fit the
  start follows the model as well. Either way the start moves with the
  parameters in the fit's exact gradient.
}
\value{
  An object of class \code{"ms_init"}: a list with elements \code{prob},
  \code{state} and \code{cov} (\code{NULL} where not given), and with
  \code{stationary = TRUE} the elements \code{stationary}, \code{diffuse}
  and \code{kappa}. \code{ms_stationary} gives \code{state}
  (\eqn{ne \times nm}{ne x nm}) and \code{cov}
  (\eqn{ne \times ne \times nm}{ne x ne x nm}).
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
# an AR(2) cycle started at its stationary distribution
ar2 <- ms_model(p = P, H = matrix(c(1.2, 1, -0.4, 0), 2), K = diag(c(1, 0)),
                W = matrix(c(1, 0), 1), R = list(0.1, 1))
ms_stationary(ar2)$cov[, , 1]
ms_loglik(ar2, y, init = ms_init(stationary = TRUE))
}
\keyword{models}
