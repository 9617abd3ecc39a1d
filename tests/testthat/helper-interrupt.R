# `run` (a function of no arguments) timed once at its fastest, then run
# again with an interrupt sent to this process at `share` of that time:
# what it returned ("interrupted" when the interrupt ended it), the seconds
# it took and the seconds of a whole run. An interrupt that reaches the
# process only after the call has returned (a loaded machine delays the
# sender) is taken here, not in a later test, and the run is tried again, up
# to `tries` times; code that never sees the interrupt fails every try.
run_interrupted <- function(run, share = 0.35, tries = 3L) {
  whole <- min(replicate(2, system.time(run())[["elapsed"]]))
  for (k in seq_len(tries)) {
    got <- interrupt_at(run, share * whole)
    if (!got$late) break
  }
  list(out = got$out, taken = got$taken, whole = whole)
}

interrupt_at <- function(run, after) {
  sent <- tempfile()
  on.exit(unlink(sent))
  t0 <- proc.time()[["elapsed"]]
  system2("sh", c("-c", shQuote(sprintf("sleep %.3f; kill -INT %d; : > '%s'",
                                        after, Sys.getpid(), sent))),
          wait = FALSE)
  out <- tryCatch({
    value <- run()
    t1 <- proc.time()[["elapsed"]]
    while (!file.exists(sent) && proc.time()[["elapsed"]] - t1 < 30) Sys.sleep(0.01)
    Sys.sleep(0.5)
    value
  }, interrupt = function(e) "interrupted")
  taken <- proc.time()[["elapsed"]] - t0
  # `value` is bound only when the call returned
  if (exists("value", inherits = FALSE))
    return(list(out = value, taken = t1 - t0, late = TRUE))
  list(out = out, taken = taken, late = FALSE)
}
