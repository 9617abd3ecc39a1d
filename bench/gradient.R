# The gradient's cost over one likelihood evaluation, same model, data and
# path on both sides (their log-likelihoods are checked to agree first).
# Run from the package root after `make install` into lib/:
#   Rscript bench/gradient.R
.libPaths(c("lib", .libPaths()))
suppressPackageStartupMessages(library(dravon))
source("bench/models.R")

seconds <- function(f, budget = 0.5) {
  f()
  n <- 1
  repeat {
    t <- system.time(for (k in seq_len(n)) f())[["elapsed"]]
    if (t >= budget) return(t / n)
    n <- n * 2
  }
}

hamilton_case <- function() {
  s <- ms_ar(rgnp, order = 4, k = 2)
  b <- s$build(s$start)
  list(model = b$model, y = as.numeric(s$y), x = s$x, init = b$init)
}

cases <- list(fedfunds = fedfunds_case(), hamilton_ar4 = hamilton_case(),
              dfm_ne12 = random_case(12, 4, 1, 2, 480, seed = 4),
              large_ne20 = random_case(20, 6, 2, 3, 1000, seed = 5))
rows <- list()
for (nme in names(cases)) {
  k <- cases[[nme]]
  for (scaled in c(FALSE, TRUE)) {
    L <- ms_loglik(k$model, k$y, k$x, k$init, scaled = scaled)
    G <- ms_loglik(k$model, k$y, k$x, k$init, scaled = scaled, gradient = TRUE)
    stopifnot(identical(L, as.vector(G)))
    t1 <- seconds(function() ms_loglik(k$model, k$y, k$x, k$init, scaled = scaled))
    t2 <- seconds(function() ms_loglik(k$model, k$y, k$x, k$init, scaled = scaled,
                                       gradient = TRUE))
    d <- k$model$dims
    rows[[length(rows) + 1L]] <- data.frame(
      case = nme, scaled = scaled, nt = NROW(k$y), nm = d[["nm"]], ne = d[["ne"]],
      ny = d[["ny"]], loglik_ms = 1e3 * t1, gradient_ms = 1e3 * t2,
      ratio = t2 / t1)
  }
}
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
