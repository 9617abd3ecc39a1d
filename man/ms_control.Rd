\name{ms_control}
\alias{ms_control}
\alias{print.ms_control}
\title{Options of the Search of a Fit}
\description{
  The options of the maximisation in \code{\link{ms_fit}} and
  \code{\link{ms_fit_many}}, checked once: the optimiser, the likelihood,
  the starting points and their random streams, the cluster, the Hessian.
  Each can also be given to \code{ms_fit} by name.
}
\usage{
ms_control(method = "BFGS", scaled = TRUE, starts = 1L, seed = NULL,
           spread = 0.5, cl = NULL, hessian = TRUE, optim = list(),
           lower = -Inf, upper = Inf, penalty = 1e10,
           progress = interactive(), gradient = TRUE, screen = TRUE,
           tol = 1e-3)

\method{print}{ms_control}(x, ...)
}
\arguments{
  \item{method}{the \code{optim} method: \code{"BFGS"} (default),
    \code{"Nelder-Mead"}, \code{"CG"} or \code{"L-BFGS-B"} (needed for
    \code{lower} and \code{upper} bounds).}
  \item{scaled}{use the log-sum-exp likelihood of
    \code{\link{ms_loglik}} (default), which stays finite for observations
    far in the tails; \code{FALSE} for the exact recursion of the filter.
    Where both are finite they agree to about 1e-12 relative.}
  \item{starts}{the number of starting points: \code{start} and
    \code{starts - 1} random perturbations of it,
    \code{start + spread * pmax(abs(start), 1) * rnorm()}; or a matrix of
    starting points, one per row. The fit with the highest likelihood is
    kept. At most 100000 (every start's stream, starting and end values
    are kept until the best is chosen).}
  \item{seed}{a number within \eqn{\pm}{+-}2147483647 (as for
    \code{\link{set.seed}}) making the random starting points reproducible
    (default: drawn from the current random state). Each starting point has
    its own L'Ecuyer-CMRG random substream (\code{\link[parallel]{nextRNGSubStream}}),
    so results do not depend on the number of workers. The caller's random
    state is left as it was, apart from that one draw when \code{seed} is
    \code{NULL}.}
  \item{spread}{the size of the random perturbations, relative to the
    parameter values (at least 1).}
  \item{cl}{where the starting points (in \code{\link{ms_fit}}) or the
    series (in \code{\link{ms_fit_many}}) are fitted: \code{NULL}, one
    after the other here; a number \eqn{n \ge 2}, on \eqn{n} local worker
    processes started for the call and stopped at its end; a socket cluster
    from \code{\link[parallel]{makePSOCKcluster}} (local cores, or other
    machines) or \code{\link[parallel]{makeForkCluster}}; or
    \code{"future"}, as futures of the plan set with
    \code{future::plan()} (package \pkg{future}: multisession, clusters of
    hosts, schedulers through \pkg{future.batchtools}). Results are the
    same wherever they run.

    Workers take the longest tasks first (in \code{ms_fit_many}, the
    longest series). Futures carry the tasks in chunks, about three a
    worker of the plan (the first ones longest, the last ones shortest, so
    that the workers end together); the progress bar counts tasks where
    the plan relays conditions as they happen (multisession, cluster) and
    whole chunks elsewhere.

    The workers of a cluster must be able to load \pkg{dravon}: for a
    library outside the default paths run
    \code{clusterCall(cl, function(p) .libPaths(p), .libPaths())} first. A
    user's \code{build} travels to the workers with its environment, but
    global variables it uses must be exported
    (\code{\link[parallel]{clusterExport}}). What the tasks share (the
    options, \code{build}, the further arguments) goes once to each worker
    (with futures, to each chunk); each task then sends its series and gets
    back the estimates. Warnings
    of the workers are given here, after the fits.

    Sockets: by default R's sockets hold back small messages (the
    small-packet delay, tens of milliseconds a task, which halves the speed
    of short fits). The workers that \code{cl = n} starts do not; for a
    cluster of your own, set the option on both ends:
    \preformatted{old <- options(socketOptions = "no-delay")
cl <- parallel::makePSOCKcluster(hosts, rscript_args =
  c("-e", shQuote("options(socketOptions = 'no-delay')")))
options(old)}
    \code{parallelly::makeClusterPSOCK()} and \pkg{future}'s multisession
    and cluster plans set it on the workers' end only: for this end, set
    the option before making them, as in
    \preformatted{options(socketOptions = "no-delay")
future::plan(future::multisession)}

    A fit stopped by a time limit (\code{\link{setTimeLimit}}) or an
    interrupt ends at once, while its workers finish the tasks they hold;
    the next fit on the cluster drops their results. A worker of a socket
    cluster that ends while fitting a series of \code{ms_fit_many} makes
    that series' element the error, and the other series go on on the other workers (in
    \code{ms_fit} it ends the fit). With futures, a worker that ends ends
    the fit with the plan's error.}
  \item{hessian}{compute the Hessian and standard errors.}
  \item{optim}{\code{optim} controls. By default \code{reltol = 1e-10}
    (except for \code{"L-BFGS-B"}) and \code{maxit = 500} (except for
    \code{"Nelder-Mead"}); \code{ndeps} and \code{parscale} (one value,
    or one per parameter) are also used for the Hessian. Only the controls
    of \code{optim}'s methods are taken, with values it accepts:
    \code{maxit} a whole number, at least 1 with \code{"Nelder-Mead"}
    (which has no estimate before its first iteration), \code{fnscale}
    positive.}
  \item{lower, upper}{bounds for \code{"L-BFGS-B"}, each lower bound not
    above its upper one. An estimate on a bound has no standard error (the
    others are those of the fit with it held there) and a note says so.}
  \item{penalty}{the value of minus the log-likelihood used where it cannot
    be computed.}
  \item{progress}{show a progress bar over the starting points
    (\code{\link[utils]{txtProgressBar}}).}
  \item{gradient}{give the optimiser the exact gradient of the
    log-likelihood (default), and take the Hessian from its central
    differences; \code{FALSE} for the numerical path, where \code{optim}
    differences the likelihood itself and \code{optimHess} differences those
    differences. See \code{\link{ms_fit}}.}
  \item{screen}{let the setup find its own starting points first (unless
    \code{start} or a matrix of \code{starts} is given). For
    \code{\link{ms_regression}}: EM iterations (closed-form M-step:
    weighted least squares of each regime with the smoothed regime
    probabilities as weights, the weighted variances, the transition matrix
    from the smoothed pair probabilities) from the builder's start; where
    slopes or variances switch or there are three or more regimes, a screen
    of several data-driven starts (groups of the time points by residual
    magnitude, by k-means on \code{(y, x)}, by local fits over short
    blocks, and four random groupings that persist, drawn from \code{seed}) with a
    short EM from each, then a longer EM and the optimiser from the best
    two (a second longer EM that reaches the first one's point stops there
    and is dropped). With one start asked for, the optimiser runs from the
    best screened point to the end, and from each other point for 10
    iterations first: it goes on only if it has not settled there near the
    first maximum (within \code{tol} below it, each parameter within 1e-2
    of it), and then makes the same run as it would from the start.
    \code{FALSE}: the optimiser from \code{start} alone.}
  \item{tol}{the tolerance, in log-likelihood, within which the best
    starts must agree: when the best maximum is reached from only one of
    several starts and the others stop more than \code{tol} lower, the fit
    warns (naming the parameters that differ most).}
  \item{x}{an \code{ms_control}.}
  \item{...}{ignored.}
}
\value{
  An object of class \code{"ms_control"}: the list of the options.
}
\seealso{\code{\link{ms_fit}}}
\examples{
ctl <- ms_control(starts = 3, seed = 1, hessian = FALSE)
ctl
fit <- ms_fit(ms_regression(fedfunds, k = 2), control = ctl)
fit$starts
## the same, by name
fit2 <- ms_fit(ms_regression(fedfunds, k = 2), starts = 3, seed = 1,
               hessian = FALSE)
identical(coef(fit), coef(fit2))
}
\keyword{models}
\keyword{optimize}
