\name{dravon-package}
\alias{dravon-package}
\alias{dravon}
\docType{package}
\title{Regime-Switching Linear Gaussian State-Space Models}
\description{
  \pkg{dravon} filters, smooths, forecasts, simulates and fits
  Markov-switching (regime-switching) linear Gaussian state-space models,
  with a Kim filter written in C++. In regime \eqn{S_t = j} the model is
  \deqn{a_t = c_j + H_j a_{t-1} + G_j u_t,\quad u_t \sim N(0, K_j),}{a[t] = c_j + H_j a[t-1] + G_j u[t],  u[t] ~ N(0, K_j),}
  \deqn{y_t = W_j a_t + B_j x_t + e_t,\quad e_t \sim N(0, R_j),}{y[t] = W_j a[t] + B_j x[t] + e[t],  e[t] ~ N(0, R_j),}
  and the regime follows a Markov chain with transition matrix
  \code{p[to, from]}: \code{p[j, i]} is the probability of moving from
  regime \code{i} at \eqn{t-1} to regime \code{j} at \eqn{t}, so every
  column of \code{p} sums to 1.

  The user's guide goes from data to published results (the federal funds
  rate, Hamilton's recessions, transition probabilities driven by
  covariates, switching VARs of several series, a model written by hand, fits of many series on a cluster,
  the conventions and numerics on one page):
  \code{vignette("dravon", package = "dravon")}.
}
\section{Start here}{
\preformatted{
fit <- ms_fit(ms_regression(fedfunds, k = 2, names = c("low", "high")))
summary(fit)                    # estimates, standard errors, AIC
plot(ms_smooth(fit))            # series and smoothed regime probabilities
predict(fit, n.ahead = 8)$mean  # forecast
}
}
\section{Functions by task}{
  \subsection{Model}{
    \itemize{
      \item \code{\link{ms_model}}: a model from its per-regime matrices and
        the transition matrix.
      \item \code{\link{ms_init}}: starting regime probabilities, states and
        covariances of the filter.
      \item \code{\link{ms_stationary}}: each regime's stationary start,
        with diffuse elements for unit roots.
      \item \code{\link{ms_ergodic}}: the chain's ergodic (long-run)
        distribution, the default starting probabilities.
      \item \code{\link{ms_regression}}: a switching regression (mean,
        coefficients and/or variance), ready for \code{ms_fit}.
      \item \code{\link{ms_ar}}: Hamilton's switching autoregression, ready
        for \code{ms_fit}.
      \item \code{\link{ms_var}}: Markov-switching VARs of several series
        (Krolzig's MSI, MSM, MSIH, MSIAH, \dots), ready for \code{ms_fit},
        with coefficient matrices per regime, covariances and correlations,
        forecasts of the mixture and \code{\link{ms_irf}}, the
        regime-dependent impulse responses with bands.
      \item \code{\link{ms_ucm}}: unobserved components (trend, cycle,
        irregular) with a switching drift, pluck or variances, in levels
        or differences (Lam's model in Kim's form).
      \item \code{\link{ms_tvp}}: a regression with random-walk
        coefficients and switching variances (Kim 1993).
      \item \code{\link{ms_dfm}}: the switching dynamic factor model of
        Kim and Nelson (1998), with one factor or several, and its
        coincident index.
      \item \code{\link{ms_components}}: the parts of a state-space
        builder's model over time (factor, trend, cycle, coefficients), with
        bands.
      \item \code{\link{ms_tvtp}}: transition probabilities that depend on
        covariates, a matrix per time point (\code{tvtp} of
        \code{ms_regression} and \code{ms_ar}); \code{\link{ms_transition}}
        reports a fit's at chosen covariate values, with standard errors.
    }
  }
  \subsection{Filter}{
    \itemize{
      \item \code{\link{ms_filter}}: the Kim filter: log-likelihood,
        predicted and filtered regime probabilities and states.
      \item \code{\link{ms_loglik}}: the log-likelihood alone, lean, for
        optimisers.
      \item \code{\link[=summary.ms_filter]{summary}}: durations, ergodic and
        observed regime shares; also \code{print}, \code{logLik},
        \code{nobs}, \code{fitted}, \code{residuals} and
        \code{as.data.frame}.
      \item \code{\link[=plot.ms_filter]{plot}}: the series and each
        regime's filtered or predicted probability.
    }
  }
  \subsection{Smooth}{
    \itemize{
      \item \code{\link{ms_smooth}}: Kim's smoother: regime probabilities
        and states given all the data, with \code{plot} and
        \code{as.data.frame} methods; the exact \code{"pair"} step for
        models whose densities depend on the regime pair (every
        \code{ms_ar} model).
    }
  }
  \subsection{Forecast}{
    \itemize{
      \item \code{\link[=predict.ms_filter]{predict}}: regime probabilities,
        states and observations \code{n.ahead} steps beyond the data, with
        their variances (for a filter and for a fit; \code{newtvtp} gives
        the covariates ahead of a fit with time-varying transition
        probabilities).
      \item \code{\link{ms_forecast}}: the forecast object: \code{print},
        \code{plot} (history, fan of intervals, regime probabilities),
        exact mixture \code{quantile}s and \code{density}, and
        \code{as.data.frame} with time stamps.
    }
  }
  \subsection{Fit}{
    \itemize{
      \item \code{\link{ms_fit}}: maximum likelihood from \code{build(theta)}
        or a ready-made setup, with standard errors, several starts
        and clusters, warnings about its status (a probability on the
        boundary, no standard errors, starts that disagree); methods
        \code{summary} (the reported parameters with intervals first),
        \code{coef}, \code{vcov}, \code{confint}, \code{logLik},
        \code{as.data.frame}, \code{simulate}, \code{ms_filter},
        \code{ms_smooth}, \code{predict}, \code{plot}, and with the
        \pkg{generics} package \code{tidy}, \code{glance},
        \code{augment}.
      \item \code{\link{ms_fit_many}}: one model fitted to each series of a
        list, serially or on a \pkg{parallel} cluster.
      \item \code{\link{ms_setup}}: a setup of one's own for \code{ms_fit}:
        data, \code{build(theta)}, starting values, reported parameters.
      \item \code{\link{ms_control}}: the options of the search (optimiser,
        starting points and seeds, cluster, Hessian, the exact gradient
        \code{gradient}, the setup's own EM and screen of starts
        \code{screen}, the tolerance \code{tol} within which starts must
        agree).
      \item \code{\link[=ms_setup]{start_values}},
        \code{\link[=ms_setup]{parameter_names}},
        \code{\link[=ms_setup]{natural_parameters}},
        \code{\link[=ms_setup]{natural_jacobian}},
        \code{\link[=ms_setup]{model_jacobian}},
        \code{\link[=ms_setup]{forecast_inputs}}: what a fit asks of a
        setup; methods for a new kind of setup.
    }
  }
  \subsection{Simulate}{
    \itemize{
      \item \code{\link{ms_simulate}}: a regime path, states and
        observations drawn from a model (with time-varying transition
        probabilities from \code{tvtp} and \code{gamma}; base regimes of an
        \code{ms_ar} model); \code{simulate} of a fit draws from the
        fitted model.
    }
  }
  \subsection{Data}{
    \itemize{
      \item \code{\link{fedfunds}}: the federal funds rate, 1954--2010,
        quarterly.
      \item \code{\link{fedfunds_mswitch}}: Stata \code{mswitch}'s regime
        probabilities for it, a reference.
      \item \code{\link{rgnp}}: Hamilton's (1989) quarterly growth of US real
        GNP, 1951--1984.
    }
  }
  \subsection{Compiled API}{
    \itemize{
      \item \code{.C("kfilter_timeloop", ...)}: the filter's raw routine in
        R's \code{.C} form, thirty arguments.
      \item \code{.C("a_inv", ...)} and the matrix kernels
        (\code{mmatmulAB}, \code{mmatmulABt}, \code{mmatmulAtB},
        \code{mmatmulABAt}, \code{mmatmulASAt}, \code{addmat},
        \code{mmataddAB}, \code{mmataddABt}, \code{mx_plus_alpha_multAb},
        \code{mX_plus_alpha_multAB}, \code{mX_plus_alpha_multABt}):
        column-major dense-matrix routines, \code{PACKAGE = "dravon"}.
      \item These raw routines carry no lengths: they take the
        dimensions as given and read and write that many elements of each
        array, so nothing checks them. A \code{kfilter_timeloop} call with
        \code{nt = 4000} on arrays sized for \code{nt = 4}, or
        \code{addmat} with a \code{B} shorter than \code{n * m}, reads or
        writes past the arrays and may crash R. The checked entries compute
        the same bits: \code{\link{ms_filter}} (with \code{scaled = FALSE}
        the filter of \code{kfilter_timeloop}), \code{\link{ms_loglik}} and
        the package's \code{.Call} entries, which check every array's
        length against the dimensions before compiled code reads it.
      \item Other packages' C or C++ code: \code{LinkingTo: dravon} and
        \code{#include <dravonAPI.h>} give \code{kfilter_timeloop},
        \code{cholesk}, \code{cholinv}, \code{_inv}, \code{a_inv},
        \code{inv}, \code{Err} and \code{bla}; the argument forms are in
        \code{dravon.h}, both in \code{system.file("include", package =
        "dravon")}.
    }
  }
}
\section{How it works}{
  For every time point and every pair of regimes (previous, current) the
  filter runs a Kalman prediction and update, weighs the pair by its
  transition probability and the Gaussian density of its innovation,
  accumulates the log-likelihood, updates the regime probabilities and
  collapses the pair estimates back to one state estimate per regime.
  Results are reproducible bit for bit.

  Every argument of the R functions is checked in R before anything
  reaches the compiled code (the raw \code{.C} routines of the compiled
  API are not: see there);
  a rejected argument raises an error of class
  \code{"dravon_argument_error"} whose message names the function, the
  argument, what was expected and what was given. Where the filter's
  arithmetic breaks down (a likelihood underflowing to 0, say),
  \code{ms_filter} warns and names the time point; the vignette's last
  chapter lists every warning and what to do about it.
}
\references{
  Hamilton, J. D. (1989). A new approach to the economic analysis of
  nonstationary time series and the business cycle. \emph{Econometrica},
  57, 357--384.

  Kim, C.-J. (1994). Dynamic linear models with Markov-switching.
  \emph{Journal of Econometrics}, 60, 1--22.

  Kim, C.-J. and Nelson, C. R. (1999). \emph{State-Space Models with Regime
  Switching}. MIT Press.
}
\seealso{
  \code{vignette("dravon", package = "dravon")};
  \code{\link{ms_model}}, \code{\link{ms_filter}}, \code{\link{ms_fit}}
}
\examples{
# Two-regime switching mean of the federal funds rate, fitted.
fit <- ms_fit(ms_regression(fedfunds, k = 2, names = c("low", "high")))
fit
sm <- ms_smooth(fit)
plot(sm, ylab = "percent")
predict(fit, n.ahead = 4)$mean
}
\keyword{package}
\keyword{ts}
