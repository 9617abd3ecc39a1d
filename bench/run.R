# make bench: median time per call of each contender, side by side in one
# run, with the ratios, flops per call and the main kernel's flops per cycle.
# Run from the package root after the package is installed into lib/ and the
# peers into bench/lib/ (the Makefile does both).

.libPaths(c("lib", "bench/lib", .libPaths()))
suppressPackageStartupMessages(library(dravon))
have <- function(pkg) requireNamespace(pkg, quietly = TRUE)
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args

# The baseline: a plain transcription with checked accesses, same flags.
flags <- sub("^PKG_CXXFLAGS = ", "",
             grep("^PKG_CXXFLAGS", readLines("src/Makevars"), value = TRUE))
owd <- setwd("bench/baseline")
Sys.setenv(PKG_CXXFLAGS = flags)
rc <- system2(file.path(R.home("bin"), "R"),
              c("CMD", "SHLIB", "-o", "baseline.so", Sys.glob("*.cpp"),
                "../../src/host/host.cpp", "../../src/filter/dims.cpp",
                "../../src/inversion/cholesk.cpp",
                "../../src/inversion/cholinv.cpp"), stdout = FALSE)
setwd(owd)
stopifnot(rc == 0)
dyn.load("bench/baseline/baseline.so")

source("bench/models.R")

# Median seconds per call over batches of at least `budget` seconds.
per_call <- function(f, budget = if (quick) 0.05 else 0.25, batches = 5) {
  f()
  n <- 1
  repeat {
    t <- system.time(for (k in seq_len(n)) f())[["elapsed"]]
    if (t >= budget / 4 || n > 1e6) break
    n <- n * 4
  }
  n <- max(1, ceiling(n * budget / max(t, 1e-3)))
  median(vapply(seq_len(batches), function(b)
    system.time(for (k in seq_len(n)) f())[["elapsed"]] / n, numeric(1)))
}

raw_call <- function(entry, a) function() do.call(.C, c(list(entry), a, NAOK = TRUE))

# Floating-point operations of one call as the recursion specifies them.
flops <- function(d) {
  ne <- d$ne; ny <- d$ny; nx <- d$nx; nm <- d$nm
  pair <- 2 * ne^2 + 2 * 3 * ne^4 + ne^2 + 2 * ny * ne + 2 * ny * nx +
    2 * ne^2 * ny + 2 * ny^2 * ne + ny^2 + ny^3 + 2 * ne * ny^2 + 2 * ne * ny +
    2 * ne^2 * ny + ne^2 + 3 * ny^2 + 8
  collapse <- nm * (3 * ne + 5 * ne^2) + nm
  d$nt * (nm^2 * pair + nm * collapse)
}

row_of <- function(name, case) {
  d <- case$dims
  a <- case$args
  base <- per_call(raw_call("kfilter_baseline", a))
  fast <- per_call(raw_call("kfilter_timeloop", a))
  same <- identical(raw_call("kfilter_baseline", a)(),
                    raw_call("kfilter_timeloop", a)())
  filt <- per_call(function() ms_filter(case$model, case$y, case$x, case$init))
  ll <- per_call(function() ms_loglik(case$model, case$y, case$x, case$init))
  kim <- if (!is.null(case$kim)) per_call(case$kim) else NA
  fkf <- if (!is.null(case$fkf)) per_call(case$fkf) else NA
  data.frame(case = name, ne = d$ne, ny = d$ny, nx = d$nx, nm = d$nm, nt = d$nt,
             baseline_us = 1e6 * base, raw_us = 1e6 * fast,
             ms_filter_us = 1e6 * filt, ms_loglik_us = 1e6 * ll,
             kimfilter_us = 1e6 * kim, FKF_us = 1e6 * fkf,
             base_over_raw = base / fast, filter_over_loglik = filt / ll,
             kim_over_loglik = kim / ll, fkf_over_loglik = fkf / ll,
             Mflop = flops(d) / 1e6, identical = same)
}

cases <- bench_cases(quick)
rows <- do.call(rbind, Map(row_of, names(cases), cases))
options(width = 200, digits = 4)
cat("\nMedian time per call (microseconds) and ratios\n")
print(rows, row.names = FALSE)

cat("\nLog-likelihoods beside the peers' (same model and data)\n")
print(do.call(rbind, lapply(names(cases), function(n) peer_logliks(n, cases[[n]]))),
      row.names = FALSE)

# The H Puc H' kernel alone: 2 n^4 + n^3 flops per call.
ghz <- cpu_ghz()
kern <- do.call(rbind, lapply(c(4, 8, 12, 16, 20, 24), function(n) {
  reps <- max(1, round(2e8 / (2 * n^4)))
  t <- per_call(function() .Call(dravon:::C_dravon_bench_congruence, n, reps))
  fl <- reps * (2 * n^4 + n^3)
  data.frame(n = n, Gflops = fl / t / 1e9, flops_per_cycle = fl / t / (ghz * 1e9))
}))
cat(sprintf("\nH Puc H' kernel (clock %.2f GHz; peak without FMA assumed 16 flops/cycle:\n", ghz),
    "two 256-bit multiply and two 256-bit add pipes per cycle on this Zen 3 core)\n", sep = "")
print(kern, row.names = FALSE)

if (exists("ms_smooth")) {
  case <- cases[["fedfunds"]]
  f <- ms_filter(case$model, case$y, case$x, case$init)
  sm <- per_call(function() ms_smooth(f))
  fl <- per_call(function() ms_filter(case$model, case$y, case$x, case$init))
  cat(sprintf("\nms_smooth / ms_filter on the federal funds model: %.2f\n", sm / fl))
}

source("bench/fit.R")
