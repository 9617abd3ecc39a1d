\name{ms_tvtp}
\alias{ms_tvtp}
\alias{ms_transition}
\title{Time-Varying Transition Probabilities}
\description{
  Transition probabilities that depend on observed covariates (Diebold,
  Lee and Weinbach 1994; Filardo 1994): \code{ms_tvtp} turns covariates
  and coefficients into a transition matrix per time point (for
  \code{\link{ms_model}} and \code{\link{ms_simulate}});
  \code{ms_regression(..., tvtp = Z)} and \code{ms_ar(..., tvtp = Z)} fit
  the coefficients; \code{ms_transition} reports a fit's transition
  probabilities at chosen covariate values with delta-method standard
  errors, and \code{as.data.frame} of a fit adds those of every time
  point with the expected durations.
}
\usage{
ms_tvtp(tvtp, gamma)

ms_transition(object, tvtp = NULL)
}
\arguments{
  \item{tvtp}{the covariates \eqn{Z}: a numeric vector, matrix or data
    frame of numeric columns, a row per time point (for
    \code{ms_transition}, a row per point at which to report; a vector of
    one value per column is one point). An intercept is the user's
    choice, as in \code{cbind(1, z)}; an unnamed column of ones is named
    \code{"(Intercept)"}, another unnamed column \code{z} and its
    number (\code{z2} for the second column). Factors and characters are errors: code them as dummy
    columns.}
  \item{gamma}{the coefficients: an \eqn{m \times k \times k}{m x k x k}
    array, \code{gamma[, j, i]} those of the move from regime \eqn{i} to
    regime \eqn{j}, with \code{gamma[, i, i] = 0}; for two regimes also an
    \eqn{m \times 2}{m x 2} matrix whose column \eqn{i} governs leaving
    regime \eqn{i}.}
  \item{object}{a fit from \code{\link{ms_fit}} of
    \code{\link{ms_regression}} or \code{\link{ms_ar}}.}
}
\details{
  Row \eqn{t} of \eqn{Z} governs the move from \eqn{t-1} to \eqn{t} (lag
  the covariates yourself where they should lead). For each origin regime
  \eqn{i},
  \deqn{p_t[j, i] = \frac{\exp(z_t' \gamma_{j,i})}{\sum_l \exp(z_t' \gamma_{l,i})}, \quad \gamma_{i,i} = 0,}{p_t[j, i] = exp(z_t' gamma[j, i]) / sum_l exp(z_t' gamma[l, i]),  gamma[i, i] = 0,}
  staying being the reference; with two regimes
  \eqn{p_t[j, i]}{p_t[j, i]} (\eqn{j \ne i}) is the logistic function of
  \eqn{z_t' \gamma_{j,i}}{z_t' gamma[j, i]}. The coefficients of a fit are
  named \code{gamma[i->j]:covariate}, by move and column of \eqn{Z}; with
  \eqn{Z} a single column of ones they are the \code{eta[i->j]} of the
  constant model, and the fit is the same.

  The filter, likelihood, smoother and forecasts use a transition matrix
  per time point (an \eqn{nm \times nm \times nt}{nm x nm x nt} array in
  the model); the starting regime probabilities are the ergodic
  distribution of the first time point's matrix. Forecasts of a fit need
  the covariates of the time points ahead:
  \code{predict(fit, n.ahead, newtvtp = )} with \code{n.ahead} rows.

  \code{ms_transition} evaluates \eqn{p[j, i]} at each row of \code{tvtp}
  with standard errors \eqn{\sqrt{J V J'}}{sqrt(J V J')}, \eqn{J} the
  Jacobian of the probabilities in the coefficients and \eqn{V} their
  covariance; for a fit with constant probabilities it takes no
  \code{tvtp} and reports the transition matrix.
}
\value{
  \code{ms_tvtp}: a \eqn{k \times k \times nt}{k x k x nt} array of
  column-stochastic matrices, \code{[to, from, t]}.

  \code{ms_transition}: a data frame with columns \code{point} (the row of
  \code{tvtp}), \code{from}, \code{to}, \code{estimate} and \code{se}.

  \code{as.data.frame} of a fit (\code{\link{ms_fit}}) adds, for each
  time point of the filter, the transition probabilities
  \code{p_<from>_to_<to>} of the (base) regimes and their expected
  durations \code{duration_<regime>} \eqn{= 1 / (1 - p_t[i, i])}; the
  summary of a fit gives the range of these durations.
}
\references{
  Diebold, F. X., Lee, J.-H. and Weinbach, G. C. (1994). Regime switching
  with time-varying transition probabilities. In C. Hargreaves (ed.),
  \emph{Nonstationary Time Series Analysis and Cointegration}, 283--302.
  Oxford University Press.

  Filardo, A. J. (1994). Business-cycle phases and their transitional
  dynamics. \emph{Journal of Business and Economic Statistics} 12,
  299--308.
}
\seealso{\code{\link{ms_regression}}, \code{\link{ms_ar}},
  \code{\link{ms_fit}}, \code{\link{ms_simulate}}}
\examples{
## A leading indicator z raises the chance of leaving regime 1 and lowers
## that of leaving regime 2
set.seed(1)
n <- 400
z <- as.vector(arima.sim(list(ar = 0.8), n))
Z <- cbind(1, z)
gamma <- cbind(c(-2, 1), c(-2, -1))   # column i: leaving regime i
m <- ms_model(p = ms_tvtp(Z, gamma),
              B = list(matrix(-1, 1, 1), matrix(1, 1, 1)), R = 0.25)
sim <- ms_simulate(m, n, x = rep(1, n), seed = 2)

fit <- ms_fit(ms_regression(sim$y, tvtp = Z))
summary(fit)
## the probabilities of each move at z = -1, 0 and 1
ms_transition(fit, cbind(1, c(-1, 0, 1)))
head(as.data.frame(fit))
## forecasts need the covariates ahead
predict(fit, 3, newtvtp = cbind(1, c(0.5, 0, -0.5)))$prob
}
\keyword{models}
\keyword{ts}
