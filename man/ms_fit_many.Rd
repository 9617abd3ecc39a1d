\name{ms_fit_many}
\alias{ms_fit_many}
\alias{print.ms_fit_list}
\alias{as.data.frame.ms_fit_list}
\title{Fit a Model to Many Series}
\description{
  Fits the same model to each series of a list with \code{\link{ms_fit}},
  serially or on a cluster of local cores or other machines.
}
\usage{
ms_fit_many(ys, build, start, x = NULL, init = NULL, natural = NULL, ...,
            control = NULL, burn = NULL)

\method{print}{ms_fit_list}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{ms_fit_list}(x, row.names = NULL, optional = FALSE,
              natural = TRUE, ...)
}
\arguments{
  \item{ys}{a list of series (a data frame gives its columns), or a list of
    setups from \code{\link{ms_regression}} or \code{\link{ms_ar}}
    (then \code{build} and \code{start} come from each).}
  \item{build, start, control}{as for \code{\link{ms_fit}}, the
    same for every series.}
  \item{x}{for \code{ms_fit_many}, the inputs: one value for every series
    or a list with one per series; for the methods, the fits.}
  \item{init}{the starting values of the filter: one for every series or a
    list with one per series.}
  \item{...}{for \code{ms_fit_many}, options of the search by name, as
    for \code{\link{ms_fit}}, and further arguments of \code{build}. Of
    the options, \code{seed}, \code{cl} and \code{progress} work across
    the series: \code{seed} makes random starting points reproducible. Series
    \eqn{s} has the L'Ecuyer-CMRG stream \eqn{s} from the seed
    (\code{\link[parallel]{nextRNGStream}}), its starting points the
    substreams of that stream, so a series is fitted the same way alone
    (\code{ms_fit(..., seed = seed)} for the first series), in a list and
    on any number of workers. With \code{cl} (a number of local workers, a
    socket cluster or \code{"future"}) each series is fitted on a worker
    (its starting points one after the other), the longest series first;
    see \code{\link{ms_control}} for what the workers need, for sockets
    without the small-packet delay and for the chunks that futures carry. Without a seed, one is drawn from the
    current random state, so that the random draws of a fit do not depend
    on where it runs. \code{progress} shows a progress bar over the
    finished series (with futures, over finished chunks where the plan does
    not relay conditions as they happen).}
  \item{digits, row.names, optional}{for printing and conversion.}
  \item{natural}{for \code{ms_fit_many}, as for \code{\link{ms_fit}},
    the same for every series; for \code{as.data.frame}, the reported parameters
    (probabilities, standard deviations; \code{TRUE}, the default), as
    \code{print} of a fit shows them, or \code{theta} (\code{FALSE}).}
  \item{burn}{the burn-in of every series, as for \code{\link{ms_fit}}.}
}
\value{
  A list of class \code{"ms_fit_list"} of \code{\link{ms_fit}} objects,
  named as \code{ys}. A series whose fit fails (or whose worker ended
  while fitting it) gives its error condition as its element, with a
  warning naming the series that failed.
  \code{as.data.frame} gives one row per series with the log-likelihood,
  the convergence code, the estimates (on the reported scale unless
  \code{natural = FALSE}) and, when some fits failed, their
  error messages.
}
\seealso{\code{\link{ms_fit}}}
\examples{
## Two halves of the federal funds rate, each with its own two-regime fit
ys <- list(first = window(fedfunds, end = c(1981, 4)),
           second = window(fedfunds, start = c(1982, 1)))
fits <- ms_fit_many(lapply(ys, ms_regression, k = 2))
fits
sapply(fits, function(f) coef(f, natural = TRUE))

\donttest{
## The same on two local worker processes
on_workers <- ms_fit_many(lapply(ys, ms_regression, k = 2), cl = 2)
all.equal(as.data.frame(on_workers), as.data.frame(fits))

## On a cluster of your own, kept for several fits
cl <- parallel::makePSOCKcluster(2)
parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
on_cluster <- ms_fit_many(lapply(ys, ms_regression, k = 2), cl = cl)
parallel::stopCluster(cl)

## As futures of the plan in force
if (requireNamespace("future", quietly = TRUE)) {
  old <- future::plan(future::multisession, workers = 2)
  as_futures <- ms_fit_many(lapply(ys, ms_regression, k = 2), cl = "future")
  future::plan(old)
}
}
}
\keyword{models}
\keyword{ts}
