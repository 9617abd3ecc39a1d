# make bench: one table per performance target, both sides timed in one run
# (median seconds per call), with the ratio and how far the two sides'
# log-likelihoods agree. Run from the package root once the package is in
# lib/ and the peers in bench/lib/ (the Makefile does both).
#
#   make bench                                  every table
#   make bench BENCH_ARGS="engine peers"        some tables
#   make bench BENCH_ARGS="--quick kernel"      shorter timings
# Tables: engine peers kernel dense kfas hamilton gradient long fits tvtp many
# arrays sweep var race builders evaluation (and var_sizes, which takes long, only when
# asked; fixed, the last table of hamilton, alone).

.libPaths(c("lib", "bench/lib", .libPaths()))
suppressPackageStartupMessages(library(dravon))
have <- function(pkg) requireNamespace(pkg, quietly = TRUE)
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
tables <- c("engine", "peers", "kernel", "dense", "kfas", "hamilton", "gradient", "long",
            "fits", "tvtp", "many", "arrays", "sweep", "var", "race", "builders",
            "evaluation")
asked <- args[!startsWith(args, "--")]
if (length(bad <- setdiff(asked, c(tables, "var_sizes", "fixed"))))
  stop("unknown table ", paste(bad, collapse = ", "), "; the tables are ",
       paste(tables, collapse = " "), call. = FALSE)
want <- function(table) (!length(asked) && table %in% tables) || table %in% asked

source("bench/compile.R")
source("bench/models.R")
source("bench/peers.R")
source("bench/kfas.R")
options(width = 220, digits = 4, scipen = 6)

source("bench/timing.R")

raw_call <- function(entry, a) function() do.call(.C, c(list(entry), a, NAOK = TRUE))

# Whether two .C filter entries give identical results (the spare pointer
# and the trace flag aside), and the relative difference of their
# log-likelihoods (argument 29).
compare_raw <- function(entry1, entry2, a) {
  r1 <- raw_call(entry1, a)()
  r2 <- raw_call(entry2, a)()
  list(same = identical(r1[-c(19, 30)], r2[-c(19, 30)]), rel = rel(r1[[29]], r2[[29]]))
}

# Floating-point operations of one call of the dense recursion (every pair,
# every product in full, as the plain reading executes them); the small
# Cholesky inverse is counted as ny^3 + 2 ny^2 + 4 ny.
flops <- function(d) {
  ne <- d$ne; ny <- d$ny; nx <- d$nx; nm <- d$nm
  congruence <- 2 * ne^4 + ne^3
  pair <- (2 * ne^2 + ne) + (congruence + ne^2) +            # ap, Pp
    (2 * ny * ne + ny) + (2 * ny * nx + ny) +                # v
    2 * ne^2 * ny + (2 * ny^2 * ne + ny^2) +                 # PpW, F
    (ny^3 + 2 * ny^2 + 4 * ny) +                             # F^-1, |F|
    2 * ne * ny^2 + (2 * ne * ny + ne) + (2 * ne^2 * ny + ne^2) +  # K, au, Pu
    3 * ny^2 + 8                                             # v'F^-1 v, jd
  collapse <- nm + 3 * nm * ne + nm * (6 * ne^2 + ne)
  nm * congruence + d$nt * (nm^2 * pair + nm * collapse + nm^2 + 2)
}

# Relative difference of two log-likelihoods.
rel <- function(a, b) abs(a - b) / abs(b)

# Whether kimfilter computes our model (its mapped log-likelihood agrees):
# not where a switching B meets inputs other than ones, or the starting
# probabilities are not the chain's ergodic distribution.
kim_label <- function(case) {
  if (is.null(case$kim)) return("")
  if (rel(kim_ll(case, case$kim()), dravon_ll(case)) < 1e-9) "same model"
  else "same sizes, different model"
}

