\name{ms_forecast}
\alias{ms_forecast}
\alias{print.ms_forecast}
\alias{plot.ms_forecast}
\alias{as.data.frame.ms_forecast}
\alias{quantile.ms_forecast}
\alias{density.ms_forecast}
\alias{autoplot.ms_forecast}
\title{Forecasts of a Markov-Switching Model}
\description{
  The result of \code{\link[=predict.ms_fit]{predict}} on a fit or a
  filter: the forecasts of the time points ahead, with methods to print
  them, plot them with a fan of intervals and the regime probabilities,
  turn them into a data frame with time stamps, and give their exact
  quantiles and densities.
}
\usage{
\method{print}{ms_forecast}(x, digits = max(3L, getOption("digits") - 3L),
      level = 0.95, \dots)

\method{plot}{ms_forecast}(x, level = c(0.5, 0.8, 0.95), series = 1,
     history = NULL, regimes = NULL, col = NULL, fan = "#0072B2",
     main = NULL, xlab = "Time", ylab = NULL, panel = NULL, \dots)

\method{as.data.frame}{ms_forecast}(x, row.names = NULL, optional = FALSE,
              level = 0.95, \dots)

\method{quantile}{ms_forecast}(x, probs = c(0.05, 0.5, 0.95), series = 1, \dots)

\method{density}{ms_forecast}(x, at, series = 1, log = FALSE, \dots)
}
\arguments{
  \item{x}{a forecast from \code{\link[=predict.ms_fit]{predict}}.}
  \item{digits}{significant digits to print.}
  \item{level}{coverage probabilities of the intervals, each between 0 and
    1 (0.8 for an 80\% interval from the 10\% to the 90\% quantile).}
  \item{series}{the series, by name or number, for a model of several.}
  \item{history}{how many of the last observations to draw before the
    forecasts; default four times the horizon, at least 20.}
  \item{regimes}{the regimes whose probabilities are drawn, by name or
    number; default all.}
  \item{col}{colours of the regimes, recycled.}
  \item{fan}{the colour of the forecast mean and of the fan, whose shades
    darken towards the narrowest interval.}
  \item{main, xlab, ylab}{an overall title, the label of the time axis and
    of the top panel (default the name of the series).}
  \item{panel}{\code{NULL}, or a function called in each panel after it is
    drawn, in its coordinates, with the panel's name (\code{"y"}, or the
    regime's).}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{probs}{probabilities in \eqn{[0, 1]}.}
  \item{at}{the values at which the density is wanted.}
  \item{log}{if \code{TRUE}, the log density.}
  \item{\dots}{for \code{plot}, graphical parameters of the top panel;
    otherwise not used (an error when given, for \code{quantile} and
    \code{density}).}
}
\details{
  At step \eqn{h} the forecast of a series is the mixture, over the
  filter's regimes \eqn{j}, of the normal forecasts
  \eqn{N(m_j, V_j)}{N(m_j, V_j)} with the forecast regime probabilities
  \eqn{\pi_j} as weights (\code{\link{predict.ms_filter}} gives the
  formulas). For a model in composite regimes (\code{\link{ms_ar}}) the
  mixture is over the composites, whatever \code{composite} was when
  forecasting. Its distribution function
  \eqn{F(v) = \sum_j \pi_j \Phi((v - m_j) / \sqrt{V_j})}{F(v) = sum_j pi_j pnorm((v - m_j) / sqrt(V_j))}
  is not that of a normal: the forecast may be skewed or have two modes.
  \code{quantile} solves \eqn{F(v) = p} for each step, by bisection to the
  last bits of a double; the intervals of \code{print},
  \code{as.data.frame} and \code{plot} are these quantiles, from
  \eqn{(1 - level) / 2} to \eqn{(1 + level) / 2}. \code{density} is
  \eqn{\sum_j \pi_j \phi(v; m_j, V_j)}{sum_j pi_j dnorm(v, m_j, sqrt(V_j))}.

  \code{plot} draws, in the layout of \code{\link{plot.ms_filter}}, the
  last \code{history} observations with the forecast mean and a fan of
  intervals leaving from the last observation, and below one panel per
  regime with its filtered probabilities up to the last time point (a
  dotted line) and its forecast probabilities after it. The device is
  left in the coordinates of the last panel.

  With the suggested package \pkg{ggplot2},
  \code{ggplot2::autoplot(x, level = c(0.5, 0.8, 0.95), series = 1,
  history = NULL, fan = "#0072B2")} draws the fan of one series over its
  recent history as a \code{ggplot} object (the method is registered when
  \pkg{ggplot2} is loaded).
}
\value{
  \code{print} and \code{plot} return \code{x} invisibly.
  \code{as.data.frame}: one row per step ahead with \code{time} (the time
  of the series' \code{ts}, or the index after the last time point),
  \code{horizon}, then per series \code{mean_<series>}, \code{se_<series>},
  \code{lower<level>_<series>} and \code{upper<level>_<series>} (level in
  percent), and \code{prob_<regime>} per regime.
  \code{quantile}: a matrix with a row per step and a column per
  probability (named as \code{\link{quantile}} names them), a time series
  when the forecasts are one. \code{density}: a matrix with a row per step
  and a column per value of \code{at}, likewise.
}
\seealso{
  \code{\link{predict.ms_fit}}, \code{\link{predict.ms_filter}}
}
\examples{
fit <- ms_fit(ms_regression(fedfunds, k = 2, names = c("low", "high")))
fc <- predict(fit, n.ahead = 12)
fc
quantile(fc, c(0.1, 0.9))
density(fc, at = c(2, 6))[1:3, ]
head(as.data.frame(fc, level = c(0.8, 0.95)))
plot(fc, history = 40, ylab = "percent")
abline(v = 2012, lty = 2)   # on the last panel
}
\keyword{ts}
\keyword{hplot}
