# The benchmarks' timer; `quick` (shorter timings) is set by the script.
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

# Median seconds per call of each function in `fs`, timed in alternating
# batches of the same number of calls, so that both sides of a ratio see
# the same load. The batch is sized from the slowest function (its batch
# takes about `budget` seconds), each function's cost first measured by
# calls repeated until they take a quarter of the budget.
per_call_together <- function(fs, budget = if (quick) 0.05 else 0.25, batches = 7) {
  slowest <- max(vapply(fs, function(f) {
    f()
    n <- 1
    repeat {
      t <- system.time(for (k in seq_len(n)) f())[["elapsed"]]
      if (t >= budget / 4 || n > 1e6) break
      n <- n * 4
    }
    t / n
  }, numeric(1)))
  n <- max(1, min(1e6, ceiling(budget / max(slowest, 1e-7))))
  times <- matrix(0, batches, length(fs))
  for (b in seq_len(batches))
    for (k in seq_along(fs)) {
      f <- fs[[k]]
      times[b, k] <- system.time(for (i in seq_len(n)) f())[["elapsed"]] / n
    }
  apply(times, 2L, median)
}
