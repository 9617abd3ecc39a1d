\name{ms_var}
\alias{ms_var}
\alias{print.ms_setup_var}
\alias{print.ms_var_fit}
\alias{summary.ms_var_fit}
\alias{print.summary.ms_var_fit}
\alias{predict.ms_var_fit}
\alias{simulate.ms_var_fit}
\alias{tidy.ms_var_fit}
\title{Markov-Switching Vector Autoregressions (Krolzig 1997)}
\description{
  Specifies a Markov-switching VAR for \code{\link{ms_fit}}, in the
  intercept form
  \deqn{y_t = \nu_{S_t} + \sum_{l=1}^{q} A_{l, S_t} y_{t-l} + \beta x_t + e_t}{y[t] = nu[S[t]] + sum_{l = 1..q} A_l[S[t]] y[t-l] + beta x[t] + e[t]}
  or the mean form
  \deqn{y_t - \mu_{S_t} = \sum_{l=1}^{q} A_{l, S_t} (y_{t-l} - \mu_{S_{t-l}}) + \beta x_t + e_t,}{y[t] - mu[S[t]] = sum_{l = 1..q} A_l[S[t]] (y[t-l] - mu[S[t-l]]) + beta x[t] + e[t],}
  with \eqn{e_t \sim N(0, \Sigma_{S_t})}{e[t] ~ N(0, Sigma[S[t]])}, and
  gives its results in VAR terms: coefficient matrices per regime with
  standard errors, the regimes' covariance and correlation matrices,
  forecasts of the mixture and (\code{\link{ms_irf}}) regime-dependent
  impulse responses.
}
\usage{
ms_var(Y, order = 1, k = 2, switching = "intercept", x = NULL,
       names = NULL, tvtp = NULL, burn = 0)

\method{print}{ms_setup_var}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{ms_var_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{ms_var_fit}(object, level = 0.95, ...)
\method{predict}{ms_var_fit}(object, n.ahead = 1, newx = NULL, newtvtp = NULL,
        composite = FALSE, ...)
\method{simulate}{ms_var_fit}(object, nsim = 1, seed = NULL, ...)
}
\arguments{
  \item{Y}{the \eqn{ny \ge 1}{ny >= 1} series: an \eqn{nt \times ny}{nt x ny}
    matrix (time in rows), a data frame of numeric columns or a
    multivariate \code{ts}, observed at every time point. Its column names
    name the variables (default \code{y1}, \code{y2}, \dots).}
  \item{order}{the VAR order \eqn{q \ge 1}{q >= 1}.}
  \item{k}{the number of regimes; \code{k = 1} is the Gaussian VAR.}
  \item{switching}{what depends on the regime, one or more of
    \code{"intercept"} (the default) or \code{"mean"} (not both: they
    choose the form), \code{"ar"} (the AR matrices) and
    \code{"covariance"}. Krolzig's names: \code{"intercept"} is MSI,
    \code{c("intercept", "covariance")} MSIH, \code{c("intercept", "ar")}
    MSIA, all three MSIAH; \code{"mean"} is MSM, and so on; without
    \code{"intercept"} or \code{"mean"} the intercept is common (MSH,
    MSA, MSAH).}
  \item{x}{exogenous regressors with coefficients \eqn{\beta}{beta} common
    to the regimes: a vector, matrix or data frame with a row per time
    point of \code{Y} (matched by time when both are \code{ts}), the
    first \code{order} included; for the methods of a fit, the object.}
  \item{names}{the names of the \eqn{k} regimes, also used in the names
    of the parameters.}
  \item{burn}{the first time points after the \code{order} lags,
    filtered but not summed into the log-likelihood.}
  \item{tvtp}{\code{NULL} or covariates of time-varying transition
    probabilities (see \code{\link{ms_tvtp}}), a row per time point of
    \code{Y}; row \eqn{t} governs the move into \eqn{t}.}
  \item{object}{a fit, \code{ms_fit(ms_var(...))}.}
  \item{n.ahead}{the number of steps to forecast.}
  \item{newx}{the exogenous regressors of the steps ahead, an
    \code{n.ahead} \eqn{\times}{x} \eqn{m} matrix (\code{NULL} without
    them).}
  \item{level}{the coverage of the intervals of the tidy table.}
  \item{newtvtp}{the covariates of the transition probabilities of the
    steps ahead, when the fit has them.}
  \item{composite}{\code{TRUE} to report the forecasts of the mean
    form's composite regimes rather than of its regimes.}
  \item{nsim, seed}{the number of simulated paths and an optional seed
    (the caller's random state is restored).}
  \item{digits, ...}{for printing; no further arguments otherwise.}
}
\details{
  \strong{The intercept form} is a multivariate switching regression
  without a state: \eqn{y_t}{y[t]} on
  \eqn{x_t = (1, y_{t-1}', \dots, y_{t-q}', x_t')'}{x[t] = (1, y[t-1]', ..., y[t-q]', x[t]')'},
  with \code{B} of regime \eqn{j} the matrix
  \eqn{(\nu_j, A_{1,j}, \dots, A_{q,j}, \beta)}{(nu[j], A_1[j], ..., A_q[j], beta)}
  and \code{R} its covariance. \strong{The mean form} is the same
  regression over the \eqn{k^{q+1}}{k^(q+1)} composite regimes
  \eqn{(S_t, \dots, S_{t-q})}{(S[t], ..., S[t-q])} (at most 256), whose
  intercept is \eqn{\mu_{S_t} - \sum_l A_l \mu_{S_{t-l}}}{mu[S[t]] - sum_l A_l mu[S[t-l]]};
  a composite moves only into the composites that share its lags, with
  the base probability of the move of \eqn{S_t}{S[t]}, and the filter
  skips the pairs that cannot occur. Neither form has a state, so the
  filter and the smoother are exact. Results (probabilities, durations,
  summaries, plots, forecasts) are in the \eqn{k} base regimes;
  \code{composite = TRUE} of the filter's and smoother's methods shows the
  composites. The first composite's name is
  \code{"1/1/..."} (or the names given), current regime first.

  \strong{Likelihood}: conditional on the first \code{order}
  observations; the fit's \code{y} is the rest of \code{Y}, with its time
  stamps. The intercept form starts from the ergodic distribution of
  its regimes; the mean form's composites start with the regimes of the
  lags drawn from the ergodic distribution of the first transition matrix
  followed by the chain's moves (with one series these are the starts of
  \code{\link{ms_regression}} on the lags and of \code{\link{ms_ar}}, whose
  likelihoods ms_var then gives).

  \strong{Parameters} (\code{theta}): the transition (\code{eta[i->j]},
  or \code{gamma[i->j]:covariate} with \code{tvtp}; none when
  \code{k = 1}), the intercepts \code{nu[y]} or means \code{mu[y]}, the AR
  coefficients \code{Al[i,m]} (equation \code{i}, lagged variable
  \code{m}), the exogenous coefficients \code{beta[i,x]}, and each
  covariance by its Cholesky factor \eqn{L}{L}, \eqn{\Sigma = L L'}{Sigma = L L'},
  the lower triangle by column with the diagonal log-transformed
  (\code{log L[i,i]}, \code{L[i,m]}), so that every value of
  \code{theta} gives a covariance; \code{[j]} is appended for the
  regime where a block switches. The fit reports (\code{coef(fit, natural
  = TRUE)}) the transition probabilities \code{p[i->j]}, the coefficients
  and the covariances \code{Sigma[i,m]}, with standard errors by the delta
  method. The coefficients are not constrained to stationarity.

  \strong{Fitting}: \code{ms_fit()} maximises the likelihood with its
  exact gradient. The intercept form's starting points come from EM
  (Hamilton 1990; Krolzig 1997): from the builder's start, a k-means
  grouping of the least-squares residuals and four random persistent
  groupings, a short EM from each and a longer one from the best two.
  Its M-step is closed-form: generalised least squares of the
  coefficients with the smoothed probabilities as weights given the
  covariances (exact where coefficients are common to the regimes), then
  the weighted covariances, then the transition matrix from the expected
  moves, so that every step raises the likelihood. The mean form starts
  from the intercept form's points mapped to means,
  \eqn{\mu_j = (I - \sum_l A_{l,j})^{-1} \nu_j}{mu[j] = (I - sum_l A_l[j])^-1 nu[j]}.
  With \code{k = 1} the start is the VAR's least squares, the maximum.
  Regimes are ordered by the first variable's intercept (mean) where it
  switches, else by its variance.

  \strong{Forecasts}: the VAR in companion form, regime by regime of the
  model; the moments ahead of \eqn{(y_t', \dots, y_{t-q+1}')'}{(y[t]', ..., y[t-q+1]')'}
  given the regime follow the filter's prediction step, which is exact
  here, since the regime ahead depends on the past through the regime
  before it only. \code{mean} and \code{var} are the mixture's mean and
  covariance over the regimes, \code{se} the standard deviations; the
  intervals (\code{quantile}, \code{print} and \code{plot} of the
  forecast) are the quantiles of the mixture of the regimes' normals with
  those moments (exact one step ahead, an approximation beyond).

  \strong{Simulation}: paths of the VAR itself (each \eqn{y_t}{y[t]} from
  the simulated lags), from the first \code{order} observations, with the
  fit's regressors and covariates; the regimes of the lags start from the
  likelihood's start.
}
\value{
  \code{ms_var} returns a setup of class
  \code{c("ms_setup_var", "ms_setup")} (see \code{\link{ms_setup}}), with
  also \code{form} (\code{"intercept"} or \code{"mean"}), \code{order},
  \code{variables}, \code{regimes} and \code{data}; its fit has class
  \code{c("ms_var_fit", "ms_fit")}, with every method of an
  \code{ms_fit} (\code{ms_filter}, \code{ms_smooth}, \code{plot},
  \code{as.data.frame}, \dots).

  \code{summary} gives, per regime, \code{parts[[regime]]}: \code{level}
  (intercepts or means), \code{A} (the matrix \eqn{(A_1, \dots, A_q)}{(A_1, ..., A_q)},
  equations in rows), \code{beta}, each a list of \code{estimate} and
  \code{se}; \code{Sigma} (estimate and se) and \code{correlation}; and
  \code{tidy}, a row per coefficient, covariance and transition
  probability. \code{tidy()} (of the generics package) gives that table:
  \code{component}, \code{regime} (the origin for a transition
  probability), \code{equation}, \code{term}, \code{estimate},
  \code{std.error}, \code{statistic}, \code{p.value} (and
  \code{conf.low}, \code{conf.high} with \code{conf.int = TRUE}).

  \code{predict} returns a forecast of class \code{"ms_forecast"}, as
  \code{\link[=predict.ms_filter]{predict}} of any fit does (with its
  \code{print}, \code{plot}, \code{quantile}, \code{density} and
  \code{as.data.frame} methods): \code{mean}, \code{se}
  (\code{n.ahead} \eqn{\times}{x} \eqn{ny}), \code{var}
  (\code{n.ahead} \eqn{\times ny \times ny}{x ny x ny}), \code{prob} (the
  regimes' probabilities), \code{mean_regime} and \code{var_regime}
  (moments given the regime), time series after the fit's last time point
  when \code{Y} is one.

  \code{simulate} returns a data frame with columns
  \code{sim_<i>_<variable>} over the fit's time points and the simulated
  regimes in attribute \code{"regime"}.
}
\references{
  Hamilton, J. D. (1990). Analysis of time series subject to changes in
  regime. \emph{Journal of Econometrics}, 45, 39--70.

  Krolzig, H.-M. (1997). \emph{Markov-Switching Vector Autoregressions:
  Modelling, Statistical Inference, and Application to Business Cycle
  Analysis}. Springer.
}
\seealso{\code{\link{ms_irf}}, \code{\link{ms_fit}}, \code{\link{ms_ar}},
  \code{\link{ms_regression}}}
\examples{
## weekly returns of four European stock indices: calm and turbulent
## regimes with their own covariances (MSIH(2)-VAR(1))
week <- aggregate(EuStockMarkets, nfrequency = 52, FUN = function(p) p[length(p)])
r <- 100 * diff(log(week))
fit <- ms_fit(ms_var(r, order = 1, k = 2, switching = c("intercept", "covariance"),
                     names = c("turbulent", "calm")))
fit
s <- summary(fit)
s$parts$calm$correlation
head(ms_smooth(fit)$smoothed)
fc <- predict(fit, n.ahead = 4)
fc
quantile(fc, c(0.05, 0.95), series = "DAX")
}
\keyword{models}
\keyword{ts}
\keyword{multivariate}
