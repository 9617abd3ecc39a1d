\name{ms_loglik}
\alias{ms_loglik}
\title{Log-likelihood of a Markov-switching state-space model}
\description{
  Runs the same Kim filter as \code{\link{ms_filter}} but keeps only what
  the next time point needs, so that memory does not grow with the length
  of the series and no large arrays are copied. Meant for optimisers, which
  call it thousands of times.
}
\usage{
ms_loglik(model, y, x = NULL, init = NULL, scaled = FALSE, filtered = FALSE,
          exact = TRUE)
}
\arguments{
  \item{model}{an \code{\link{ms_model}}.}
  \item{y, x, init}{the observations, exogenous inputs and starting values,
    as for \code{\link{ms_filter}}.}
  \item{scaled}{if \code{TRUE}, each regime pair's log density is formed
    and the pairs are combined with the log-sum-exp device, so that
    observations far in the tails give a finite log-likelihood where the
    exact computation underflows to \code{-Inf}. Where the exact path does
    not underflow the two agree to about 1e-12 relative.}
  \item{filtered}{if \code{TRUE}, also return the filtered regime
    probabilities.}
  \item{exact}{if \code{FALSE}, each predicted state covariance
    \eqn{H P H'} is formed as \eqn{(H P) H'} with its upper triangle
    mirrored, in about \eqn{4 n_e^3} operations instead of the
    \eqn{2 n_e^4} of the exact sum, which pays for large states. The
    result is deterministic (a fixed order of operations, the same on every
    machine) and agrees with the exact one to about 1e-10 relative, but it
    is not bit for bit the log-likelihood of \code{\link{ms_filter}}.}
}
\value{
  With \code{scaled = FALSE} and \code{exact = TRUE} (the defaults) the
  log-likelihood is bit for bit the one
  \code{ms_filter(model, y, x, init)$loglik} reports. A number, or with
  \code{filtered = TRUE} a list with \code{loglik} and \code{filtered}
  (time in rows, one column per regime; a \code{ts} when \code{y} is one).
}
\seealso{\code{\link{ms_filter}}}
\examples{
data(fedfunds)
p <- matrix(c(0.9820939, 0.0179061, 0.0503587, 0.9496413), 2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2)
x <- rep(1, length(fedfunds))
ms_loglik(model, fedfunds, x)
ms_loglik(model, fedfunds, x, scaled = TRUE)
}
