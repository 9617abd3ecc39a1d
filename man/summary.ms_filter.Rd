\name{summary.ms_filter}
\alias{summary.ms_filter}
\alias{print.summary.ms_filter}
\alias{print.ms_filter}
\alias{logLik.ms_filter}
\alias{nobs.ms_filter}
\alias{fitted.ms_filter}
\alias{residuals.ms_filter}
\alias{as.data.frame.ms_filter}
\title{Methods for Filtered Markov-Switching Models}
\description{
  Printing, summaries, log-likelihood, one-step-ahead fitted values,
  residuals and a data-frame view of an \code{\link{ms_filter}} result.
}
\usage{
\method{print}{ms_filter}(x, digits = max(3L, getOption("digits") - 3L),
      composite = FALSE, \dots)

\method{summary}{ms_filter}(object, composite = FALSE, \dots)

\method{print}{summary.ms_filter}(x, digits = max(3L, getOption("digits") - 3L), \dots)

\method{logLik}{ms_filter}(object, \dots)

\method{nobs}{ms_filter}(object, \dots)

\method{fitted}{ms_filter}(object, \dots)

\method{residuals}{ms_filter}(object, \dots)

\method{as.data.frame}{ms_filter}(x, row.names = NULL, optional = FALSE,
              composite = FALSE, \dots)
}
\arguments{
  \item{x, object}{an \code{ms_filter} (or, for \code{print}, its summary).}
  \item{digits}{significant digits to print.}
  \item{row.names}{\code{NULL} or row names for the data frame.}
  \item{optional}{if \code{TRUE}, column names are not checked
    (\code{check.names = FALSE}).}
  \item{composite}{for a model in composite regimes (as
    \code{\link{ms_ar}}; see \sQuote{Composite regimes} in
    \code{\link{ms_model}}): \code{FALSE} (the default) reports the base
    regimes, \code{TRUE} the model's composite regimes. No effect for other
    models.}
  \item{\dots}{ignored.}
}
\details{
  \code{summary} reports the log-likelihood with the number of complete
  time points, the transition matrix, and per regime the expected duration
  \eqn{1 / (1 - p_{jj})}{1 / (1 - p[j, j])} (in time points; \code{Inf}
  for an absorbing regime), the ergodic probability (\code{NA} for a chain
  without a unique one), the mean filtered probability and the share of
  time points at which the regime has the highest filtered probability; and
  the missing time points. Where the filtered probabilities are not finite
  at some time point (the filter broke down), the mean and the share are
  \code{NA} for every regime and the print says from when.

  \code{fitted} gives the one-step-ahead prediction of the observation,
  \eqn{E(y_t \mid y_1, \dots, y_{t-1}) = \sum_{i,j} P(S_{t-1} = i, S_t = j \mid y_{1..t-1}) (W_j a_{t|t-1}^{(ij)} + B_j x_t)}{E(y[t] | y[1..t-1]) = sum over pairs (i, j) of tpr[j, i, t] * (W_j ap[, i, j, t] + B_j x[t])},
  mixed over all regime pairs; it is defined at missing time points too.
  \code{residuals} are \code{y - fitted} (\code{NA} where \code{y} is
  missing). Both are \eqn{nt \times ny}{nt x ny} matrices, time series
  when \code{y} was one.
}
\value{
  \code{summary}: an object of class \code{"summary.ms_filter"} with
  elements \code{call}, \code{loglik}, \code{nobs}, \code{nt},
  \code{missing} (the times of the missing time points), \code{nonfinite}
  (the times at which the filtered probabilities are not finite), \code{p},
  \code{regimes} (a data frame with columns \code{duration},
  \code{ergodic}, \code{mean_filtered}, \code{share_most_likely}) and
  \code{dims}.

  \code{logLik}: an object of class \code{"logLik"} with attribute
  \code{nobs}, the number of complete time points, and \code{df = NA}
  (the filter runs at given parameters; nothing is estimated).

  \code{nobs}: the number of complete time points.

  \code{as.data.frame}: one row per time point with columns \code{time},
  the observed series, \code{missing}, \code{fitted_<series>},
  \code{predicted_<regime>} and \code{filtered_<regime>}.

  The \code{print} methods return their argument invisibly.
}
\seealso{
  \code{\link{ms_filter}}, \code{\link{plot.ms_filter}}
}
\examples{
p <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2,
                  names = c("low", "high"))
fit <- ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
summary(fit)
logLik(fit)
nobs(fit)
head(fitted(fit))
head(as.data.frame(fit))
}
\keyword{ts}
\keyword{methods}
