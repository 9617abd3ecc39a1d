\name{ms_irf}
\alias{ms_irf}
\alias{print.ms_irf}
\alias{plot.ms_irf}
\title{Regime-Dependent Impulse Responses of a Markov-Switching VAR}
\description{
  The responses of a fitted \code{\link{ms_var}} to a shock, regime by
  regime, as if the regime stayed (Ehrmann, Ellison and Valla 2003):
  orthogonalised by each regime's Cholesky factor, or generalised, with
  delta-method or bootstrap bands.
}
\usage{
ms_irf(fit, horizon = 12, type = c("orthogonal", "generalised"),
       bands = c("delta", "bootstrap", "none"), level = 0.95, reps = 100,
       seed = NULL)

\method{print}{ms_irf}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{ms_irf}(x, ...)
}
\arguments{
  \item{fit}{a fit of \code{\link{ms_var}}: \code{ms_fit(ms_var(...))}.}
  \item{horizon}{the last horizon \eqn{h}{h} (from 0).}
  \item{type}{\code{"orthogonal"}: \eqn{\Phi_h L_j}{Phi_h L_j}, the shocks
    of one standard deviation of \eqn{L_j^{-1} e_t}{L_j^-1 e[t]}, with
    \eqn{L_j}{L_j} the lower Cholesky factor of
    \eqn{\Sigma_j}{Sigma_j} (so the order of the variables matters);
    \code{"generalised"} (Pesaran and Shin 1998):
    \eqn{\Phi_h \Sigma_j e_m / \sqrt{\Sigma_{j, mm}}}{Phi_h Sigma_j e_m / sqrt(Sigma_j[m, m])},
    a shock of one standard deviation to variable \eqn{m} with the others
    at their expectations given it. The first shock is the same in both.}
  \item{bands}{\code{"delta"}: normal bands from the covariance of the
    estimates and the Jacobian of the responses (by central differences);
    \code{"bootstrap"}: percentile bands of \code{reps} series simulated
    from the fit (\code{\link{simulate.ms_var_fit}}), each fitted from the
    estimates; \code{"none"}.}
  \item{level}{the coverage of the bands.}
  \item{reps}{the number of bootstrap series.}
  \item{seed}{an optional seed for the bootstrap (the caller's random
    state is restored).}
  \item{x}{an \code{"ms_irf"} object.}
  \item{digits, ...}{for printing; graphical parameters for \code{plot}.}
}
\details{
  With \eqn{\Phi_0 = I}{Phi_0 = I} and
  \eqn{\Phi_h = \sum_{l=1}^{\min(h, q)} A_{l,j} \Phi_{h-l}}{Phi_h = sum_{l = 1..min(h, q)} A_l[j] Phi_{h-l}},
  \eqn{\Phi_h}{Phi_h} is the response of \eqn{y_{t+h}}{y[t+h]} to
  \eqn{e_t}{e[t]} in regime \eqn{j}. The plot has a panel per response
  (rows) and shock (columns), titled \code{shock -> response}, a line per
  regime and the bands dashed.
}
\value{
  An object of class \code{"ms_irf"}: \code{irf}, an array
  \code{[horizon, response, shock, regime]}; \code{lower}, \code{upper}
  and \code{se} of the same shape (\code{NULL} without bands); and
  \code{type}, \code{bands}, \code{level}, \code{horizon}.
}
\references{
  Ehrmann, M., Ellison, M. and Valla, N. (2003). Regime-dependent impulse
  response functions in a Markov-switching vector autoregression model.
  \emph{Economics Letters}, 78, 295--299.

  Pesaran, H. H. and Shin, Y. (1998). Generalized impulse response
  analysis in linear multivariate models. \emph{Economics Letters}, 58,
  17--29.
}
\seealso{\code{\link{ms_var}}}
\examples{
week <- aggregate(EuStockMarkets, nfrequency = 52, FUN = function(p) p[length(p)])
r <- 100 * diff(log(week[, c("DAX", "FTSE")]))
fit <- ms_fit(ms_var(r, order = 1, k = 2, switching = c("intercept", "covariance"),
                     names = c("turbulent", "calm")))
ir <- ms_irf(fit, horizon = 6)
ir
plot(ir)
ms_irf(fit, horizon = 6, type = "generalised", bands = "none")$irf[1, , , ]
}
\keyword{models}
\keyword{ts}
\keyword{multivariate}
