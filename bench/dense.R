# Sourced by bench/run.R: the exact path at every state size (table dense),
# and one-regime dense models against KFAS (tables dense and kfas).

# Flops per second of A S A' (the kernel alone) and of ms_loglik on a
# one-regime dense model, at orders with leftover rows and columns beside
# the nearest multiple of eight: each pair's two sides timed in alternating
# batches (per_call_together), so that both see the same load.
congruence_call <- function(n) {
  reps <- max(1, round(2e7 / (2 * n^4)))
  list(f = function() .Call(dravon:::C_dravon_bench_congruence, n, reps),
       flops = reps * (2 * n^4 + n^3))
}
loglik_call <- function(ne) {
  case <- dense_case(ne, 2, if (quick) 100 else 300, seed = ne)
  list(f = loglik_timer(case), flops = flops(case$dims))
}
# flops per second of each of the calls `cs`, timed together
rates_together <- function(cs) {
  t <- per_call_together(lapply(cs, `[[`, "f"), batches = 9)
  vapply(cs, `[[`, numeric(1), "flops") / t
}
pairs <- list(c(9, 8), c(17, 16), c(23, 24), c(31, 32))
if (want("dense")) show("Exact path per flop at leftover orders (ne) against a multiple of eight (ne8)",
     do.call(rbind, lapply(pairs, function(p) {
       k <- rates_together(lapply(p, congruence_call)); k8 <- k[2]; k <- k[1]
       l <- rates_together(lapply(p, loglik_call)); l8 <- l[2]; l <- l[1]
       data.frame(ne = p[1], ne8 = p[2], kernel_Gflops = k / 1e9,
                  kernel8_Gflops = k8 / 1e9, kernel_ratio = k / k8,
                  loglik_Gflops = l / 1e9, loglik8_Gflops = l8 / 1e9,
                  loglik_ratio = l / l8, target = ">= 1")
     })),
     c("kernel: A S A' alone (2 ne^4 + ne^3 flops); loglik: ms_loglik of a one-regime",
       "  model with dense H and W, ny = 2, on the dense recursion's flop count.",
       "ratio: flops per second at ne over those at ne8, the two timed in alternating",
       "  batches (medians of 9)."))

if (!have("KFAS")) {
  cat("\n(KFAS not installed: the one-regime dense table is skipped)\n")
} else {
  rows <- list()
  for (ny in c(10, 20, 40)) for (ne in c(5, 10, 15, 20)) {
    case <- dense_case(ne, ny, if (quick) 200 else 500, seed = 100 * ny + ne)
    kfas <- kfas_setup(case)
    ours <- dravon_ll(case); fast <- dravon_ll(case, exact = FALSE); theirs <- kfas()
    # the three in alternating batches, medians of 9
    t <- per_call_together(list(loglik_timer(case), loglik_timer(case, exact = FALSE), kfas),
                           batches = 9)
    td <- t[1]; tf <- t[2]; tk <- t[3]
    rows[[length(rows) + 1L]] <- data.frame(
      ny = ny, ne = ne, nt = case$dims$nt, dravon_ms = 1e3 * td, fast_ms = 1e3 * tf,
      KFAS_ms = 1e3 * tk, KFAS_over_dravon = tk / td, KFAS_over_fast = tk / tf,
      target = ">= 1", dravon_loglik = ours, KFAS_loglik = as.numeric(theirs),
      rel_diff = rel(as.numeric(theirs), ours), fast_rel_diff = rel(fast, ours))
  }
  show("One-regime dense models: ms_loglik against KFAS logLik (median ms per call)",
       do.call(rbind, rows),
       c("dense H and W, G = I, diagonal R; KFAS's a1 and P1 the first prediction of",
         "  our start. KFAS takes the series one at a time (O(ny ne^2) a time point);",
         "  the exact recursion inverts F (O(ny^3)) in the specified arithmetic.",
         "fast: ms_loglik(..., exact = FALSE), which takes the series of a diagonal R",
         "  one at a time and forms H P H' as (H P) H'; fast_rel_diff against the exact one.",
         "The three sides timed in alternating batches (medians of 9)."))
}
