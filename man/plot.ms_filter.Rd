\name{plot.ms_filter}
\alias{plot.ms_filter}
\title{Plot Observations and Regime Probabilities}
\description{
  Draws the observed series in a top panel and, below it, one panel per
  regime with its filtered (or predicted) probability, on a common time
  axis (the time of the \code{ts} when the data were one). Base graphics.
}
\usage{
\method{plot}{ms_filter}(x, type = c("filtered", "predicted"), regimes = NULL,
     fitted = FALSE, col = NULL, main = NULL, xlab = "Time", ylab = NULL,
     composite = FALSE, panel = NULL, \dots)
}
\arguments{
  \item{x}{an \code{\link{ms_filter}} result.}
  \item{type}{which probabilities to show: \code{"filtered"},
    \eqn{P(S_t = j \mid y_{1..t})}{P(S[t] = j | y[1..t])}, or
    \code{"predicted"}, \eqn{P(S_t = j \mid y_{1..t-1})}{P(S[t] = j | y[1..t-1])}.}
  \item{regimes}{the regimes to show, by name or number; default all.}
  \item{fitted}{if \code{TRUE}, add the one-step-ahead prediction
    (\code{\link[=fitted.ms_filter]{fitted}}) to the top panel.}
  \item{col}{colours of the regimes, recycled.}
  \item{main}{an overall title.}
  \item{xlab}{label of the time axis.}
  \item{ylab}{label of the top panel; default the name of the series.}
  \item{composite}{for a model in composite regimes (as
    \code{\link{ms_ar}}): \code{FALSE} draws one panel per base regime,
    \code{TRUE} one per composite.}
  \item{panel}{\code{NULL}, or a function of one argument called in each
    panel after it is drawn, in that panel's coordinates, with the panel's
    name: \code{"y"} for the top panel, else the regime's name (to add
    lines, text or points to every panel).}
  \item{\dots}{further graphical parameters for the top panel
    (\code{\link{matplot}}).}
}
\value{
  \code{x}, invisibly. The caller's graphical parameters are restored
  on exit (layout and margins with them), and the device is left in the
  coordinates of the last panel, so that \code{abline()}, \code{text()}
  and the like draw on it; the next plot fills the device as before.
  Legends are drawn above the top panel, outside the data. The filter's,
  the smoother's (\code{\link{plot.ms_smooth}}) and the forecasts'
  (\code{\link{plot.ms_forecast}}) figures share this layout.
}
\seealso{
  \code{\link{ms_filter}}
}
\examples{
p <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2,
                  names = c("low", "high"))
fit <- ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
plot(fit, main = "Federal funds rate", ylab = "percent")
plot(fit, regimes = "high", fitted = TRUE)
abline(v = 1980, lty = 2)   # on the last panel
}
\keyword{hplot}
\keyword{ts}