dravon_ll <- function(case, ...) ms_loglik(case$model, case$y, case$x, case$init, ...)
# A state model of three regimes (two elements, G, K and c) on 24 time
# points, with the start given in each form ms_loglik takes.
init_forms <- function() {
  set.seed(27)
  p <- matrix(c(0.8, 0.1, 0.1, 0.2, 0.7, 0.1, 0.1, 0.2, 0.7), 3)
  model <- ms_model(p, H = list(matrix(c(0.5, 0.1, 0, 0.3), 2), diag(0.2, 2), diag(c(-0.6, 0.8))),
                    K = list(matrix(c(1, 0.3, 0.3, 2), 2), diag(2), diag(c(0.5, 2))),
                    G = matrix(c(1, 0.2, 0, 1), 2), c = list(c(0.1, 0.2), c(0, 1), c(-1, 0)),
                    W = matrix(c(1, 0.5), 1), R = list(1, 2, 0.5))
  y <- rnorm(24)
  inits <- list(
    default = NULL,
    diagonal_cov = ms_init(cov = diag(2)),
    full_cov = ms_init(cov = matrix(c(2, 0.5, 0.5, 1), 2)),
    by_regime = list(state = list(c(1, 2), c(0, 1), c(3, -4)),
                     cov = list(diag(2), matrix(c(2, 0.5, 0.5, 1), 2), diag(3, 2))),
    stationary = ms_init(stationary = TRUE),
    stationary_diffuse = ms_init(stationary = TRUE, diffuse = 2, kappa = 10))
  out <- lapply(inits, function(init) list(model = model, y = y, init = init))
  names(out) <- paste0("state_24_", names(inits))
  out
}

loglik_timer <- function(case, ...) {
  force(case)
  function() ms_loglik(case$model, case$y, case$x, case$init, ...)
}

show <- function(title, rows, note = NULL) {
  for (k in grep("loglik$", names(rows)))
    if (is.numeric(rows[[k]])) rows[[k]] <- sprintf("%.5f", rows[[k]])
  cat("\n== ", title, " ==\n", sep = "")
  if (!is.null(note)) cat(paste0(note, "\n"), sep = "")
  print(rows, row.names = FALSE)
}

cases <- bench_cases(quick)
peak <- measure_peak(if (quick) 1e8 else 4e8)

# ---- the structure-aware engine --------------------------------------------

if (want("engine")) {
  engine_row <- function(label, name, target) {
    case <- cases[[name]]; a <- case$args; d <- case$dims
    plain <- per_call(raw_call("kfilter_plain", a))
    checked <- per_call(raw_call("kfilter_checked", a))
    raw <- per_call(raw_call("kfilter_timeloop", a))
    copies <- per_call(raw_call("kfilter_noop", a))
    same <- compare_raw("kfilter_plain", "kfilter_timeloop", a)
    data.frame(model = label, ne = d$ne, ny = d$ny, nm = d$nm, nt = d$nt,
               plain_ms = 1e3 * plain, checked_ms = 1e3 * checked,
               raw_ms = 1e3 * raw, plain_over_raw = plain / raw, target = target,
               checked_over_raw = checked / raw, arg_copies_ms = 1e3 * copies,
               without_copies = (plain - copies) / (raw - copies),
               raw_Gflops = flops(d) / raw / 1e9,
               raw_pct_of_peak = 100 * flops(d) / raw / peak$flops,
               same_bits = same$same, loglik_rel_diff = same$rel)
  }
  show("Engine: kfilter_timeloop (raw .C) against the straightforward readings",
       rbind(engine_row("dense switching DFM", "dynamic_factor", ">= 10"),
             engine_row("structured switching DFM", "structured_dfm", ">= 20 (goal 50)"),
             engine_row("3-regime local linear trend", "trend_3_regimes", ">= 2"),
             engine_row("fedfunds-size switching mean", "fedfunds", ">= 1.2")),
       c("plain: competent straightforward reading (raw pointers, -O2 -ffp-contract=off,",
         "  G K G' once per call, H Puc products once per row); checked: transcription",
         "  with bounds-checked accessors. All three through .C, whose copies of the",
         "  arguments (arg_copies_ms, an empty entry) every time includes;",
         "  without_copies: the plain/raw ratio with them taken off both sides.",
         "same_bits: every output of plain and raw identical; Gflop/s on the dense flop count."))
}

# ---- the engine against peers ----------------------------------------------

