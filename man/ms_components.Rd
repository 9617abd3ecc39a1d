\name{ms_components}
\alias{ms_components}
\alias{print.ms_components}
\alias{as.data.frame.ms_components}
\alias{plot.ms_components}
\title{The Parts of a State-Space Model over Time}
\description{
  The parts of a fitted state-space builder's model (the factors of
  \code{\link{ms_dfm}}, the trend and cycle of \code{\link{ms_ucm}})
  at every time point, smoothed or filtered, with standard errors and
  bands, and the regime probabilities.
}
\usage{
ms_components(object, type = c("smoothed", "filtered"), level = 0.95,
              by_regime = FALSE, ...)

\method{print}{ms_components}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{ms_components}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{ms_components}(x, parts = names(x$parts), regime = 1L,
     col = "steelblue", main = NULL, xlab = "Time", ...)
}
\arguments{
  \item{object}{a fit (\code{\link{ms_fit}}) of a builder with named
    parts.}
  \item{type}{\code{"smoothed"} (given all the data, the default) or
    \code{"filtered"} (given the data up to each time point).}
  \item{level}{the coverage of the bands, estimate plus or minus the
    normal quantile times the standard error.}
  \item{by_regime}{whether to add each part given each regime,
    \code{part[regime]}, from that regime's state and covariance.}
  \item{x}{the result of \code{ms_components}.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{parts}{the parts to plot, one panel each.}
  \item{regime}{the regime whose probability is drawn below the parts.}
  \item{col, main, xlab}{colour of the estimates and bands, title and
    label of the time axis.}
  \item{digits, ...}{for printing; further graphical parameters of the
    parts' panels.}
}
\details{
  A part is a weighting \eqn{L} of the state; its estimate is
  \eqn{L a_t}{L a[t]} and its standard error
  \eqn{\sqrt{L P_t L'}}{sqrt(L P[t] L')}, with the state's mean and
  covariance mixed over the regimes (given all the data, or the data up
  to \eqn{t}). A builder may add parts in the units of its data (the
  coincident index of \code{\link{ms_dfm}}).
}
\value{
  An object of class \code{"ms_components"}: \code{parts}, a list of data
  frames with columns \code{estimate}, \code{se}, \code{lower},
  \code{upper}; \code{prob}, the regime probabilities; \code{time}; and
  \code{type}, \code{level}, \code{regimes}. \code{as.data.frame} gives
  one row per time point.
}
\seealso{\code{\link{ms_dfm}}, \code{\link{ms_ucm}}, \code{\link{ms_smooth}}}
