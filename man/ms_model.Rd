\name{ms_model}
\alias{ms_model}
\alias{print.ms_model}
\title{Markov-Switching State-Space Model}
\description{
  Builds a Markov-switching linear Gaussian state-space model from the
  matrices of its regimes and the transition matrix of the regime chain.
  In regime \eqn{S_t = j}{S[t] = j}
  \deqn{a_t = c_j + H_j a_{t-1} + G_j u_t,\quad u_t \sim N(0, K_j),}{a[t] = c_j + H_j a[t-1] + G_j u[t],  u[t] ~ N(0, K_j),}
  \deqn{y_t = W_j a_t + B_j x_t + e_t,\quad e_t \sim N(0, R_j),}{y[t] = W_j a[t] + B_j x[t] + e[t],  e[t] ~ N(0, R_j),}
  with \code{p[j, i]} \eqn{= P(S_t = j \mid S_{t-1} = i)}{= P(S[t] = j | S[t-1] = i)}.
}
\usage{
ms_model(p, c = NULL, H = NULL, G = NULL, K = NULL, W = NULL, B = NULL,
         R = NULL, names = NULL, ...)

\method{print}{ms_model}(x, digits = 4L, \dots)
}
\arguments{
  \item{p}{the \eqn{nm \times nm}{nm x nm} transition matrix, indexed
    \code{p[to, from]}: \code{p[j, i]} is the probability of moving from
    regime \code{i} (at \eqn{t-1}) to regime \code{j} (at \eqn{t}). Every
    \emph{column} sums to 1. (This is the transpose of the row-stochastic
    convention of many texts; a matrix whose rows, not columns, sum to 1 is
    rejected with a hint to pass \code{t(p)}.) A single number (1) gives a
    model with one regime. Its dimnames, if any, name the regimes.
    An \eqn{nm \times nm \times nt}{nm x nm x nt} array gives one
    transition matrix per time point: \code{p[, , t]} governs the move from
    time point \eqn{t-1} to \eqn{t}, and \code{y} must then have \eqn{nt}
    time points; each slice is checked like a matrix, and one slice
    (\eqn{nm \times nm \times 1}{nm x nm x 1}) is the constant model.}
  \item{c}{state intercept, a vector of length \eqn{ne}; default 0.}
  \item{H}{state transition matrix, \eqn{ne \times ne}{ne x ne}; default the
    identity.}
  \item{G}{state-noise loading, \eqn{ne \times ne}{ne x ne}; default the
    identity.}
  \item{K}{state-noise covariance, \eqn{ne \times ne}{ne x ne}, symmetric
    positive semi-definite; default 0 (no state noise).}
  \item{W}{observation matrix, \eqn{ny \times ne}{ny x ne}. Required when
    the model has a state (when any of \code{c}, \code{H}, \code{G},
    \code{K} is given).}
  \item{B}{input loading, \eqn{ny \times nx}{ny x nx}. Not given: the model
    has no inputs (\eqn{nx = 0}).}
  \item{R}{observation-noise covariance, \eqn{ny \times ny}{ny x ny},
    symmetric positive semi-definite. Required.}
  \item{names}{optional regime names, a character vector of length
    \eqn{nm}. Default: the dimnames of \code{p}, else \code{"regime1"},
    \code{"regime2"}, \dots}
  \item{x}{an \code{ms_model}.}
  \item{digits}{significant digits to print.}
  \item{\dots}{for \code{ms_model}, nothing: any other argument is an
    error that names it. For \code{print}, ignored.}
}
\details{
  \strong{Shared or per regime.} Each of \code{c}, \code{H}, \code{G},
  \code{K}, \code{W}, \code{B}, \code{R} is either one value shared by all
  regimes or one value per regime, given as
  \itemize{
    \item a list of \eqn{nm} values (regime \code{m} the \code{m}-th), or
    \item an array whose last dimension is the regime: an
      \eqn{r \times s \times nm}{r x s x nm} array for a matrix, an
      \eqn{ne \times nm}{ne x nm} matrix (one column per regime) for
      \code{c}.
  }
  A plain number stands for a \eqn{1 \times 1}{1 x 1} matrix and a vector
  for a column, so \code{B = c(1, 2)} is one shared \eqn{2 \times 1}{2 x 1}
  matrix, while \code{B = list(1, 2)} gives regime 1 the value 1 and regime
  2 the value 2.

  \strong{Changing over time.} Each of them may also change over time,
  given with a time dimension: an
  \eqn{r \times s \times nm \times nt}{r x s x nm x nt} array (with the
  third extent 1 for one value shared by the regimes, and \code{c} as
  \eqn{ne \times 1 \times nm \times nt}{ne x 1 x nm x nt}), or a list of
  \eqn{nm} arrays \eqn{r \times s \times nt}{r x s x nt}, one per regime.
  Slice \eqn{t} is the value of time point \eqn{t}, as for a \code{p} with
  one matrix per time point (Kim's regression with time-varying
  coefficients has \eqn{W_t = x_t'}{W[t] = x[t]'}). Every array with a time
  dimension has the same number of time points, that of the data it is
  used with. The model stores such an array with time last (\code{c}
  \eqn{ne \times nm \times nt}{ne x nm x nt}, the others
  \eqn{r \times s \times nm \times nt}{r x s x nm x nt}) and names them in
  \code{varying}; the filter, the likelihood, its gradient (shaped like the
  arrays), the smoother and the simulation read each time point's slice.
  Values that do not change give the same results, to the last bit, as
  the constant model. Forecasts need the arrays' future values
  (\code{newarrays} of \code{\link{predict.ms_filter}}).

  \strong{Dimensions.} \eqn{nm} is taken from \code{p}, \eqn{ny} from
  \code{R} (and \code{W}, \code{B}), \eqn{ne} from the state matrices and
  \eqn{nx} from the columns of \code{B}; every matrix is checked against
  them, and a mismatch is reported with the matrix that fixed the
  dimension. A model whose arrays (with the defaults: \code{H}, \code{G}
  and \code{K} are \eqn{ne \times ne}{ne x ne} per regime) would need more
  than \code{getOption("dravon.filter_max_bytes")} (default 8 GB) is
  refused before they are built, with the bytes it would need.

  \strong{Edited models.} A model is a list its user may change. Every
  function that takes one checks its dimensions, its regime names and the
  shape of \code{p}, with finite values. \code{ms_filter},
  \code{ms_smooth}, \code{predict}, \code{ms_simulate},
  and \code{ms_ergodic} also check every array's length,
  that \code{p} holds probabilities whose columns sum to 1 and that
  \code{K} and \code{R} are covariance matrices. \code{ms_loglik}, which
  optimisers call at every evaluation, leaves the lengths to its compiled
  entry and takes the values as they are (its gradient treats every
  element as an independent number). An edited model that fails is an
  error asking to build it again with \code{ms_model()}.

  \strong{No state.} When none of \code{c}, \code{H}, \code{G}, \code{K},
  \code{W} is given, the model is a switching regression
  \eqn{y_t = B_{S_t} x_t + e_t}{y[t] = B[S[t]] x[t] + e[t]}: it gets a
  placeholder state of dimension 1 with \eqn{c = H = G = K = 0} and
  \eqn{W = 0}, which stays exactly zero.

  \strong{Checks.} Every value must be numeric and finite; \code{K} and
  \code{R} must be symmetric (up to rounding) and positive semi-definite,
  with tolerances relative to the matrix's largest element (asymmetry up
  to \eqn{10^{-10}}{1e-10} and eigenvalues down to \eqn{-10^{-8}}{-1e-8}
  times it; a zero matrix passes), so the check is the same at every
  scale;
  \code{p} must hold probabilities whose columns sum to 1 (within
  \eqn{10^{-8}}{1e-8}; no renormalisation is done). A violation raises an
  error of class \code{"dravon_argument_error"}.
}
\section{Composite regimes}{
  A model may be written in composite regimes, each standing for a
  combination of the user's (base) regimes: \code{\link{ms_ar}}'s regime
  is \eqn{(S_t, \dots, S_{t-q+1})}{(S[t], ..., S[t-q+1])}. Setting the
  field \code{base} declares the base regime of each composite, for example
  \code{model$base <- factor(c("low", "high", "low", "high"))}. The results
  of \code{\link{ms_filter}}, \code{\link{ms_smooth}} and
  \code{\link[=predict.ms_filter]{predict}}, and \code{summary},
  \code{plot}, \code{print} and \code{as.data.frame} of them, the regime
  path of \code{\link{ms_simulate}} and the filter's warnings then speak of
  the base regimes: the probability of a base regime is the sum of its
  composites' probabilities, per-regime states and forecasts are mixed
  within the base regime (covariances with the spread of the composites'
  means), and the summary's transition probabilities between base regimes
  weigh the composites of a base regime with the chain's ergodic
  distribution (for \code{ms_ar} these are the base chain's own). The
  composites stay in the results' element \code{composite}, and the
  methods show them with \code{composite = TRUE}.
}

\value{
  An object of class \code{"ms_model"}, a list with
  \item{p}{the transition matrix \code{p[to, from]}, or the
    \eqn{nm \times nm \times nt}{nm x nm x nt} array of them. The ergodic
    starting probabilities (\code{\link{ms_ergodic}}) are those of the
    first.}
  \item{c}{an \eqn{ne \times nm}{ne x nm} matrix.}
  \item{H, G, K}{\eqn{ne \times ne \times nm}{ne x ne x nm} arrays.}
  \item{W}{an \eqn{ny \times ne \times nm}{ny x ne x nm} array.}
  \item{B}{an \eqn{ny \times nx \times nm}{ny x nx x nm} array (empty when
    \eqn{nx = 0}).}
  \item{R}{an \eqn{ny \times ny \times nm}{ny x ny x nm} array.}
  \item{dims}{the integer vector \code{c(nm, ne, ny, nx)}, named.}
  \item{regimes}{the regime names.}
  \item{has_state}{\code{FALSE} for a model without a state (see Details).}
  \item{shared}{named logical: which matrices are shared by all regimes.}
  \item{given}{names of the matrices given (the others took defaults).}
  \item{varying}{names of the matrices that change over time (absent when
    none does).}
  Two optional fields, which \code{ms_model} leaves \code{NULL} and a
  builder such as \code{\link{ms_ar}} sets (see \sQuote{Composite
  regimes}):
  \item{base}{a factor of length \eqn{nm}: the base regime of each of the
    model's regimes; its levels name the base regimes, each used.}
  \item{pair_dependent}{\code{TRUE} when the density of
    \eqn{y_t}{y[t]} depends on the pair of regimes at \eqn{t-1} and
    \eqn{t} beyond what the state carries and the filter is exact, so that
    \code{\link{ms_smooth}} uses its exact \code{"pair"} step by default.}
  All arrays are double, with the regime as the last dimension, in the
  layout the filter reads.
}
\seealso{
  \code{\link{ms_filter}}, \code{\link{ms_simulate}}, \code{\link{ms_ergodic}}
}
\examples{
P <- matrix(c(0.95, 0.05,    # from regime 1: stay 0.95, leave 0.05
              0.10, 0.90),   # from regime 2
            2, dimnames = list(c("calm", "turbulent"), c("calm", "turbulent")))

# Local level with a regime-dependent observation variance.
m1 <- ms_model(p = P, H = 1, K = 0.1, W = 1, R = list(0.5, 4))
m1

# AR(1) state observed with noise; intercept per regime as columns.
m2 <- ms_model(p = P, c = matrix(c(0, 1), 1), H = 0.8, K = 1, W = 1,
               R = 0.2)
m2$dims

# Switching mean (no state): one input x[t] = 1, B the regime means.
m3 <- ms_model(p = P, B = list(0, 3), R = 1)

# Two observed series loading on one state, per-regime loadings as an array.
W <- array(c(1, 0.5,  1, 2), c(2, 1, 2))
m4 <- ms_model(p = P, H = 0.9, K = 1, W = W, R = diag(2))
m4$dims
}
\keyword{models}
\keyword{ts}