if (want("peers")) {
  rows <- list()
  add <- function(...) rows[[length(rows) + 1L]] <<- data.frame(...)
  ff <- cases$fedfunds
  ours_t <- per_call(loglik_timer(ff))
  sm <- statsmodels_run(ff$sm, budget = if (quick) 0.05 else 0.25)
  if (is.null(sm)) cat("\n(statsmodels not installed: its rows are skipped)\n")
  else add(comparison = "fedfunds: ms_loglik vs statsmodels MarkovRegression.loglike",
           dravon_us = 1e6 * ours_t, peer_us = 1e6 * sm[["loglike_seconds"]],
           peer_over_dravon = sm[["loglike_seconds"]] / ours_t, target = ">= 2",
           dravon_loglik = dravon_ll(ff), peer_loglik = sm[["loglik"]],
           rel_diff = rel(sm[["loglik"]], dravon_ll(ff)))
  nile <- cases$nile_local_level
  nile_t <- per_call(loglik_timer(nile))
  if (!is.null(nile$fkf)) {
    t <- per_call(nile$fkf)
    add(comparison = "Nile local level: ms_loglik vs FKF::fkf", dravon_us = 1e6 * nile_t,
        peer_us = 1e6 * t, peer_over_dravon = t / nile_t, target = "> 1",
        dravon_loglik = dravon_ll(nile), peer_loglik = nile$fkf()$logLik,
        rel_diff = rel(nile$fkf()$logLik, dravon_ll(nile)))
  }
  t <- per_call(nile$kalman)
  kl <- kalman_ll(nile, nile$kalman())
  add(comparison = "Nile local level: ms_loglik vs stats::KalmanLike",
      dravon_us = 1e6 * nile_t, peer_us = 1e6 * t, peer_over_dravon = t / nile_t,
      target = ">= 1/3", dravon_loglik = dravon_ll(nile), peer_loglik = kl,
      rel_diff = rel(kl, dravon_ll(nile)))
  for (name in c("fedfunds", "dynamic_factor", "structured_dfm", "trend_3_regimes",
                 "hamilton_ar4", "nile_local_level")) {
    case <- cases[[name]]
    if (is.null(case$kim)) next
    t <- per_call(case$kim, batches = 3)
    us <- per_call(loglik_timer(case))
    kll <- kim_ll(case, case$kim())
    add(comparison = paste0(name, ": ms_loglik vs kimfilter::kim_filter (mapped)"),
        dravon_us = 1e6 * us, peer_us = 1e6 * t, peer_over_dravon = t / us,
        target = "", dravon_loglik = dravon_ll(case), peer_loglik = kll,
        rel_diff = rel(kll, dravon_ll(case)))
  }
  show("Engine against peers (median microseconds per log-likelihood)",
       do.call(rbind, rows),
       c("kimfilter mapped so that the likelihoods agree: a switching mean as its Am",
         "  (its betaO does not switch) and its log-likelihood plus the constant",
         "  -(ny/2) log(2 pi) of every observed time point, which it leaves out.",
         "statsmodels and kimfilter also do the work of a full filter's outputs."))
}

# ---- kernel efficiency and the O(ne^3) arithmetic --------------------------

if (want("kernel")) {
  cat(sprintf(paste0("\n== H Puc H' kernel against this machine's measured no-FMA peak ==\n",
                     "peak: %.1f Gflop/s = %.2f flops/cycle at %.2f GHz (independent %d-wide",
                     " multiply and add chains, -ffp-contract=off; AVX2 with its 16 registers",
                     " reaches %.1f Gflop/s,\n  latency-bound; the clock from dependent",
                     " integer adds). Efficiency is per second, against the peak.\n"),
              peak$flops / 1e9, peak$per_cycle, peak$hz / 1e9, as.integer(peak$width),
              peak$avx2_16 / 1e9))
  kern <- do.call(rbind, lapply(c(4, 8, 12, 16, 20, 24, 40), function(n) {
    reps <- max(1, round(2e8 / (2 * n^4)))
    t <- per_call(function() .Call(dravon:::C_dravon_bench_congruence, n, reps))
    fl <- reps * (2 * n^4 + n^3)
    data.frame(n = n, flops_per_call = 2 * n^4 + n^3, Gflops = fl / t / 1e9,
               flops_per_cycle = fl / t / peak$hz, pct_of_peak = 100 * fl / t / peak$flops,
               target = if (n >= 12) ">= 50%" else "")
  }))
  print(kern, row.names = FALSE)

  big <- random_case(40, 4, 0, 2, if (quick) 20 else 60, seed = 9)
  if ("exact" %in% names(formals(ms_loglik))) {
    te <- per_call(loglik_timer(big), batches = 3)
    tf <- per_call(loglik_timer(big, exact = FALSE), batches = 3)
    show("ms_loglik(..., exact = FALSE) at ne = 40 (ny 4, nm 2)",
         data.frame(nt = big$dims$nt, exact_ms = 1e3 * te, fast_ms = 1e3 * tf,
                    exact_over_fast = te / tf, target = ">= 10",
                    rel_diff = rel(dravon_ll(big, exact = FALSE), dravon_ll(big)),
                    allowed = "<= 1e-10"))
  } else {
    cat("\n(ms_loglik has no argument exact yet: the ne = 40 row is skipped)\n")
  }
}

