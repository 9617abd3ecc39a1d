\name{ms_simulate}
\alias{ms_simulate}
\alias{print.ms_simulation}
\title{Simulate from a Markov-Switching State-Space Model}
\description{
  Draws a regime path, states and observations from an
  \code{\link{ms_model}}.
}
\usage{
ms_simulate(model, n, x = NULL, init = NULL, seed = NULL,
            composite = FALSE, tvtp = NULL, gamma = NULL)

\method{print}{ms_simulation}(x, digits = max(3L, getOption("digits") - 3L), \dots)
}
\arguments{
  \item{model}{an \code{\link{ms_model}}.}
  \item{n}{number of time points, at least 1.}
  \item{x}{for \code{ms_simulate}, the inputs as for
    \code{\link{ms_filter}}: \code{NULL} when the model has no \code{B},
    else a vector or an \eqn{n \times nx}{n x nx} matrix. A time series
    sets the time points: the simulation runs over its first \code{n},
    which it must have, and \code{y}, \code{x} and \code{state} are time
    series at those times. For \code{print}, an \code{ms_simulation}.}
  \item{init}{starting values, \code{\link{ms_init}()} or a list. The
    regime before the first time point is drawn from \code{init$prob}
    (default: the ergodic distribution) and the state before it from
    \eqn{N(}\code{init$state}, \code{init$cov}\eqn{)} of that regime; the
    default covariance here is 0, so the starting state is \code{init$state}
    (default 0).}
  \item{seed}{\code{NULL} or a number for \code{\link{set.seed}}; when
    given, the random-number state of the session is restored afterwards.}
  \item{composite}{for a model with a base map (its field \code{base}, as
    every \code{\link{ms_ar}} model; see \sQuote{Composite regimes} in
    \code{\link{ms_model}}): \code{TRUE} reports the regime path and the
    starting regime in the model's own (composite) regimes instead of the
    base regimes. The draws are the same either way.}
  \item{tvtp, gamma}{time-varying transition probabilities: covariates
    with \code{n} rows and their coefficients, as for
    \code{\link{ms_tvtp}}, whose matrices then replace the model's
    \code{p}. A model whose \code{p} already has a matrix per time point
    (\code{n} of them) needs neither.}
  \item{digits}{significant digits to print.}
  \item{\dots}{ignored.}
}
\details{
  With \eqn{S_0}{S[0]} and \eqn{a_0}{a[0]} drawn as above, for
  \eqn{t = 1, \dots, n}: \eqn{S_t}{S[t]} is drawn from column
  \eqn{S_{t-1}}{S[t-1]} of \code{p} (of \code{p[, , t]} when it varies
  over time), then
  \eqn{a_t = c_j + H_j a_{t-1} + G_j u_t}{a[t] = c_j + H_j a[t-1] + G_j u[t]}
  and \eqn{y_t = W_j a_t + B_j x_t + e_t}{y[t] = W_j a[t] + B_j x[t] + e[t]}
  with \eqn{j = S_t}{j = S[t]}, \eqn{u_t \sim N(0, K_j)}{u[t] ~ N(0, K_j)}
  and \eqn{e_t \sim N(0, R_j)}{e[t] ~ N(0, R_j)}. Singular (semi-definite)
  covariances are allowed.
}
\value{
  An object of class \code{"ms_simulation"}, a list with
  \item{y}{the observations, an \eqn{n \times ny}{n x ny} matrix, ready for
    \code{ms_filter(model, y, x)}.}
  \item{x}{the inputs as an \eqn{n \times nx}{n x nx} matrix, or
    \code{NULL}.}
  \item{regime}{the regime path, a factor with the regime names as levels:
    for a model with a base map the base regime of each drawn regime (the
    user's regimes \eqn{S_t}{S[t]} of an \code{ms_ar} model), unless
    \code{composite = TRUE}.}
  \item{state}{the states, an \eqn{n \times ne}{n x ne} matrix.}
  \item{start}{the drawn starting \code{regime} and \code{state}.}
  \item{model, call}{the model and the matched call.}
  \item{composite}{for a model with a base map and \code{composite =
    FALSE}: \code{regime} and \code{start} with the model's own regimes;
    else absent.}
}
\seealso{
  \code{\link{ms_filter}}
}
\examples{
P <- matrix(c(0.97, 0.03, 0.05, 0.95), 2)
m <- ms_model(p = P, B = list(0, 2), R = 0.5, names = c("low", "high"))
sim <- ms_simulate(m, 300, x = rep(1, 300), seed = 42)
sim
fit <- ms_filter(m, sim$y, sim$x)
# share of time points whose most likely filtered regime is the true one
mean(max.col(fit$filtered) == as.integer(sim$regime))
}
\keyword{datagen}
\keyword{ts}
