\name{ms_filter}
\alias{ms_filter}
\alias{ms_filter.default}
\title{Filter a Markov-Switching State-Space Model}
\description{
  Runs the Kim filter of a Markov-switching state-space model over a
  (multivariate) time series: for every time point and every pair of
  regimes (previous, current) a Kalman prediction and update, the
  log-likelihood, the predicted and filtered regime probabilities and the
  collapse to one state estimate per regime.
}
\usage{
ms_filter(model, \dots)

\method{ms_filter}{default}(model, y, x = NULL, init = NULL, scaled = TRUE,
          trace = 0, burn = 0, keep = NULL, \dots)
}
\arguments{
  \item{model}{an \code{\link{ms_model}}.}
  \item{y}{the observations: a numeric vector (one series), an
    \eqn{nt \times ny}{nt x ny} matrix or data frame with time in rows, or a
    \code{ts}/\code{mts}. \code{NA} (or \code{NaN}) marks a missing value;
    a time point with any missing value is treated as missing as a whole
    (no density is evaluated there and the regime probabilities are
    propagated by the chain alone). Infinite values are an error.}
  \item{x}{the inputs: \code{NULL} for a model without \code{B}
    (\eqn{nx = 0}), else a vector (one input) or an
    \eqn{nt \times nx}{nt x nx} matrix; finite values only. For a regime
    intercept use a column of ones. When \code{y} and \code{x} are both
    time series, \code{x} is matched to \code{y} by time: it must have
    the frequency of \code{y} and cover its time points, and is cut to
    them (\code{\link{window}}); otherwise the error names both time
    ranges. Else rows are matched by position.}
  \item{init}{starting values, \code{\link{ms_init}()} or a list with
    elements \code{prob}, \code{state}, \code{cov}. Default: the ergodic
    regime probabilities, state 0 and covariance \eqn{10^6 I} in every
    regime.}
  \item{scaled}{if \code{TRUE} (the default), the log-sum-exp form: the
    pair densities of a time point are combined through their logarithms,
    relative to the largest, so that no density below the range of doubles
    is divided by, and a regime whose probability is exactly 0 is skipped
    in the collapse (its state and covariance are then 0). Every output
    (probabilities, states, covariances, innovations, the log-likelihood)
    comes from this form; where the raw form is finite the two agree to
    about \eqn{10^{-12}}{1e-12} relative. \code{FALSE}: the raw recursion of
    \code{kfilter_timeloop}, bit for bit, with its infinities and
    \code{NaN}s.}
  \item{burn}{the number of first time points that are filtered but not
    summed into the log-likelihood (default 0), as where the start is
    diffuse or arbitrary; \code{nobs}, AIC and BIC count the summed time
    points only.}
  \item{trace}{console trace of the compiled filter: 0 prints nothing;
    \eqn{n > 0} prints the input and traces the first \eqn{n} time points
    step by step; \eqn{n < 0} prints the input and the end reports only.}
  \item{keep}{which outputs of the compiled filter are kept over time:
    \code{NULL} (the default) keeps every one; else a character vector of
    names of the \code{raw} arrays (\code{"v"}, \code{"F"}, \code{"pr"},
    \code{"tpr"}, \code{"utpr"}, \code{"jd"}, \code{"auc"}, \code{"au"},
    \code{"ap"}, \code{"Puc"}, \code{"Pu"}, \code{"Pp"}). \code{pr},
    \code{tpr} and \code{auc}, from which \code{filtered},
    \code{predicted} and the states are formed, are always kept. The
    others are formed one time point at a time and not stored, so that a
    long series needs memory only for what is asked for; what is kept is
    identical to the full filter's. \code{\link{ms_smooth}} needs
    \code{utpr}, \code{Puc}, \code{ap} and \code{Pp}, the \code{predict}
    method \code{Puc}, and \code{fitted}, \code{residuals} and the plot of
    fitted values \code{ap}; they say so when one is missing. Not
    together with a \code{trace}.}
  \item{\dots}{not used by the default method (an error when given). For
    a fit from \code{\link{ms_fit}} the method filters the fitted model
    over the data of the fit.}
}
\details{
  All arguments are checked in R (shapes against the model, numeric and
  finite values, probabilities summing to 1, symmetric covariances); a
  violation raises an error of class \code{"dravon_argument_error"} and
  nothing reaches the compiled code. The model object itself is checked
  too (its dimensions against the length of every array), since it is a
  list that may have been edited. The filter is then run by a compiled
  entry that checks every array against the dimensions once more and runs
  the recursion of \code{kfilter_timeloop} (with \code{scaled = FALSE}
  the same bits as a direct \code{.C} call, which checks nothing: the raw
  routine carries no array lengths, and dimensions larger than its arrays
  make it read and write past them, so use this function, or
  \code{\link{ms_loglik}}, rather than \code{.C("kfilter_timeloop")}). A transition matrix with one
  slice per time point (see \code{\link{ms_model}}) must have as many
  slices as \code{y} has time points.

  \strong{Size.} The result keeps every intermediate of every regime pair
  and time point, which grows as \eqn{nm^2 \cdot nt}{nm^2 * nt}. When the
  outputs would need more than \code{getOption("dravon.filter_max_bytes")}
  bytes (default \eqn{8 \cdot 10^9}{8e9}), or more than R can allocate, the
  call stops with an error giving the size needed; \code{\link{ms_loglik}}
  computes the log-likelihood and the filtered probabilities in memory
  that does not grow with the series.

  \strong{Warnings.} When the log-likelihood, a regime probability or a
  collapsed estimate is not finite, a warning names the first time point
  where it became so and the cause (an innovation covariance that is not
  positive definite, a likelihood of 0 or below the smallest normal double,
  a regime of probability exactly 0, from the start or by underflow). A
  series with every time point missing is warned about too (its
  log-likelihood is 0). For a model with a base map the regimes are named
  by their base regime, with the composite where the base regime has
  several, as in \dQuote{regime recession (composite
  recession/expansion)}.

  \strong{Conventions.} Time points are numbered \eqn{t = 1, \dots, nt}.
  Regime pairs are \eqn{(i, j)} with \eqn{i} the regime at \eqn{t-1}
  (\dQuote{from}) and \eqn{j} the regime at \eqn{t} (\dQuote{to}); the pair
  is predicted from regime \eqn{i}'s filtered estimate with regime \eqn{j}'s
  model, and its prior probability is
  \code{p[j, i] * P(S[t-1] = i | y[1..t-1])}. The arrays with one slice per
  time point plus the start (\code{pr}, \code{auc}, \code{Puc}) have
  \eqn{nt + 1} slices: slice 1 holds the starting values, slice
  \eqn{t + 1} the filtered values after time point \eqn{t}.

  The log-likelihood is the sum over the complete time points of
  \eqn{\log f(y_t \mid y_1, \dots, y_{t-1})}{log f(y[t] | y[1..t-1])}, the
  density being the mixture over all regime pairs.
}
\value{
  An object of class \code{"ms_filter"}, a list with
  \item{loglik}{the log-likelihood, summed over the time points after the
    burn-in.}
  \item{nobs}{the number of complete (non-missing) time points it sums.}
  \item{burn}{the time points filtered but not summed.}
  \item{contributions}{each time point's term of the log-likelihood, the
    log of the density of its observation given the earlier ones (0 where
    it is missing), the burn-in's included: \code{loglik} is the sum of
    those after the burn-in.}
  \item{filtered}{\eqn{nt \times nm}{nt x nm}: filtered regime
    probabilities \eqn{P(S_t = j \mid y_1, \dots, y_t)}{P(S[t] = j | y[1..t])},
    columns named by regime.}
  \item{predicted}{\eqn{nt \times nm}{nt x nm}: predicted regime
    probabilities \eqn{P(S_t = j \mid y_1, \dots, y_{t-1})}{P(S[t] = j | y[1..t-1])}.}
  \item{state}{\eqn{nt \times ne}{nt x ne}: the filtered state mixed over
    the regimes, \eqn{\sum_j P(S_t = j \mid y_{1..t})\, a_{t \mid t}^{(j)}}{sum_j filtered[t, j] * state_regime[t, , j]}.}
  \item{state_regime}{\eqn{nt \times ne \times nm}{nt x ne x nm}: the
    filtered (collapsed) state of each regime,
    \eqn{E(a_t \mid S_t = j, y_1, \dots, y_t)}{E(a[t] | S[t] = j, y[1..t])}.}
  \item{missing}{logical, length \eqn{nt}: which time points are missing.}
  \item{raw}{the output arrays of the compiled filter (those kept, see
    \code{keep}), with their dimensions and named dimnames (\code{series}, \code{state},
    \code{regime}, \code{from}, \code{to}, \code{time}, \code{slice}):
    \describe{
      \item{\code{v}}{\eqn{ny \times nm \times nm \times nt}{ny x nm x nm x nt}
        \code{[, from, to, t]}: innovations; \code{NA} at missing time points.}
      \item{\code{F}}{\eqn{ny \times ny \times nm \times nm \times nt}{ny x ny x nm x nm x nt}:
        innovation covariances.}
      \item{\code{pr}}{\eqn{nm \times (nt+1)}{nm x (nt+1)} \code{[regime, slice]}:
        starting and filtered regime probabilities.}
      \item{\code{tpr}}{\eqn{nm \times nm \times nt}{nm x nm x nt}
        \code{[to, from, t]}: prior pair probabilities.}
      \item{\code{utpr}}{\eqn{nm \times nm \times nt}{nm x nm x nt}
        \code{[from, to, t]}: posterior pair probabilities
        \eqn{P(S_{t-1} = i, S_t = j \mid y_{1..t})}{P(S[t-1] = i, S[t] = j | y[1..t])}.}
      \item{\code{jd}}{\eqn{nm \times nm \times nt}{nm x nm x nt}
        \code{[to, from, t]}: joint densities of pair and observation;
        \code{NA} at missing time points. With \code{scaled = TRUE} they
        are relative to the largest of their time point (the shares
        \code{jd / sum(jd)} are those of the exact densities).}
      \item{\code{auc}}{\eqn{ne \times nm \times (nt+1)}{ne x nm x (nt+1)}
        \code{[, regime, slice]}: starting and filtered state per regime.}
      \item{\code{Puc}}{\eqn{ne \times ne \times nm \times (nt+1)}{ne x ne x nm x (nt+1)}:
        starting and filtered state covariance per regime.}
      \item{\code{ap}, \code{au}}{\eqn{ne \times nm \times nm \times nt}{ne x nm x nm x nt}
        \code{[, from, to, t]}: predicted and updated state of each pair.}
      \item{\code{Pp}, \code{Pu}}{\eqn{ne \times ne \times nm \times nm \times nt}{ne x ne x nm x nm x nt}:
        predicted and updated state covariance of each pair.}
    }
    Note the index order: \code{tpr} and \code{jd} put the current regime
    first, \code{utpr} and the pair arrays the previous one.}
  \item{y}{the observations as an \eqn{nt \times ny}{nt x ny} matrix
    (\code{NaN} turned into \code{NA}).}
  \item{x}{the inputs as an \eqn{nt \times nx}{nt x nx} matrix, or
    \code{NULL}.}
  \item{tsp}{the \code{tsp} of \code{y} when it was a time series, else
    \code{NULL}. \code{y}, \code{x}, \code{filtered}, \code{predicted} and
    \code{state} are then time series with these time stamps.}
  \item{init}{the starting values used: \code{prob} (length \eqn{nm}),
    \code{state} (\eqn{ne \times nm}{ne x nm}), \code{cov}
    (\eqn{ne \times ne \times nm}{ne x ne x nm}).}
  \item{model}{the \code{ms_model}.}
  \item{call}{the matched call.}
  \item{regimes}{the names of the regimes of \code{filtered},
    \code{predicted} and \code{state_regime}.}
  \item{composite}{for a model with a base map (its field \code{base}, as
    every \code{\link{ms_ar}} model; see \sQuote{Composite regimes} in
    \code{\link{ms_model}}): \code{regimes}, \code{filtered},
    \code{predicted} and \code{state_regime} in the model's own
    (composite) regimes, while the elements above are in the
    \eqn{k} base regimes (columns summed over the composites of each,
    states mixed within it). \code{NULL} for other models. The \code{raw}
    arrays are always those of the model's own regimes.}
}
\section{Numerical breakdown}{
  The filter tests none of its values, so where its arithmetic breaks down
  the log-likelihood becomes \code{-Inf} or \code{NaN}. \code{ms_filter}
  then warns, naming the first time point of the first cause: an innovation
  covariance of a regime pair that is not positive definite, every pair's
  density underflowing to 0 (an observation far in the tails), or a regime
  whose filtered probability is exactly 0 (its collapsed estimate is then
  0/0). \code{\link{ms_loglik}(scaled = TRUE)} stays finite where underflow
  alone is the cause.

  With \code{scaled = TRUE}, observations on a scale near the smallest (or
  largest) double, whose innovation variances have an inverse that
  overflows (a variance of 1e-310, a series with standard deviation
  1e-155), would give \code{-Inf}; there the filter runs again with each
  series in units of a power of 2 that bring its variance near 1, which
  rounds nothing, and reports the log-likelihood and the innovations
  \code{v} and \code{F} in the user's units (the likelihood moved by the
  log of the units, the probabilities and states unchanged). A warning
  remains only where that does not help either.
}
\seealso{
  \code{\link{ms_model}}, \code{\link{ms_init}},
  \code{\link{summary.ms_filter}} and the other methods,
  \code{\link{plot.ms_filter}}, \code{\link{ms_simulate}}
}
\examples{
## Two-regime switching mean of the federal funds rate (Hamilton 1989
## style), at the parameters of Stata's mswitch manual.
p <- matrix(c(0.9820939, 1 - 0.9820939,     # from "low"
              0.0503587, 1 - 0.0503587),    # from "high"
            2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2,
                  names = c("low", "high"))
fit <- ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
fit
logLik(fit)                  # -508.63592
head(fit$filtered)
summary(fit)

## A local level whose noise switches, with a gap in the data.
P <- matrix(c(0.95, 0.05, 0.10, 0.90), 2)
m <- ms_model(p = P, H = 1, K = 0.05, W = 1, R = list(0.1, 2),
              names = c("quiet", "noisy"))
sim <- ms_simulate(m, 150, seed = 1)
y <- sim$y
y[40:45] <- NA
f <- ms_filter(m, y)
nobs(f)
mean((f$filtered[, "noisy"] > 0.5) == (sim$regime == "noisy"))
}
\keyword{ts}
\keyword{models}