if (want("dense") || want("kfas")) source("bench/dense.R")

# ---- Hamilton's switching autoregression -----------------------------------

fit_cache <- new.env()
# A fit from the set-up's defaults, once per run: seconds and the fit.
timed_fit <- function(key, f) {
  if (is.null(fit_cache[[key]])) {
    t <- system.time(fit <- f())[["elapsed"]]
    fit_cache[[key]] <- list(seconds = t, fit = fit)
  }
  fit_cache[[key]]
}

if (want("hamilton")) {
  ham <- c("hamilton_ar4", "rgnp_ar1_switching", "rgnp_ar2_switching")
  if (!all(ham %in% names(cases))) {
    cat("\n(Hamilton's series not found: the ms_ar rows are skipped)\n")
  } else if (!have_statsmodels) {
    cat("\n(statsmodels not installed: the Hamilton table is skipped)\n")
  } else {
    rows <- list()
    labels <- c(hamilton_ar4 = "AR(4), switching mean (Hamilton)",
                rgnp_ar1_switching = "AR(1), switching mean and AR",
                rgnp_ar2_switching = "AR(2), switching mean and AR",
                fedfunds = "fedfunds switching mean")
    for (name in c(ham, "fedfunds")) {
      case <- cases[[name]]
      fit <- name %in% ham && (!quick || name == "hamilton_ar4")
      sm <- statsmodels_run(case$sm, fit = fit, budget = if (quick) 0.05 else 0.25)
      t <- per_call(loglik_timer(case))
      ll <- dravon_ll(case)
      rows[[length(rows) + 1L]] <- data.frame(
        model = labels[[name]], what = "ms_loglik / loglike()", dravon_ms = 1e3 * t,
        statsmodels_ms = 1e3 * sm[["loglike_seconds"]],
        ratio = sm[["loglike_seconds"]] / t,
        target = if (name == "hamilton_ar4") ">= 3 (goal 10)" else "",
        dravon_loglik = ll, statsmodels_loglik = sm[["loglik"]],
        rel_diff = rel(sm[["loglik"]], ll))
      if (!is.null(case$setup)) {
        # the form for a state the composite regime fixes, opt-in
        tf <- per_call(loglik_timer(case, fixed_state = TRUE))
        llf <- dravon_ll(case, fixed_state = TRUE)
        rows[[length(rows) + 1L]] <- data.frame(
          model = labels[[name]], what = "ms_loglik(fixed_state = TRUE) / loglike()",
          dravon_ms = 1e3 * tf, statsmodels_ms = 1e3 * sm[["loglike_seconds"]],
          ratio = sm[["loglike_seconds"]] / tf,
          target = if (name == "hamilton_ar4") ">= 3 (goal 5)" else "",
          dravon_loglik = llf, statsmodels_loglik = sm[["loglik"]],
          rel_diff = rel(sm[["loglik"]], llf))
        st <- case$setup; th <- case$theta
        tb <- per_call(function() {
          b <- st$build(th)
          ms_loglik(b$model, st$y, st$x, b$init)
        })
        rows[[length(rows) + 1L]] <- data.frame(
          model = labels[[name]], what = "build(theta) + ms_loglik / loglike()",
          dravon_ms = 1e3 * tb, statsmodels_ms = 1e3 * sm[["loglike_seconds"]],
          ratio = sm[["loglike_seconds"]] / tb, target = "", dravon_loglik = ll,
          statsmodels_loglik = sm[["loglik"]], rel_diff = rel(sm[["loglik"]], ll))
        # the fits' value-only evaluations use the setup's likelihood form
        b <- st$build(th)
        lf <- dravon:::likelihood_form(st, th, b)
        if (!identical(lf$model, b$model)) {
          tl <- per_call(function() ms_loglik(lf$model, lf$y, lf$x, lf$init))
          lfl <- ms_loglik(lf$model, lf$y, lf$x, lf$init)
          rows[[length(rows) + 1L]] <- data.frame(
            model = labels[[name]], what = sprintf(
              "ms_loglik in the fits' form (%d composites, no state) / loglike()",
              lf$model$dims[["nm"]]),
            dravon_ms = 1e3 * tl, statsmodels_ms = 1e3 * sm[["loglike_seconds"]],
            ratio = sm[["loglike_seconds"]] / tl, target = "", dravon_loglik = lfl,
            statsmodels_loglik = sm[["loglik"]], rel_diff = rel(sm[["loglik"]], lfl))
        }
      }
      if (fit) {
        f <- timed_fit(name, function() ms_fit(case$setup))
        fl <- logLik(f$fit)[1]
        rows[[length(rows) + 1L]] <- data.frame(
          model = labels[[name]], what = "ms_fit / fit(), defaults",
          dravon_ms = 1e3 * f$seconds, statsmodels_ms = 1e3 * sm[["fit_seconds"]],
          ratio = sm[["fit_seconds"]] / f$seconds,
          target = if (name == "hamilton_ar4") ">= 2 (goal 5)" else "",
          dravon_loglik = fl, statsmodels_loglik = sm[["fit_loglik"]],
          rel_diff = rel(sm[["fit_loglik"]], fl))
        cat(sprintf("%s: ms_fit %d likelihood evaluations; statsmodels fit() %d function and %d gradient calls\n",
                    labels[[name]], f$fit$evaluations, as.integer(sm[["fit_evaluations"]]),
                    as.integer(sm[["fit_gradient_calls"]])))
      }
    }
    show("ms_ar and switching regressions against statsmodels (Debian python3-statsmodels)",
         do.call(rbind, rows),
         c("ratio = statsmodels / dravon; log-likelihoods at the same parameters",
           "(fits: the maxima each reaches; Hamilton's maximum is -181.26339).",
           "ms_loglik times the fixed model; build + ms_loglik is one optimiser evaluation."))
  }
}

