\name{ms_smooth}
\alias{ms_smooth}
\alias{ms_smooth.ms_filter}
\alias{ms_smooth.default}
\alias{print.ms_smooth}
\alias{plot.ms_smooth}
\alias{as.data.frame.ms_smooth}
\title{Kim's Smoother for a Markov-Switching State-Space Model}
\description{
  Regime probabilities and states given all the data: Kim's smoother
  (Kim 1994; Kim and Nelson 1999, ch. 5), a backward recursion over the
  output of \code{\link{ms_filter}}. With one regime it is the
  Rauch-Tung-Striebel (fixed-interval Kalman) smoother.
}
\usage{
ms_smooth(object, \dots)

\method{ms_smooth}{ms_filter}(object, scaled = TRUE, method = NULL,
          burn = NULL, \dots)

\method{print}{ms_smooth}(x, digits = max(3L, getOption("digits") - 3L),
      composite = FALSE, \dots)

\method{plot}{ms_smooth}(x, regimes = NULL, filtered = TRUE, col = NULL,
     main = NULL, xlab = "Time", ylab = NULL, composite = FALSE,
     panel = NULL, \dots)

\method{as.data.frame}{ms_smooth}(x, row.names = NULL, optional = FALSE,
              composite = FALSE, \dots)
}
\arguments{
  \item{object}{an \code{\link{ms_filter}} result.}
  \item{scaled}{the form of the filter that the smoother runs on, as for
    \code{\link{ms_filter}}; a filter result of the other form is run
    again in this one. With \code{TRUE} (the default) a regime of
    probability exactly 0 carries no weight instead of giving \code{NaN}.}
  \item{burn}{the time points of the filter's burn-in (not summed into
    its log-likelihood); \code{NULL} keeps the filter's. The smoothed
    values do not depend on it.}
  \item{method}{the backward step of the regime probabilities:
    \code{"kim"} (Kim's step, below) or \code{"pair"} (the exact step of
    models whose densities depend on the regime pair, below). The default
    \code{NULL} takes the model's choice: \code{"pair"} when the model's
    field \code{pair_dependent} is \code{TRUE} (every
    \code{\link{ms_ar}} model), \code{"kim"} otherwise.}
  \item{x}{an \code{ms_smooth} result.}
  \item{digits}{significant digits to print.}
  \item{regimes}{the regimes to plot, by name or number; default all.}
  \item{filtered}{if \code{TRUE}, draw the filtered probabilities (dotted)
    beside the smoothed ones.}
  \item{col}{colours of the regimes, recycled.}
  \item{main}{an overall title.}
  \item{xlab}{label of the time axis.}
  \item{ylab}{label of the top panel; default the name of the series.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{composite}{for a model in composite regimes (as
    \code{\link{ms_ar}}): \code{FALSE} (the default) shows the base
    regimes, \code{TRUE} the composites.}
  \item{panel}{for \code{plot}: \code{NULL}, or a function called in each
    panel after it is drawn, in its coordinates, with the panel's name
    (\code{"y"}, or the regime's), as for \code{\link{plot.ms_filter}}.}
  \item{\dots}{not used by \code{ms_smooth} (an error when given); for \code{plot}, further
    graphical parameters for the top panel (\code{\link{matplot}}).}
}
\details{
  The recursion runs backwards from the last time point, where the smoothed
  values are the filtered ones, to the start, using only what the filter
  stored. With \eqn{f_t(j) = P(S_t = j \mid y_{1..t})}{f[t](j) = P(S[t] = j | y[1..t])}
  and \eqn{p[k, j]} the probability of a move from \eqn{j} to \eqn{k}:
  \deqn{P(S_t = j, S_{t+1} = k \mid y_{1..T}) =
    \frac{P(S_{t+1} = k \mid y_{1..T})\, p[k, j]\, f_t(j)}{P(S_{t+1} = k \mid y_{1..t})}}{
    P(S[t] = j, S[t+1] = k | all) = P(S[t+1] = k | all) p[k, j] f[t](j) / P(S[t+1] = k | y[1..t])}
  and \eqn{P(S_t = j \mid y_{1..T})}{P(S[t] = j | all)} is its sum over
  \eqn{k}. For the states, each pair (\eqn{j} at \eqn{t}, \eqn{k} at
  \eqn{t+1}) is smoothed from regime \eqn{j}'s filtered estimate
  \eqn{a_{t|t}^j, P_{t|t}^j}{a[t|t]^j, P[t|t]^j} and the pair's prediction
  \eqn{a_{t+1|t}^{(j,k)}, P_{t+1|t}^{(j,k)}}{a[t+1|t]^(j,k), P[t+1|t]^(j,k)}
  (made with regime \eqn{k}'s \eqn{H_k}):
  \deqn{\tilde P = P_{t|t}^j H_k' (P_{t+1|t}^{(j,k)})^{+},}{Pt = P[t|t]^j H_k' (P[t+1|t]^(j,k))^+,}
  \deqn{a_{t|T}^{(j,k)} = a_{t|t}^j + \tilde P (a_{t+1|T}^k - a_{t+1|t}^{(j,k)}),}{a[t|T]^(j,k) = a[t|t]^j + Pt (a[t+1|T]^k - a[t+1|t]^(j,k)),}
  \deqn{P_{t|T}^{(j,k)} = P_{t|t}^j + \tilde P (P_{t+1|T}^k - P_{t+1|t}^{(j,k)}) \tilde P',}{P[t|T]^(j,k) = P[t|t]^j + Pt (P[t+1|T]^k - P[t+1|t]^(j,k)) Pt',}
  and the pairs are collapsed over \eqn{k} with the weights
  \eqn{P(S_{t+1} = k \mid S_t = j, y_{1..T})}{P(S[t+1] = k | S[t] = j, all)}
  by matching mean and covariance (the covariance includes the spread of
  the pair means), as the filter collapses its pairs. Like the filter's
  collapse, this is Kim's approximation: exact with one regime, and exact
  for the probabilities of a model without a state.

  \strong{Models whose densities depend on the regime pair.} Kim's step
  takes \eqn{P(S_t = j \mid S_{t+1} = k, y_{1..T})}{P(S[t] = j | S[t+1] = k, all)}
  as \eqn{P(S_t = j \mid S_{t+1} = k, y_{1..t})}{P(S[t] = j | S[t+1] = k, y[1..t])},
  which ignores what \eqn{y_{t+1}}{y[t+1]} says about \eqn{S_t}{S[t]}.
  In a switching autoregression written in composite regimes
  (\code{\link{ms_ar}}: the regime of the model is
  \eqn{(S_t, \dots, S_{t-q+1})}{(S[t], ..., S[t-q+1])}) the density of
  \eqn{y_{t+1}}{y[t+1]} depends on the pair of composites, and Kim's step
  is wrong by as much as 0.3 or more in probability. The \code{"pair"}
  step weighs the earlier regime with the filter's posterior pair weights
  instead (\code{raw$utpr}):
  \deqn{P(S_t = j, S_{t+1} = k \mid y_{1..T}) = P(S_{t+1} = k \mid y_{1..T})
    \frac{P(S_t = j, S_{t+1} = k \mid y_{1..t+1})}{P(S_{t+1} = k \mid y_{1..t+1})},}{
    P(S[t] = j, S[t+1] = k | all) = P(S[t+1] = k | all) P(S[t] = j, S[t+1] = k | y[1..t+1]) / P(S[t+1] = k | y[1..t+1]),}
  which is exact whenever the filter is exact and the data after
  \eqn{t+1}{t+1} depend on \eqn{S_t}{S[t]} only through
  \eqn{S_{t+1}}{S[t+1]}, as in \code{ms_ar}. For a model whose densities
  do not depend on the earlier regime (a switching regression) the two
  steps agree up to rounding. A model built otherwise can declare the
  \code{"pair"} step as its default by setting \code{model$pair_dependent
  <- TRUE}. The states are smoothed with the joint probabilities of the
  step used. At a time point without an observation the two steps are the
  same.

  Pairs that the filter gives a prior weight of exactly 0 (a transition of
  probability 0, as most of the composite moves of \code{ms_ar}) are
  skipped; the results are those of the full computation bit for bit.

  \strong{Singular predicted covariances.} \eqn{(\cdot)^{+}}{(.)^+} is the
  Moore-Penrose inverse. The predicted covariance is singular when part of
  the state carries no noise and is known exactly (it is 0 for a pure
  switching regression, whose placeholder state is then smoothed to 0);
  the Moore-Penrose inverse then smooths the uncertain directions and leaves
  the known ones. It is the Cholesky inverse when every pivot exceeds
  \eqn{10^{-12}} times the largest diagonal element, and otherwise the
  inverse over the eigenvalues above \eqn{10^{-12}} times the largest one.

  \strong{Missing observations} need nothing special: at a time point
  without an observation the filter only predicts, and the recursion runs
  over its outputs as everywhere else.

  A regime whose smoothed probability is exactly 0 at a time point keeps
  its filtered state there. The backward recursion is compiled code
  (\code{.Call}); its cost is about that of the filter.
}
\value{
  \code{ms_smooth} returns an object of class \code{"ms_smooth"}, a list
  with
  \item{smoothed}{\eqn{nt \times nm}{nt x nm}: smoothed regime
    probabilities \eqn{P(S_t = j \mid y_{1..T})}{P(S[t] = j | y[1..T])}.}
  \item{filtered}{the filtered probabilities of the filter, for comparison.}
  \item{joint}{\eqn{nm \times nm \times nt}{nm x nm x nt} \code{[from, to, t]}:
    \eqn{P(S_{t-1} = i, S_t = j \mid y_{1..T})}{P(S[t-1] = i, S[t] = j | y[1..T])},
    laid out like the filter's \code{raw$utpr}; at \eqn{t = 1},
    \eqn{S_0}{S[0]} is the regime of the starting values.}
  \item{state}{\eqn{nt \times ne}{nt x ne}: the smoothed state mixed over
    the regimes, \eqn{\sum_j P(S_t = j \mid y_{1..T})\, a_{t|T}^j}{sum_j smoothed[t, j] * state_regime[t, , j]}.}
  \item{state_regime}{\eqn{nt \times ne \times nm}{nt x ne x nm}: the
    smoothed state of each regime,
    \eqn{E(a_t \mid S_t = j, y_{1..T})}{E(a[t] | S[t] = j, y[1..T])}.}
  \item{cov}{\eqn{ne \times ne \times nt}{ne x ne x nt}: the covariance of
    the mixed state, the regimes' covariances plus the spread of their
    means.}
  \item{cov_regime}{\eqn{ne \times ne \times nm \times nt}{ne x ne x nm x nt}:
    the smoothed covariance of each regime.}
  \item{start}{the smoothed values before the first time point (the time
    of the starting values): \code{prob} (length \eqn{nm}), \code{state}
    (\eqn{ne \times nm}{ne x nm}), \code{cov}
    (\eqn{ne \times ne \times nm}{ne x ne x nm}).}
  \item{raw}{the arrays of the compiled recursion, with \eqn{nt + 1}
    slices (slice 1 the start, as the filter's \code{raw$pr}):
    \code{prob}, \code{joint}, \code{state}, \code{cov},
    \code{mixed_state}, \code{mixed_cov}.}
  \item{filter}{the \code{ms_filter} object smoothed.}
  \item{method}{the backward step used, \code{"kim"} or \code{"pair"}.}
  \item{regimes}{the names of the regimes of the results.}
  \item{composite}{for a model with a base map (every
    \code{\link{ms_ar}} model; see \sQuote{Composite regimes} in
    \code{\link{ms_model}}): \code{regimes}, \code{smoothed},
    \code{filtered}, \code{joint}, \code{state_regime},
    \code{cov_regime} and \code{start} in the model's composite regimes,
    while the elements above are in the base regimes (probabilities summed
    over the composites, states and covariances mixed within each base
    regime). \code{NULL} for other models. \code{raw} is always in the
    model's own regimes.}
  \code{smoothed}, \code{filtered} and \code{state} are time series when
  the observations were one.

  \code{as.data.frame} gives one row per time point: \code{time}, the
  observations, \code{missing}, \code{filtered_<regime>},
  \code{smoothed_<regime>} and, for a model with a state,
  \code{state_<component>} (the mixed smoothed state). \code{plot} draws the
  series and, per regime, the smoothed probability (filled) with the
  filtered one (dotted), in the layout of \code{\link{plot.ms_filter}}
  (legends above the data; the device left in the last panel's
  coordinates, so \code{abline(v = )} draws there), and returns \code{x}
  invisibly; \code{print}
  returns \code{x} invisibly.
}
\references{
  Kim, C.-J. (1994). Dynamic linear models with Markov-switching.
  \emph{Journal of Econometrics} 60, 1--22.

  Kim, C.-J. and Nelson, C. R. (1999). \emph{State-Space Models with Regime
  Switching}. MIT Press, chapter 5.
}
\seealso{
  \code{\link{ms_filter}}, \code{\link{predict.ms_filter}},
  \code{\link{KalmanSmooth}} (one regime)
}
\examples{
## Federal funds rate, two-regime switching mean (Stata's mswitch manual).
p <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
model <- ms_model(p = p, B = list(3.70877, 9.556793), R = 2.107562^2,
                  names = c("low", "high"))
fit <- ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
sm <- ms_smooth(fit)
sm
max(abs(sm$smoothed[, "low"] - fedfunds_mswitch$smoothed0))  # Stata's
plot(sm, main = "Federal funds rate", ylab = "percent")
head(as.data.frame(sm))

## One regime: the Kalman smoother of a local level, with a gap.
y <- Nile
y[21:30] <- NA
level <- ms_model(p = 1, H = 1, K = 1469, W = 1, R = 15099)
s1 <- ms_smooth(ms_filter(level, y, init = ms_init(state = 1120, cov = 1e7)))
plot(Nile, col = "grey")
lines(s1$state[, 1])
lines(s1$state[, 1] + 2 * sqrt(s1$cov[1, 1, ]), lty = 2)
lines(s1$state[, 1] - 2 * sqrt(s1$cov[1, 1, ]), lty = 2)
}
\keyword{ts}
\keyword{models}
