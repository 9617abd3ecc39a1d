# `run` (a function of no arguments) timed once at its fastest, then run
# again with an interrupt sent to this process at `share` of that time:
# what it returned ("interrupted" when the interrupt ended it), the seconds
# it took and the seconds of a whole run.
run_interrupted <- function(run, share = 0.35) {
  whole <- min(replicate(2, system.time(run())[["elapsed"]]))
  t0 <- proc.time()[["elapsed"]]
  system2("sh", c("-c", shQuote(sprintf("sleep %.3f; kill -INT %d",
                                        share * whole, Sys.getpid()))),
          wait = FALSE)
  out <- tryCatch(run(), interrupt = function(e) "interrupted")
  list(out = out, taken = proc.time()[["elapsed"]] - t0, whole = whole)
}