# ms_loglik's own cost around the compiled likelihood: the bare .Call on
# the arrays and start R's full path builds, against ms_loglik on the
# user's objects, timed in alternating batches (a short series shows the
# fixed cost beside the engine's); with the filtered probabilities and the
# gradient, whose bare calls are the entries R's path makes. Part of the
# hamilton table, and alone as `fixed`.
if (want("hamilton") || "fixed" %in% asked) {
  short <- if (!is.null(cases$fedfunds)) list(fedfunds_24_months = within(cases$fedfunds, {
    y <- y[1:24]; x <- x[1:24]
  }), fedfunds_1_month = within(cases$fedfunds, {
    y <- y[1]; x <- x[1]
  }))
  forms <- init_forms()
  with_flags <- function(case, ...) within(case, flags <- list(...))
  flagged <- list(
    state_24_default_gradient = with_flags(forms$state_24_default, gradient = TRUE),
    state_24_stationary_gradient = with_flags(forms$state_24_stationary, gradient = TRUE),
    state_24_default_filtered_ts = with_flags(within(forms$state_24_default,
                                                     y <- ts(y, start = c(2001, 3), frequency = 12)),
                                              filtered = TRUE))
  if (!is.null(cases$hamilton_ar4))
    flagged$hamilton_ar4_filtered_base_ts <- with_flags(cases$hamilton_ar4, filtered = TRUE)
  fixed_cases <- c(cases[intersect(c("fedfunds", "hamilton_ar4"), names(cases))], short,
                   forms, flagged)
  fixed <- do.call(rbind, lapply(names(fixed_cases), function(name) {
    case <- fixed_cases[[name]]
    flags <- modifyList(list(filtered = FALSE, gradient = FALSE), as.list(case$flags))
    data <- dravon:::loglik_data(case$model, case$y, case$x, "bench")
    start <- dravon:::loglik_start(dravon:::resolve_init(case$init, case$model, "bench"))
    start$burn <- 0L
    arrays <- dravon:::model_arrays(case$model)
    dims <- data$dims; yt <- data$yt; xt <- data$xt
    bare <- if (flags$gradient) {
      entry <- dravon:::C_dravon_loglik_gradient
      options <- list(scaled = FALSE, zero_p = FALSE)
      function() .Call(entry, dims, arrays, start, yt, xt, options)
    } else {
      entry <- dravon:::C_dravon_loglik
      options <- list(scaled = FALSE, filtered = flags$filtered, exact = TRUE)
      function() .Call(entry, dims, arrays, start, yt, xt, options)
    }
    user <- do.call(loglik_timer, c(list(case), flags))
    t <- per_call_together(list(bare, user))
    value <- function(out) as.vector(if (is.list(out)) out$loglik else out)
    data.frame(model = name, call_us = 1e6 * t[1], ms_loglik_us = 1e6 * t[2],
               fixed_cost_us = 1e6 * (t[2] - t[1]), target = "< 5",
               same_loglik = identical(value(bare()), value(user())))
  }))
  show("ms_loglik's fixed cost: the bare .Call against ms_loglik, same run", fixed,
       "medians of alternating batches; fixed_cost = ms_loglik - .Call")
}

