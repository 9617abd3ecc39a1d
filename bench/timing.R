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
