# The share of a fit's gradient evaluation spent outside the compiled
# gradient entry: ms_fit()'s gradient at the starting values against the
# entry alone (loglik_with_gradient, the .Call and the naming of its
# arrays) on the arguments that evaluation gives it, for the fedfunds
# regression and Hamilton's autoregression of order 4. Run from the package
# root after installing into lib/ (or give another library):
#   Rscript bench/gradient_share.R [--lib=path]
args <- commandArgs(trailingOnly = TRUE)
lib <- sub("^--lib=", "", grep("^--lib=", args, value = TRUE))
.libPaths(c(if (length(lib)) lib else "lib", .libPaths()))
suppressPackageStartupMessages(library(dravon))
ns <- asNamespace("dravon")

# Median seconds per call of f over 15 batches of about 0.1 s each.
seconds <- function(f) {
  once <- system.time(for (i in 1:10) f())[["elapsed"]] / 10
  n <- max(5L, ceiling(0.1 / max(once, 1e-6)))
  stats::median(replicate(15, system.time(for (i in seq_len(n)) f())[["elapsed"]] / n))
}

# The arguments a fit's gradient evaluation passes to the entry.
entry_arguments <- function(problem, theta) {
  entry <- get("loglik_with_gradient", ns)
  seen <- NULL
  unlockBinding("loglik_with_gradient", ns)
  assign("loglik_with_gradient", function(...) { seen <<- list(...); entry(...) }, ns)
  on.exit({ assign("loglik_with_gradient", entry, ns)
            lockBinding("loglik_with_gradient", ns) })
  dravon:::fit_gradient(problem, theta)
  list(entry = entry, args = seen)
}

cases <- list(`fedfunds ms_regression` = ms_regression(fedfunds),
              `rgnp ms_ar(order = 4)` = ms_ar(rgnp, order = 4))
rows <- lapply(names(cases), function(nm) {
  setup <- cases[[nm]]
  problem <- dravon:::fit_problem("ms_fit", setup,
                                  dravon:::fit_control("ms_fit", NULL, list()))
  theta <- setup$start
  e <- entry_arguments(problem, theta)
  stopifnot(identical(as.vector(do.call(e$entry, e$args)),
                      dravon:::fit_gradient(problem, theta)$loglik))
  total <- seconds(function() dravon:::fit_gradient(problem, theta))
  engine <- seconds(function() do.call(e$entry, e$args))
  data.frame(fit = nm, gradient_ms = 1e3 * total, entry_ms = 1e3 * engine,
             outside_share = 1 - engine / total)
})
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
