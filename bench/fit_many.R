# ms_fit_many on many short series: serial against workers on sockets
# without the small-packet delay (the clusters that cl = n makes), R's
# default sockets, futures of a multisession plan and a PSOCK cluster of
# two "hosts" (localhost and 127.0.0.1, the second reached through a local
# stand-in for ssh). Every run must give the serial fits; efficiency is the
# speed-up over serial per worker, from the median of three runs. Sourced by bench/run.R (`quick` from
# there): 200 series of 300 points (50 with --quick). The machine's load
# average is shown before and after: other jobs take cores from the workers.

many_n <- if (quick) 50L else 200L
many_truth <- ms_model(p = matrix(c(0.95, 0.05, 0.10, 0.90), 2),
                       B = list(0, 2), R = 1, names = c("low", "high"))
many_setups <- lapply(seq_len(many_n), function(s) {
  ms_regression(ms_simulate(many_truth, 300, x = rep(1, 300), seed = s)$y[, 1], k = 2)
})
many_core <- function(fits) lapply(fits, function(f) f[c("coefficients", "vcov", "loglik", "evaluations")])
load_average <- function() {
  if (file.exists("/proc/loadavg")) strsplit(readLines("/proc/loadavg"), " ")[[1]][1] else NA
}

# median seconds of `times` runs (other jobs on the machine make single
# runs vary by a third)
many_time <- function(run, times = 3L) {
  median(vapply(seq_len(times), function(i) system.time(run())[["elapsed"]], double(1)))
}
many_serial <- ms_fit_many(many_setups, seed = 1)
many_serial_s <- many_time(function() ms_fit_many(many_setups, seed = 1))
many_row <- function(backend, workers, run) {
  fits <- run(many_setups)               # the workers load dravon
  s <- many_time(function() run(many_setups))
  data.frame(backend = backend, workers = workers, seconds = s,
             speed_up = many_serial_s / s, efficiency = many_serial_s / s / workers,
             identical_to_serial = identical(many_core(fits), many_core(many_serial)))
}
on_cluster <- function(cl) function(setups) ms_fit_many(setups, seed = 1, cl = cl)
default_cluster <- function(n) {
  cl <- parallel::makePSOCKcluster(n)
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  cl
}
# a second host: parallel starts the worker on 127.0.0.1 through `rshcmd`,
# here a script that runs the command on this machine
two_hosts <- function() {
  ssh <- tempfile("ssh")
  writeLines(c("#!/bin/sh", "# host command: the command, here",
               "for command; do :; done", "exec sh -c \"$command\""), ssh)
  Sys.chmod(ssh, "0755")
  old <- options(socketOptions = "no-delay")
  on.exit(options(old))
  cl <- parallel::makePSOCKcluster(c("localhost", "127.0.0.1"), rshcmd = ssh,
                                   master = "127.0.0.1", useXDR = FALSE,
                                   rscript_args = c("-e", shQuote("options(socketOptions = 'no-delay')")))
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  cl
}

many_load <- load_average()
many_rows <- list(data.frame(backend = "serial", workers = 1L, seconds = many_serial_s,
                             speed_up = 1, efficiency = 1, identical_to_serial = TRUE))
for (w in c(1L, 2L, 7L, 14L)) {
  cl <- dravon:::local_cluster(w)
  many_rows[[length(many_rows) + 1L]] <- many_row("no-delay sockets (cl = n)", w, on_cluster(cl))
  parallel::stopCluster(cl)
}
cl <- default_cluster(14L)
many_rows[[length(many_rows) + 1L]] <- many_row("R's default sockets", 14L, on_cluster(cl))
parallel::stopCluster(cl)
cl <- two_hosts()
many_rows[[length(many_rows) + 1L]] <- many_row("two hosts: localhost, 127.0.0.1", 2L, on_cluster(cl))
parallel::stopCluster(cl)
if (have("future")) {
  old_plan <- future::plan(future::multisession, workers = 14L)
  many_rows[[length(many_rows) + 1L]] <- many_row("future::plan(multisession)", 14L,
                                                  on_cluster("future"))
  future::plan(old_plan)
}
show(sprintf("ms_fit_many, %d series of 300 points, ms_regression(k = 2): serial against workers (target: efficiency >= 0.85 on 14 no-delay workers, 1 worker within 1.1x of serial); load average %s before, %s after",
             many_n, many_load, load_average()),
     do.call(rbind, many_rows))
