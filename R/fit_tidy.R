# More methods of a fit: its data with the fitted values and regime
# probabilities, simulation from the fitted model, and the broom-style
# summaries tidy(), glance() and augment() of the generics package.

as.data.frame.ms_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  refuse_dots("as.data.frame.ms_fit", list(...), c("x", "row.names", "optional"))
  f <- ms_filter(x)
  sm <- ms_smooth(f)
  y <- bare(f$y)
  fit <- one_step_mean(f)
  res <- y - fit
  one <- ncol(y) == 1L
  colnames(fit) <- if (one) "fitted" else paste0("fitted_", colnames(y))
  colnames(res) <- if (one) "residual" else paste0("residual_", colnames(y))
  smo <- bare(sm$smoothed)
  filt <- bare(f$filtered)
  colnames(smo) <- paste0("smoothed_", colnames(smo))
  colnames(filt) <- paste0("filtered_", colnames(filt))
  out <- data.frame(time = filter_time(f), y, fit, res, smo, filt,
                    check.names = !optional)
  tv <- tvtp_columns(x)
  if (!is.null(tv)) out <- cbind(out, tv)
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

# Series from the fitted model with the fit's inputs and starting values,
# as stats::simulate(): a data frame with a column per simulation (sim_1,
# ...), the simulated regimes in attribute "regime", the random state in
# attribute "seed".
simulate.ms_fit <- function(object, nsim = 1, seed = NULL, composite = FALSE,
                            ...) {
  fun <- "simulate.ms_fit"
  refuse_dots(fun, list(...), c("object", "nsim", "seed", "composite"))
  nsim <- check_count(nsim, fun, "nsim")
  check_seed(seed, fun)
  check_flag(composite, fun, "composite")
  model <- object$model
  map <- if (!composite) base_map(model, fun)
  n <- NROW(object$y)
  x <- as_inputs(object$x, n, model$dims[["nx"]], fun)
  init <- resolve_init(object$init, model, fun, cov_default = NULL)
  if (is.null(seed)) {
    if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
    state <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  } else {
    state <- structure(seed, kind = as.list(RNGkind()))
  }
  sims <- with_seed(seed, lapply(seq_len(nsim), function(i)
    base_simulation(simulate_path(model, n, x, init, NULL), map)), fun)
  sn <- colnames(bare(named_series(object)))
  cols <- function(i) if (NCOL(object$y) == 1L) paste0("sim_", i) else paste0("sim_", i, "_", sn)
  out <- do.call(data.frame, c(lapply(seq_len(nsim), function(i) {
    m <- sims[[i]]$y
    colnames(m) <- cols(i)
    m
  }), list(check.names = FALSE)))
  regime <- data.frame(lapply(sims, function(s) s$regime))
  names(regime) <- paste0("sim_", seq_len(nsim))
  attr(out, "regime") <- regime
  attr(out, "seed") <- state
  out
}

tidy.ms_fit <- function(x, conf.int = FALSE, conf.level = 0.95,
                        natural = TRUE, ...) {
  fun <- "tidy.ms_fit"
  refuse_dots(fun, list(...), c("x", "conf.int", "conf.level", "natural"))
  check_flag(conf.int, fun, "conf.int")
  check_flag(natural, fun, "natural")
  tab <- estimate_table(x, natural, check_level(conf.level, fun))
  z <- tab[, 1L] / tab[, 2L]
  out <- data.frame(term = rownames(tab), estimate = tab[, 1L],
                    std.error = tab[, 2L], statistic = z,
                    p.value = 2 * stats::pnorm(-abs(z)),
                    row.names = NULL, stringsAsFactors = FALSE)
  if (conf.int) {
    out$conf.low <- tab[, 3L]
    out$conf.high <- tab[, 4L]
  }
  tp <- x$setup$terms
  if (natural && !is.null(tp) && identical(tp$term, out$term)) {
    out <- cbind(out["term"], tp[c("component", "regime")], out[-1L])
  }
  out
}

glance.ms_fit <- function(x, ...) {
  refuse_dots("glance.ms_fit", list(...), "x")
  ll <- stats::logLik(x)
  data.frame(logLik = as.double(ll), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             df = attr(ll, "df"), nobs = x$nobs,
             converged = x$convergence == 0L && !isTRUE(x$unbounded),
             starts = nrow(x$starts), warnings = length(x$status))
}

augment.ms_fit <- function(x, ...) {
  refuse_dots("augment.ms_fit", list(...), "x")
  out <- as.data.frame(x)
  nms <- names(out)
  fixed <- c(fitted = ".fitted", residual = ".resid")
  hit <- nms %in% names(fixed)
  nms[hit] <- fixed[nms[hit]]
  prob <- startsWith(nms, "smoothed_") | startsWith(nms, "filtered_") |
    startsWith(nms, "fitted_") | startsWith(nms, "residual_")
  nms[prob] <- paste0(".", nms[prob])
  names(out) <- nms
  out
}

# tidy, glance and augment are methods of the generics package's generics
# (which broom re-exports), registered when that package is loaded.
register_generics <- function() {
  ns <- environment(register_generics)
  reg <- function(...) {
    for (g in c("tidy", "glance", "augment")) {
      registerS3method(g, "ms_fit", get(paste0(g, ".ms_fit"), envir = ns),
                       envir = asNamespace("generics"))
    }
    registerS3method("tidy", "ms_var_fit", get("tidy.ms_var_fit", envir = ns),
                     envir = asNamespace("generics"))
  }
  if (isNamespaceLoaded("generics")) reg()
  setHook(packageEvent("generics", "onLoad"), reg)
}

.onLoad <- function(libname, pkgname) {
  register_generics()
  register_autoplot()
}
