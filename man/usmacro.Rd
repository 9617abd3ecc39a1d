\name{usmacro}
\alias{usmacro}
\docType{data}
\title{US Real GDP, Consumption, Investment and Disposable Income, 1959-2009}
\description{
  Four quarterly measures of US real activity from 1959 quarter 1 to 2009
  quarter 3: real gross domestic product, real personal consumption
  expenditures, real gross private domestic investment and real private
  disposable income, in billions of chained 2005 dollars at seasonally
  adjusted annual rates.
}
\usage{
usmacro
}
\format{
  A quarterly multivariate time series (\code{ts}, frequency 4, starting
  1959 quarter 1) of 203 rows and the columns \code{gdp},
  \code{consumption}, \code{investment} and \code{income}.
}
\details{
  The growth rates, \code{100 * diff(log(usmacro))}, share one business
  cycle: \code{\link{ms_dfm}} with two regimes (the factor and the errors
  of order 1) finds the recessions of
  1960, 1973-75, 1980, 1981-82, 1990-91 and 2008-09 in their common
  factor.
}
\source{
  Federal Reserve Economic Data (FRED), Federal Reserve Bank of St. Louis
  (public domain), as compiled on 15 December 2009 in the \code{macrodata} set of the Python package
  statsmodels (columns \code{realgdp}, \code{realcons}, \code{realinv},
  \code{realdpi}).
}
\examples{
g <- 100 * diff(log(usmacro))
plot(g)
}
