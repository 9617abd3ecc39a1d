\name{dravon-package}
\alias{dravon-package}
\alias{dravon}
\docType{package}
\title{Regime-Switching Linear Gaussian State-Space Models}
\description{
  \pkg{dravon} filters Markov-switching (regime-switching) linear Gaussian
  state-space models with a Kim-style filter written in C++. In regime
  \eqn{S_t = j} the model is
  \deqn{a_t = c_j + H_j a_{t-1} + G_j u_t,\quad u_t \sim N(0, K_j),}{a[t] = c_j + H_j a[t-1] + G_j u[t],  u[t] ~ N(0, K_j),}
  \deqn{y_t = W_j a_t + B_j x_t + e_t,\quad e_t \sim N(0, R_j),}{y[t] = W_j a[t] + B_j x[t] + e[t],  e[t] ~ N(0, R_j),}
  and the regime follows a Markov chain with transition matrix
  \code{p[to, from]}: \code{p[j, i]} is the probability of moving from
  regime \code{i} at \eqn{t-1} to regime \code{j} at \eqn{t}, so every
  column of \code{p} sums to 1.

  For every time point and every pair of regimes (previous, current) the
  filter runs a Kalman prediction and update, weighs the pair by its
  transition probability and the Gaussian density of its innovation,
  accumulates the log-likelihood, updates the regime probabilities and
  collapses the pair estimates back to one state estimate per regime.
}
\details{
  The R interface:
  \itemize{
    \item \code{\link{ms_model}} builds a model from its per-regime
      matrices and the transition matrix;
    \item \code{\link{ms_init}} gives starting values (regime probabilities,
      states, covariances); \code{\link{ms_ergodic}} the chain's ergodic
      distribution, the default starting probabilities;
    \item \code{\link{ms_filter}} runs the filter and returns the
      log-likelihood, the predicted and filtered regime probabilities and
      states and every intermediate array, with the methods
      \code{print}, \code{summary}, \code{logLik}, \code{nobs},
      \code{fitted}, \code{residuals}, \code{as.data.frame} and
      \code{\link[=plot.ms_filter]{plot}};
    \item \code{\link{ms_simulate}} draws regimes, states and observations
      from a model.
  }
  Every argument is checked in R before anything reaches the compiled code;
  a rejected argument raises an error of class
  \code{"dravon_argument_error"} whose message names the function, the
  argument, what was expected and what was given.

  The data sets \code{\link{fedfunds}} and \code{\link{fedfunds_mswitch}}
  give a worked two-regime example with reference results.
}
\references{
  Kim, C.-J. (1994). Dynamic linear models with Markov-switching.
  \emph{Journal of Econometrics}, 60, 1--22.

  Kim, C.-J. and Nelson, C. R. (1999). \emph{State-Space Models with Regime
  Switching}. MIT Press.
}
\seealso{
  \code{\link{ms_model}}, \code{\link{ms_filter}}, \code{\link{ms_simulate}}
}
\examples{
# Two-regime switching mean of the federal funds rate.
p <- matrix(c(0.9820939, 1 - 0.9820939,
              0.0503587, 1 - 0.0503587), 2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2,
                  names = c("low", "high"))
fit <- ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
summary(fit)
}
\keyword{package}
\keyword{ts}
