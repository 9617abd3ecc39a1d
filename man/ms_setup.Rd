\name{ms_setup}
\alias{ms_setup}
\alias{print.ms_setup}
\alias{start_values}
\alias{parameter_names}
\alias{natural_parameters}
\alias{natural_jacobian}
\alias{model_jacobian}
\alias{forecast_inputs}
\title{A Model Setup for Fitting, and its Methods}
\description{
  A setup holds what \code{\link{ms_fit}} needs: the data, a function
  \code{build(theta)} turning a parameter vector into a model, starting
  values, and optionally the parameters to report. \code{ms_setup} makes one
  from a build function of one's own; \code{\link{ms_regression}} and
  \code{\link{ms_ar}} make setups of their own kinds. The generics below
  are what fits, prints and forecasts ask of a setup; each kind of setup
  may supply its own methods (a new model is one set of methods), and the
  defaults serve any setup.
}
\usage{
ms_setup(y, build, start, x = NULL, init = NULL, natural = NULL, ...,
         burn = 0)

\method{print}{ms_setup}(x, digits = max(3L, getOption("digits") - 3L), ...)
start_values(setup)
parameter_names(setup)
natural_parameters(setup, theta)
natural_jacobian(setup, theta)
model_jacobian(setup, theta)
forecast_inputs(setup, x, newx, n.ahead)
}
\arguments{
  \item{burn}{the number of first time points that are filtered but
    not summed into the log-likelihood of a fit (default 0).}
  \item{y}{the observations, as for \code{\link{ms_filter}}.}
  \item{build}{a function of the parameter vector \code{theta} (and of the
    arguments in \code{...}) returning an \code{\link{ms_model}}, or a list
    with elements \code{model} and \code{init} when the starting values of
    the filter depend on the parameters.}
  \item{start}{the starting parameter vector; its names name the
    parameters (else \code{theta1}, \code{theta2}, \dots).}
  \item{x}{the inputs, as for \code{\link{ms_filter}}; for \code{print},
    the setup; for \code{forecast_inputs}, the inputs of the fit.}
  \item{init}{the starting values of the filter, as for
    \code{\link{ms_filter}}; not with a \code{build} that returns its own.}
  \item{natural}{\code{NULL} or a function of \code{theta} returning the
    parameters to report (probabilities, standard deviations, \dots).}
  \item{...}{for \code{ms_setup}, further arguments of \code{build}.}
  \item{digits}{significant digits to print.}
  \item{setup}{a setup.}
  \item{theta}{a parameter vector.}
  \item{newx, n.ahead}{the inputs given for a forecast and its horizon.}
}
\details{
  \code{start_values} and \code{parameter_names} give the starting vector
  and its names. \code{natural_parameters} gives the reported parameters at
  \code{theta} (\code{NULL} when there are none) and
  \code{natural_jacobian} their Jacobian with respect to \code{theta}, for
  standard errors by the delta method; the default takes central
  differences, the package's builders the exact Jacobian of their
  transforms. \code{model_jacobian} gives the derivatives of the model's
  arrays with respect to \code{theta}: a list with one matrix per array of
  \code{\link{ms_model}} (\code{c}, \code{H}, \code{G}, \code{K}, \code{W},
  \code{B}, \code{R}, \code{p}) and, when \code{build} returns starting
  values, per part of them as the filter reads them (\code{prob} of length
  nm, \code{state} ne x nm, \code{cov} ne x ne x nm); row
  \eqn{i} of a matrix is element \eqn{i} of the array in storage order,
  column \eqn{k} the derivative with respect to \code{theta[k]}. The
  default takes central differences over \code{build};
  \code{ms_regression} and \code{ms_ar} compute it exactly.
  \code{\link{ms_fit}} multiplies it by the gradient of
  \code{\link{ms_loglik}} with respect to the arrays to get the gradient
  with respect to \code{theta}. \code{forecast_inputs}
  completes the inputs a user gives to \code{predict} of a fit (the
  default returns \code{newx}; the package's builders add their intercept
  column).
}
\value{
  \code{ms_setup} returns an object of class
  \code{c("ms_setup_build", "ms_setup")}, a list with elements \code{y},
  \code{x}, \code{init}, \code{build}, \code{dots} (the further arguments
  of \code{build}), \code{start} and \code{natural}. The setups of
  \code{ms_regression} and \code{ms_ar} have classes
  \code{"ms_setup_regression"} and \code{"ms_setup_ar"} before
  \code{"ms_setup"}.
}
\section{Writing a builder}{
  A builder of kind \code{<kind>} is a function \code{ms_<kind>} in one
  file of its own with its methods beside it; it returns a setup of class
  \code{c("ms_setup_<kind>", "ms_setup")} that holds the fields of any
  setup (\code{y}, \code{x}, \code{init}, \code{build}, \code{dots},
  \code{start}, \code{natural}; a missing one is an error naming it) and,
  where the model uses them, the fields that the fits, forecasts and
  transition tables read: \code{params} (the parameter registry: names,
  positions and transforms of \code{theta}), \code{regimes} (the labels of
  the regimes), \code{series} (the name of the series), \code{tvtp} (the
  covariates of the transition probabilities, a row per observation), with
  \code{filter_tvtp} (the rows the filter uses) and \code{constant} (the
  builder's setup with constant probabilities, whose starting points seed
  the search), and \code{comp} (the map from composite regimes to base
  regimes, as an autoregression has). Other fields are the builder's own.
  Its methods override the defaults above where it can do better, and
  \code{print} shows the setup; the likelihood form and the search for
  starting points from the data are methods too.
}
\seealso{\code{\link{ms_fit}}, \code{\link{ms_regression}}, \code{\link{ms_ar}}}
\examples{
build <- function(theta) {
  p11 <- plogis(theta[["a"]]); p22 <- plogis(theta[["b"]])
  ms_model(p = matrix(c(p11, 1 - p11, 1 - p22, p22), 2),
           B = list(theta[["mu1"]], theta[["mu2"]]), R = exp(theta[["lv"]]))
}
s <- ms_setup(fedfunds, build, c(a = 2, b = 2, mu1 = 3, mu2 = 8, lv = 1),
              x = rep(1, length(fedfunds)))
s
str(model_jacobian(s, start_values(s))$B)
fit <- ms_fit(s)
coef(fit)
}
\keyword{models}