# ---- the exact gradient ----------------------------------------------------

if (want("gradient")) {
  if ("gradient" %in% names(formals(ms_loglik))) {
    grad <- do.call(rbind, lapply(intersect(c("fedfunds", "hamilton_ar4", "dynamic_factor",
                                              "structured_dfm", "large"), names(cases)),
                                  function(name) {
      case <- cases[[name]]
      t1 <- per_call(loglik_timer(case), batches = 3)
      tg <- per_call(loglik_timer(case, gradient = TRUE), batches = 3)
      g <- dravon_ll(case, gradient = TRUE)
      data.frame(model = name, loglik_ms = 1e3 * t1, gradient_ms = 1e3 * tg,
                 cost_over_loglik = tg / t1, target = "<= 4 (goal 2)",
                 loglik_rel_diff = rel(as.numeric(g), dravon_ll(case)))
    }))
    show("Cost of ms_loglik(..., gradient = TRUE) over one log-likelihood", grad)
  } else {
    cat("\n(ms_loglik has no argument gradient yet: the gradient cost table is skipped)\n")
  }
}

if (want("long")) source("bench/long.R")
if (want("fits")) source("bench/fit.R")
if (want("race")) source("bench/race.R")
if (want("builders")) source("bench/builders.R")
if (want("evaluation")) source("bench/evaluation.R")
if (want("tvtp")) source("bench/tvtp.R")
if (want("many")) source("bench/fit_many.R")
if (want("arrays")) source("bench/time_varying.R")
if (want("var") || want("var_sizes")) source("bench/var.R")

# ---- the general sweep: sizes, both baselines, every contender -------------

if (want("sweep")) {
  sweep_row <- function(name, case) {
    d <- case$dims
    a <- case$args
    plain <- per_call(raw_call("kfilter_plain", a))
    # the checked transcription takes seconds a call on the largest cases
    checked <- if (flops(d) < 2e8) per_call(raw_call("kfilter_checked", a)) else NA
    fast <- per_call(raw_call("kfilter_timeloop", a))
    same <- compare_raw("kfilter_plain", "kfilter_timeloop", a)$same
    filt <- per_call(function() ms_filter(case$model, case$y, case$x, case$init))
    ll <- per_call(loglik_timer(case))
    kim <- if (!is.null(case$kim)) per_call(case$kim, batches = 3) else NA
    fkf <- if (!is.null(case$fkf)) per_call(case$fkf) else NA
    data.frame(case = name, ne = d$ne, ny = d$ny, nx = d$nx, nm = d$nm, nt = d$nt,
               plain_us = 1e6 * plain, checked_us = 1e6 * checked, raw_us = 1e6 * fast,
               ms_filter_us = 1e6 * filt, ms_loglik_us = 1e6 * ll,
               kimfilter_us = 1e6 * kim, kimfilter = kim_label(case), FKF_us = 1e6 * fkf,
               plain_over_raw = plain / fast, filter_over_loglik = filt / ll,
               Mflop = flops(d) / 1e6, same_bits = same)
  }
  show("Sweep: median microseconds per call",
       do.call(rbind, Map(sweep_row, names(cases), cases)),
       c("plain/checked: the two baselines (see the engine table), checked only below",
         "200 Mflop; Mflop: the dense recursion's count."))
  peer_row <- function(name, case) {
    ours <- dravon_ll(case)
    kim <- if (!is.null(case$kim)) kim_ll(case, case$kim()) else NA
    fkf <- if (!is.null(case$fkf)) case$fkf()$logLik else NA
    data.frame(case = name, dravon = ours, kimfilter_mapped = kim, FKF = fkf,
               kim_rel_diff = rel(kim, ours), FKF_rel_diff = rel(fkf, ours),
               kimfilter = kim_label(case))
  }
  show("Log-likelihoods beside the peers' (same model and data)",
       do.call(rbind, Map(peer_row, names(cases), cases)))
  if (exists("ms_smooth")) {
    case <- cases[["fedfunds"]]
    f <- ms_filter(case$model, case$y, case$x, case$init)
    sm <- per_call(function() ms_smooth(f))
    fl <- per_call(function() ms_filter(case$model, case$y, case$x, case$init))
    cat(sprintf("\nms_smooth / ms_filter on the federal funds model: %.2f\n", sm / fl))
  }
}
