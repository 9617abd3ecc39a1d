\name{ms_fit}
\alias{ms_fit}
\alias{print.ms_fit}
\alias{summary.ms_fit}
\alias{print.summary.ms_fit}
\alias{coef.ms_fit}
\alias{vcov.ms_fit}
\alias{logLik.ms_fit}
\alias{nobs.ms_fit}
\alias{ms_filter.ms_fit}
\alias{ms_smooth.ms_fit}
\alias{predict.ms_fit}
\alias{fitted.ms_fit}
\alias{residuals.ms_fit}
\alias{plot.ms_fit}
\alias{confint.ms_fit}
\alias{as.data.frame.ms_fit}
\alias{simulate.ms_fit}
\alias{tidy.ms_fit}
\alias{glance.ms_fit}
\alias{augment.ms_fit}
\title{Maximum-Likelihood Fit of a Markov-Switching State-Space Model}
\description{
  Maximises the log-likelihood of a model built from a parameter vector
  (\code{build(theta)} returns an \code{\link{ms_model}}, the pattern of
  the \pkg{dlm} package) with \code{\link[stats]{optim}}, then computes the
  Hessian at the optimum (\code{\link[stats]{optimHess}}) for standard
  errors. Several starting points, and fits on a cluster of local cores or
  other machines, are one argument away.
}
\usage{
ms_fit(setup, build, start, x = NULL, init = NULL, natural = NULL, ...,
       control = NULL, burn = NULL)

\method{print}{ms_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{ms_fit}(object, transformed = FALSE, level = 0.95, ...)
\method{confint}{ms_fit}(object, parm, level = 0.95, natural = TRUE,
        logit = FALSE, ...)
\method{coef}{ms_fit}(object, natural = FALSE, ...)
\method{vcov}{ms_fit}(object, natural = FALSE, ...)
\method{logLik}{ms_fit}(object, ...)
\method{nobs}{ms_fit}(object, ...)
\method{ms_filter}{ms_fit}(model, scaled = TRUE, trace = 0, keep = NULL, ...)
\method{ms_smooth}{ms_fit}(object, scaled = TRUE, method = NULL, ...)
\method{predict}{ms_fit}(object, n.ahead = 1, newx = NULL, scaled = TRUE,
        composite = FALSE, newtvtp = NULL, newarrays = NULL, ...)
\method{fitted}{ms_fit}(object, ...)
\method{residuals}{ms_fit}(object, ...)
\method{plot}{ms_fit}(x, ...)
\method{as.data.frame}{ms_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{simulate}{ms_fit}(object, nsim = 1, seed = NULL, composite = FALSE, ...)
\method{tidy}{ms_fit}(x, conf.int = FALSE, conf.level = 0.95, natural = TRUE, ...)
\method{glance}{ms_fit}(x, ...)
\method{augment}{ms_fit}(x, ...)
}
\arguments{
  \item{setup}{a model setup from \code{\link{ms_setup}},
    \code{\link{ms_regression}} or \code{\link{ms_ar}}, which supplies
    \code{y}, \code{x}, \code{init}, \code{build}, \code{start} and
    \code{natural} (any of them can still be given to override it); or the
    observations \code{y}, as for \code{\link{ms_filter}}, when
    \code{ms_fit(y, build, start, ...)} stands for
    \code{ms_fit(ms_setup(y, build, start, ...))}.}
  \item{build}{a function of the parameter vector \code{theta} (and of the
    arguments in \code{...}) returning an \code{\link{ms_model}}, or a list
    with elements \code{model} and \code{init} when the starting values of
    the filter depend on the parameters.}
  \item{start}{the starting parameter vector; its names name the
    parameters (else \code{theta1}, \code{theta2}, \dots).}
  \item{x, init}{the inputs and the starting values of the filter, as for
    \code{\link{ms_filter}}. \code{init} must not be given when
    \code{build} returns its own.}
  \item{natural}{for \code{ms_fit}, a function of \code{theta} returning
    the parameters to report (probabilities, standard deviations, \dots),
    with standard errors by the delta method; supplied by the model
    setups. For \code{confint}, \code{tidy}, \code{coef} and
    \code{vcov}: the reported parameters (\code{TRUE}) or \code{theta}
    (\code{FALSE}).}
  \item{...}{for \code{ms_fit}, options of the search by name (any
    argument of \code{\link{ms_control}}: \code{starts = 3},
    \code{hessian = FALSE}, \dots), which override those of
    \code{control}; without a setup the others are further arguments of
    \code{build}; a name that is neither is an error naming it. For
    \code{plot}, passed on to the plot of the filtered fit; the other
    methods take no further arguments (an unknown one is an error).}
  \item{transformed}{also show the optimised parameters \code{theta}
    (\code{eta}, log variances) with z values.}
  \item{level, conf.level}{the confidence level of the intervals.}
  \item{parm}{names or positions of the parameters (default: all).}
  \item{logit}{for \code{confint}: if \code{TRUE}, the intervals of
    transition probabilities are those of their logit, mapped back.}
  \item{scaled, method, composite}{as for \code{\link{ms_filter}},
    \code{\link{ms_smooth}} and the \code{predict} method of a filter;
    for \code{simulate}, \code{composite} as for
    \code{\link{ms_simulate}}.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{nsim, seed}{the number of series to simulate, and a seed for
    \code{\link{set.seed}} (the caller's random state is restored).}
  \item{conf.int}{add the columns \code{conf.low} and \code{conf.high}.}
  \item{burn}{the number of first time points that are filtered but not
    summed into the log-likelihood the fit maximises; \code{NULL} keeps
    the setup's (0 unless the setup was made with one). \code{nobs}, AIC
    and BIC count the summed time points only.}
  \item{control}{the options of the search: \code{\link{ms_control}()}
    (the default when \code{NULL}), or a list of \code{optim} controls
    (\code{ms_control(optim = control)}).}
  \item{object, model}{an \code{ms_fit} (so is \code{x} of \code{print}, \code{plot}, \code{as.data.frame} and the broom-style
    methods of a fit).}
  \item{digits}{significant digits to print.}
  \item{trace}{the console trace of the filter, as for
    \code{\link{ms_filter}}.}
  \item{keep}{the filter's outputs kept over time, as for
    \code{\link{ms_filter}}.}
  \item{n.ahead, newx}{forecast horizon and future inputs, as for the
    \code{predict} method of \code{ms_filter}, completed by the setup's
    \code{\link{forecast_inputs}} method: for fits of
    \code{ms_regression} and \code{ms_ar} the intercept column is added,
    so \code{newx} holds only the other regressors (matched by column
    name when it has names; an error names the missing ones), and an
    intercept-only model (every \code{ms_ar} fit) takes no \code{newx}
    (an error when given). A \code{ts} \code{newx} is matched by time to
    the time points after the series. The result is an
    \code{\link{ms_forecast}}.}
  \item{newarrays}{for a model whose system arrays change over time,
    their values at the time points ahead, as for
    \code{\link{predict.ms_filter}}.}
  \item{newtvtp}{for a fit with time-varying transition probabilities
    (\code{tvtp} of \code{\link{ms_regression}} or \code{\link{ms_ar}}),
    the covariates of the time points ahead: \code{n.ahead} rows with the
    columns of \code{tvtp} (matched by name when every column has one,
    and by time when a \code{ts}); an error without them. \code{NULL}
    otherwise.}
}
\details{
  \strong{Robust objective.} At a parameter value where \code{build} fails
  (for example because \code{ms_model} rejects a matrix) or the
  log-likelihood is \code{-Inf} or \code{NaN} (a transition probability of
  exactly 0, an underflow, a covariance that is not positive definite),
  the objective returns \code{penalty} instead of stopping the optimiser,
  which then backs off. The fit counts these evaluations
  (\code{penalties}) and keeps the last error message. Conditions that are
  not the model's end the fit with their own error: an interrupt, a limit
  of \code{\link{setTimeLimit}}, memory or stack exhausted. Only the starting
  point must give a finite log-likelihood; otherwise \code{ms_fit} stops
  with an error of class \code{"dravon_fit_error"}.

  \strong{Starting points.} Unless \code{start} is given, the setup first
  finds its own (see \code{screen} in \code{\link{ms_control}}): for
  \code{\link{ms_regression}} EM iterations, and for models with switching
  slopes or variances or three or more regimes a screen of several
  data-driven starts, reproducible from \code{seed}.

  \strong{The gradient.} By default the optimiser (\code{"BFGS"},
  \code{"CG"}, \code{"L-BFGS-B"}) gets the exact gradient with respect to
  \code{theta}: the gradient of \code{\link{ms_loglik}} with respect to the
  model's arrays and starting values, carried to \code{theta} by the
  setup's \code{\link{model_jacobian}} (exact for \code{ms_regression} and
  \code{ms_ar}, else central differences over \code{build}, which run no
  filter). When the filter starts from the ergodic distribution of
  \code{p}, the derivative of that distribution enters too. \code{"BFGS"}
  and \code{"CG"} evaluate the likelihood alone at the trial points of a
  line search and its gradient where they accept one; \code{"L-BFGS-B"}
  gets both from one pass at every point. Where the objective is the
  penalty the gradient is zero; where the likelihood is finite but its
  exact gradient is not (differences over \code{build} that fail, a
  regime probability of exactly 0 with \code{scaled = FALSE}), the
  gradient there is taken by central differences. The Hessian is
  formed from central differences of the exact gradient (steps
  \code{ndeps}), symmetrised. \code{gradient = FALSE} (an option of
  \code{\link{ms_control}}) keeps the numerical path, in which each gradient
  costs \code{2 * length(theta)} likelihood evaluations.

  \strong{Standard errors} are the square roots of the diagonal of the
  inverse Hessian of minus the log-likelihood in \code{theta}. When the
  Hessian is not positive definite, or its evaluation met invalid
  parameter values, they are \code{NA} with a warning naming the
  parameters along which it is not. The Hessian is taken by central
  differences of the exact gradient with steps of 1e-3 times each
  parameter where it is smaller than 1 in size (1e-3 otherwise), unless
  \code{ndeps} or \code{parscale} are given. An estimate on a bound of
  \code{"L-BFGS-B"} has no standard error; those of the other estimates
  are the inverse of their part of the Hessian, with it held on its bound.

  \strong{Refused.} A series without a complete observation, a
  \code{build} whose transition matrix \code{p} has columns that do not
  sum to 1 (within 1e-8; the message gives the sums in full), a
  \code{natural} function that fails at \code{start}, duplicated names
  in \code{start}, and \code{optim} controls that \code{optim} would
  reject or misread (see \code{\link{ms_control}}) are errors before the
  search.

  \strong{Status.} Besides the optimiser's code the fit warns, naming the
  parameters, when a transition probability ends within 1e-6 of 0 or 1,
  when the Hessian gives no standard errors, when estimates end on a
  bound of the search, when the starts disagree on the maximum (see
  \code{tol} in \code{\link{ms_control}}; starts that never left the
  penalty have an \code{NA} log-likelihood in \code{starts} and take no
  part), and when the likelihood is unbounded: an observation variance
  \code{R[i, i]} of a regime without state noise that collapsed below
  1e-10 of the series' variance (from above it at the start) fits some
  points exactly, and the likelihood grows without bound there; such a fit
  prints as \code{NOT a maximum} and \code{glance} reports it as not
  converged. These notes are kept in \code{status} and shown by
  \code{print} and \code{summary}.

  \strong{Names.} The parameters of \code{ms_regression} and
  \code{ms_ar} are named by the regimes (their \code{names}, else
  1, 2, \dots): \code{p[low->high]} is the probability of the move from
  regime \code{low} to \code{high}, \code{eta[low->high]} its
  log-odds against staying, \code{(Intercept)[low]}, \code{sigma[high]},
  \code{log_sigma2[high]}.

  The methods \code{ms_filter}, \code{ms_smooth}, \code{predict},
  \code{fitted}, \code{residuals} and \code{plot} work on the model at the
  estimates, filtered over the data of the fit; \code{fitted} and
  \code{residuals} carry the series' name, and the filter keeps the
  user's call. \code{logLik} has \code{df} the number of parameters and
  \code{nobs} the number of complete observations, so \code{AIC} and
  \code{BIC} work.

  \code{summary} leads with the reported parameters (probabilities,
  means, coefficients, standard deviations) with standard errors by the
  delta method and normal confidence intervals, those of transition
  probabilities formed on the logit scale and mapped back (so that they
  stay within [0, 1]); the optimised parameters only with
  \code{transformed = TRUE}. \code{confint} gives the normal intervals,
  on the reported scale unless \code{natural = FALSE}; with
  \code{logit = TRUE} those of the probabilities are the summary's. A fit
  with fewer than three observations per parameter warns that its
  estimates and standard errors are unreliable; starts at which the
  likelihood could never be computed are counted as such in the print
  (column \code{ran} of \code{starts}) and left out of the comparison of
  starts.

  \code{as.data.frame} gives a row per time point: \code{time}, the
  series, \code{fitted} (the one-step prediction), \code{residual}, and
  the smoothed and filtered regime probabilities (\code{smoothed_<regime>},
  \code{filtered_<regime>}), and with time-varying transition
  probabilities those of every time point (\code{p_<from>_to_<to>}) and
  the expected durations (\code{duration_<regime>}; see
  \code{\link{ms_tvtp}}). \code{simulate} (the \pkg{stats} generic)
  draws \code{nsim} series of the fit's length from the fitted model with
  its inputs and starting values (for \code{ms_ar}, the first
  \code{order} observations): a data frame with columns \code{sim_1},
  \dots, the simulated regimes in attribute \code{"regime"} (the base
  regimes of a model with composite ones, as \code{ms_ar}'s, unless
  \code{composite = TRUE}) and the random state in \code{"seed"}, as
  \code{\link[stats]{simulate}}.

  \code{tidy}, \code{glance} and \code{augment} are methods of the
  generics of the \pkg{generics} package (re-exported by \pkg{broom}),
  available once it is loaded: \code{tidy} a data frame of \code{term},
  \code{estimate}, \code{std.error}, \code{statistic}, \code{p.value}
  (and \code{conf.low}, \code{conf.high}), for the reported parameters of
  a fit of \code{\link{ms_ucm}}, \code{\link{ms_tvp}} or
  \code{\link{ms_dfm}} also \code{component} (the part of the model:
  \code{"transition"}, \code{"trend"}, \code{"cycle"},
  \code{"irregular"}; \code{"observation"}, \code{"coefficients"};
  \code{"factor"}, \code{"loading"}, \code{"error"}) and \code{regime}
  (\code{NA} for a parameter shared by the regimes; for a transition
  probability, the regime it leaves); \code{glance} one row of
  \code{logLik}, \code{AIC}, \code{BIC}, \code{df}, \code{nobs},
  \code{converged}, \code{starts} and \code{warnings} (the number of
  status notes); \code{augment} the data frame of \code{as.data.frame}
  with \code{.fitted}, \code{.resid} and the probabilities as
  \code{.smoothed_<regime>}, \code{.filtered_<regime>}.
}
\value{
  An object of class \code{"ms_fit"}, a list with
  \item{coefficients, se, vcov, hessian}{the estimates of \code{theta},
    their standard errors and covariance, and the Hessian of minus the
    log-likelihood.}
  \item{loglik}{the maximised log-likelihood.}
  \item{convergence, message, counts}{from \code{optim} for the best
    start.}
  \item{evaluations, gradients, penalties}{the number of evaluations of the
    likelihood alone and of the likelihood with its gradient in all (every
    start and the Hessian; \code{gradients} is 0 with
    \code{gradient = FALSE}), and how many gave the penalty;
    \code{last_error} the last error message of \code{build}, if any.}
  \item{natural}{with a \code{natural} function: a list with the reported
    parameters (\code{estimate}), their standard errors (\code{se}) and
    covariance (\code{vcov}).}
  \item{starts, start_values, end_values, best, seed}{a data frame with
    the log-likelihood at and after every starting point, its convergence
    code, evaluations and penalties; the starting points and where the
    optimiser ended from each (one per row); which was best; the seed
    used.}
  \item{status}{the notes of the warnings (empty when there are none).}
  \item{model, init}{the fitted \code{ms_model} and the starting values of
    its filter.}
  \item{y, x, nobs}{the data of the fit and the number of complete
    observations.}
  \item{build, dots, setup, method, scaled, call}{what was fitted, and how.}
  \code{summary} gives a coefficient table (estimates, standard errors, z
  values and p values) and the reported parameters, and for time-varying
  transition probabilities the range of the expected durations
  (\code{durations}; per time point from \code{as.data.frame}, see
  \code{\link{ms_tvtp}}); \code{coef} and
  \code{vcov} give the estimates of \code{theta}, or with
  \code{natural = TRUE} the reported parameters.
}
\seealso{
  \code{\link{ms_regression}}, \code{\link{ms_ar}} (ready-made models),
  \code{\link{ms_setup}} (the setup and its methods), \code{\link{ms_control}}
  (the options of the search), \code{\link{ms_fit_many}} (many series), \code{\link{ms_loglik}},
  \code{\link{ms_filter}}
}
\examples{
## The federal funds rate with a switching mean (Hamilton 1989 style)
fit <- ms_fit(ms_regression(fedfunds, k = 2))
fit
summary(fit)
coef(fit, natural = TRUE)
confint(fit)
AIC(fit)
head(as.data.frame(fit))
sims <- simulate(fit, nsim = 2, seed = 1)
head(ms_filter(fit)$filtered)

## The same model through a build function of one's own: logistic
## transition probabilities, a log variance.
build <- function(theta) {
  p11 <- plogis(theta[["a"]]); p22 <- plogis(theta[["b"]])
  ms_model(p = matrix(c(p11, 1 - p11, 1 - p22, p22), 2),
           B = list(theta[["mu1"]], theta[["mu2"]]), R = exp(theta[["lv"]]))
}
own <- ms_fit(fedfunds, build, c(a = 2, b = 2, mu1 = 3, mu2 = 8, lv = 1),
              x = rep(1, length(fedfunds)))
rbind(coef(own), se = sqrt(diag(vcov(own))))

## Several starting points, reproducibly
best <- ms_fit(ms_regression(fedfunds, k = 2), starts = 3, seed = 1)
best$starts
}
\keyword{models}
\keyword{ts}
\keyword{optimize}
