# One operation on a long series, for bench/long.R, which runs it in its own
# process to read the peak memory: Rscript bench/long_series.R WHAT NT LIB
# with WHAT one of loglik, gradient, filter, filter_keep. Prints the seconds
# of the operation (after the data are made) and its log-likelihood.
args <- commandArgs(trailingOnly = TRUE)
what <- args[1]; nt <- as.numeric(args[2])
.libPaths(c(args[3], .libPaths()))
suppressPackageStartupMessages(library(dravon))
# two regimes, a two-element state, one series
model <- ms_model(p = matrix(c(0.95, 0.05, 0.1, 0.9), 2),
                  H = list(diag(c(0.5, 0.3)), matrix(c(0.6, 0.1, -0.2, 0.4), 2)),
                  K = diag(2), W = matrix(c(1, 0.5), 1), R = list(1, 3))
set.seed(1)
y <- rnorm(nt)
run <- switch(what,
  loglik = function() ms_loglik(model, y),
  gradient = function() ms_loglik(model, y, gradient = TRUE),
  filter = function() ms_filter(model, y)$loglik,
  filter_keep = function() ms_filter(model, y, keep = character(0))$loglik)
t <- system.time(ll <- run())[["elapsed"]]
cat(sprintf("seconds %.3f loglik %.10g\n", t, as.numeric(ll)))
