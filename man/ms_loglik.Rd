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
          gradient = FALSE, exact = TRUE, burn = 0, fixed_state = FALSE)
}
\arguments{
  \item{model}{an \code{\link{ms_model}}.}
  \item{y, x, init}{the observations, exogenous inputs and starting values,
    as for \code{\link{ms_filter}}.}
  \item{scaled}{if \code{TRUE}, each regime pair's log density is formed
    and the pairs are combined with the log-sum-exp device, so that
    observations far in the tails give a finite log-likelihood where the
    exact computation underflows. Where the exact path does not underflow
    the two agree to about 1e-12 relative. With \code{scaled = FALSE} (the
    default, the faster path) a log-likelihood that is not finite (every
    pair's density underflowing, or a regime whose probability is exactly
    0, whose collapsed estimate is then 0/0) is computed again on the
    scaled path, so the value is finite wherever one exists. Where none
    does (\code{-Inf} far in the tails, where every density is 0 even on
    the log scale; \code{NaN} where an innovation covariance is not
    positive definite) a warning says where the arithmetic broke down, as
    \code{\link{ms_filter}} does.}
  \item{filtered}{if \code{TRUE}, also return the filtered regime
    probabilities.}
  \item{gradient}{if \code{TRUE}, also return the gradient of the
    log-likelihood with respect to every model array and the starting
    values (not together with \code{filtered}).}
  \item{exact}{if \code{FALSE}, each predicted state covariance
    \eqn{H P H'} is formed as \eqn{(H P) H'} with its upper triangle
    mirrored, in about \eqn{4 n_e^3} operations instead of the
    \eqn{2 n_e^4} of the exact sum, which pays for large states; so is
    \eqn{G K G'} when \eqn{G} is not the identity (with \eqn{G = I} it
    is \eqn{K} on either path). Where a regime's \eqn{R} is diagonal,
    its pairs take the observed series one at a time instead of inverting
    the innovation covariance \eqn{F} (the same likelihood in about
    \eqn{4 n_y n_e^2} operations instead of \eqn{n_y^3} and more, which
    pays for many series). The
    result is deterministic (a fixed order of operations, the same on every
    machine) and agrees with the exact one to about 1e-10 relative, but it
    is not bit for bit the log-likelihood of \code{\link{ms_filter}}.
    Not together with \code{gradient = TRUE}.}
  \item{burn}{the number of first time points that are filtered but not
    summed into the log-likelihood (default 0), as where the start is
    diffuse or arbitrary; \code{nobs}, AIC and BIC count the summed time
    points only.}
  \item{fixed_state}{if \code{TRUE}, the form for a model whose regime
    fixes its state, as \code{\link{ms_ar}} builds it (see
    \sQuote{A state fixed by the regime}): several times faster there, and
    equal to the default to rounding, not bit for bit. An error names what
    keeps another model's state free. Not together with \code{filtered}
    or \code{gradient}.}
}
\value{
  With \code{exact = TRUE} (the default) the log-likelihood is bit for bit
  the one \code{ms_filter(model, y, x, init, scaled = scaled)$loglik}
  reports where that is finite (else the scaled one, see \code{scaled}) (for either form, and for a transition matrix per time point as
  well). A number, or with
  \code{filtered = TRUE} a list with \code{loglik} and \code{filtered}
  (time in rows, one column per regime; a \code{ts} when \code{y} is one;
  for a model in composite regimes, as \code{\link{ms_ar}}, one column per
  base regime, see \sQuote{Composite regimes} in \code{\link{ms_model}}).

  With \code{gradient = TRUE}, the same log-likelihood with an attribute
  \code{"gradient"}: a list with one array per model component,
  \code{c}, \code{H}, \code{G}, \code{K}, \code{W}, \code{B}, \code{R} and
  \code{p}, each with the dimensions of the model's own array
  (\code{dim(model$H)} and so on; \eqn{nm \times nm \times nt}{nm x nm x nt}
  for a transition matrix per time point), and \code{prob} (named by regime),
  \code{state} (ne x nm) and \code{cov} (ne x ne x nm) for the starting
  values.
}
\section{The gradient}{
  Element \code{[a, b, j]} of the gradient's \code{H} is the derivative of
  the log-likelihood with respect to \code{H[a, b, j]}, every element of
  every array taken as an independent number. For the symmetric \code{K},
  \code{R} and \code{cov} the derivative along a symmetric change of
  elements \code{[a, b]} and \code{[b, a]} is therefore
  \code{g[a, b] + g[b, a]}; for \code{p} (and \code{prob}) along a change
  that keeps a column's sum, moving probability from \code{[b, i]} to
  \code{[a, i]}, it is \code{g[a, i] - g[b, i]}. The derivative of the
  factorisation of the innovation covariance F reads one element of each
  pair \code{F[a, b]}, \code{F[b, a]}, as the filter does, so the two
  single-element derivatives of an off-diagonal pair of \code{R} differ:
  only their sum has a meaning for a covariance.

  It is computed in compiled code by differentiating the filter's
  recursion in reverse (adjoint) mode: one forward pass that keeps every
  time point, then one backward pass, whatever the number of parameters.
  It costs about two to three and a half likelihood evaluations, and its
  memory grows linearly with the length of the series (each time point's
  pair estimates are kept). Both the exact and the \code{scaled} path are
  differentiated, with missing observations and exogenous inputs. A time
  point with a missing observation contributes nothing to the likelihood,
  as in the filter; its pair weights still carry the derivative with
  respect to \code{p}. The starting values are held fixed: with the
  default start, whose probabilities are the ergodic ones of \code{p}, the
  total derivative with respect to \code{p} adds \code{prob}'s gradient
  through the ergodic distribution.

  The gradient is \code{NaN}, and a warning says why, where the
  likelihood is not differentiable: when it is not finite (for example an
  innovation covariance that is not positive definite, or every pair's
  density underflowing in the exact path; \code{\link{ms_filter}} tells
  where), or when a regime that no pair can enter (every prior weight of
  the moves into it is exactly 0) has a collapsed estimate that feeds the
  likelihood: that estimate is 0/0, whose limit depends on how the moves
  into it vanish. A zero transition probability of a regime that other
  moves still enter is no such case: its derivative is the one-sided
  derivative of the likelihood.
}
\section{A state fixed by the regime}{
  In a model of one observed series with \eqn{c = 0}, \eqn{R = 0},
  \eqn{W = (1, 0, \ldots, 0)}, \eqn{G K G'} zero but for a positive element
  \eqn{[1, 1]}, \eqn{H} a companion matrix (below its first row
  \eqn{H[l + 1, l] = 1} and zeros) and starting covariances of 0, each
  update observes the state's first element exactly: the state after time
  point t is \eqn{(y_t - B_j x_t, a_{t-1}[1], \ldots)}, with no covariance
  left. When the regimes that can precede a regime also hold the same
  lagged states, as the composite regimes of \code{\link{ms_ar}} do, the
  regime fixes the state and the likelihood is Hamilton's filter over the
  pairs' densities,
  \deqn{f_t(i, j) = N(y_t;\ H_j[1, ] a_i + B_j x_t,\ G K G'_j[1, 1]).}{f_t(i, j) = N(y_t; H_j[1, ] a_i + B_j x_t, (G K G')_j[1, 1]).}
  \code{fixed_state = TRUE} computes that, in log-sum-exp form, with a
  transition matrix per time point and a burn-in as well; it refuses
  missing observations. The default keeps the Kim filter's arithmetic, whose
  covariance updates leave roundings of about \eqn{10^{-16}} that its
  last bits carry, so the two differ there. A model without a state
  (\eqn{c = 0}, \eqn{G K G' = 0}) takes its own short cut by itself, with
  the default's bits.
}
\seealso{\code{\link{ms_filter}}, \code{\link{ms_ar}}}
\examples{
data(fedfunds)
p <- matrix(c(0.9820939, 0.0179061, 0.0503587, 0.9496413), 2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2)
x <- rep(1, length(fedfunds))
ms_loglik(model, fedfunds, x)
ms_loglik(model, fedfunds, x, scaled = TRUE)

# the gradient, and the derivative along a change of p[1, 1] that keeps
# its column's sum (p[2, 1] moves the other way), the start held fixed
init <- ms_init(prob = ms_ergodic(model))
L <- ms_loglik(model, fedfunds, x, init, gradient = TRUE)
g <- attr(L, "gradient")
g$B
g$p[1, 1] - g$p[2, 1]
# the same by a central difference
h <- 1e-6
up <- model; up$p[, 1] <- up$p[, 1] + c(h, -h)
down <- model; down$p[, 1] <- down$p[, 1] - c(h, -h)
(ms_loglik(up, fedfunds, x, init) - ms_loglik(down, fedfunds, x, init)) / (2 * h)

# Hamilton's switching autoregression: the fixed-state form
data(rgnp)
s <- ms_ar(rgnp, order = 4)
b <- s$build(s$start)
ms_loglik(b$model, s$y, s$x, b$init)
ms_loglik(b$model, s$y, s$x, b$init, fixed_state = TRUE)
}
