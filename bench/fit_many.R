# ms_fit_many on many short series: serial against 1, 2, 7 and 14 workers on
# sockets without the small-packet delay (the clusters that cl = n makes),
# 14 on R's default sockets, futures of multisession plans and a PSOCK
# cluster of two "hosts" (localhost and 127.0.0.1, the second reached
# through a local stand-in for ssh). Every run must give the serial fits;
# efficiency is the speed-up over serial per worker, from the median of
# three runs, each run timed next to a serial one (other jobs on the machine
# make single runs vary by a third). Sourced by bench/run.R (`quick` from
# there): 200 series of 300 points (50 with --quick).
#
# Where the time goes, from one more run with each task timed on its
# worker: `slowdown` is the tasks' time on the workers over their time here,
# timed in the same row just before (cores shared with other jobs, and with
# each other: caches, memory, clock), `alone` the ratio of CPU times with
# one worker at a time running a few of the tasks and the master running
# them after it (each on a core of its own: how fast the cores the workers
# got are against the master's), `same_core` that ratio with the worker and
# the master held on the master's core (Linux, through taskset; the worker
# processes' own cost: 1 when a worker runs the fits as fast as the master),
# `on_cpu` the share of the tasks' time on the workers spent on a CPU (below
# 1 when the machine runs more processes than it has cores), `scheduling`
# the workers' share of the run spent in tasks (the rest is sending, waiting
# for the first task, and the tail, when some workers are done and others
# not); efficiency is about scheduling over slowdown. `start_s` is the time
# to start the workers and load dravon on them. `load` is the machine's
# load average (1 minute) after the row, the workers' own share included.

many_n <- if (quick) 50L else 200L
many_truth <- ms_model(p = matrix(c(0.95, 0.05, 0.10, 0.90), 2),
                       B = list(0, 2), R = 1, names = c("low", "high"))
many_setups <- lapply(seq_len(many_n), function(s) {
  ms_regression(ms_simulate(many_truth, 300, x = rep(1, 300), seed = s)$y[, 1], k = 2)
})
many_core <- function(fits) lapply(fits, function(f) f[c("coefficients", "vcov", "loglik", "evaluations")])
load_average <- function() {
  if (file.exists("/proc/loadavg")) as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]) else NA
}
elapsed <- function(run) system.time(run())[["elapsed"]]

# The tasks of ms_fit_many(many_setups, seed = 1), each timed where it runs.
many_common <- list(build = NULL, start = NULL, natural = NULL, dots = list(),
                    control = ms_control())
many_stream <- dravon:::base_stream(1, TRUE, "bench")
many_tasks <- local({
  streams <- dravon:::series_streams(many_stream$stream, many_n)
  lapply(seq_len(many_n), function(k) {
    list(k = k, y = many_setups[[k]], x = NULL, init = NULL, stream = streams[[k]])
  })
})
# seconds, elapsed and on a CPU
timed_task <- function(task, common, seed) {
  t <- system.time(dravon:::series_task(task, common, seed), gcFirst = FALSE)
  c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
}
many_timed <- list(fun = timed_task, args = list(common = many_common, seed = many_stream$seed),
                   caller = "bench")

many_serial <- ms_fit_many(many_setups, seed = 1)
task_seconds <- function(tasks, cl) {
  colSums(do.call(rbind, dravon:::run_jobs(tasks, many_timed, cl, FALSE)))
}
# tasks on each worker with the others idle, each followed by the same
# task here: the workers' CPU time over the master's; with `pin`, the worker
# and the master on the master's core meanwhile
alone_ratio <- function(cl, pin = FALSE) {
  if (!inherits(cl, "cluster")) return(NA_real_)
  if (pin && (!nzchar(Sys.which("taskset")) || !file.exists("/proc/self/stat"))) return(NA_real_)
  few <- many_tasks[seq_len(max(3L, ceiling(30 / length(cl))))]
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  s <- vapply(seq_along(cl), function(j) {
    if (pin) {
      both <- c(Sys.getpid(), pids[j])
      masks <- vapply(both, function(pid) {
        sub(".*: *", "", system2("taskset", c("-p", pid), stdout = TRUE))
      }, "")
      core <- scan("/proc/self/stat", what = "", quiet = TRUE)[39]
      for (pid in both) system2("taskset", c("-a", "-p", "-c", core, pid), stdout = FALSE)
      on.exit(for (i in 1:2) system2("taskset", c("-a", "-p", masks[i], both[i]), stdout = FALSE))
    }
    # task by task, so that the core's speed, which drifts, is the same for both
    rowSums(vapply(few, function(task) {
      c(task_seconds(list(task), cl[j])[2], task_seconds(list(task), NULL)[2])
    }, double(2)))
  }, double(2))
  sum(s[1, ]) / sum(s[2, ])
}
serial_run <- function() ms_fit_many(many_setups, seed = 1)
many_row <- function(backend, workers, cl, start_s) {
  run <- function() ms_fit_many(many_setups, seed = 1, cl = cl)
  fits <- run()                          # the workers load dravon
  times <- vapply(1:3, function(i) c(elapsed(serial_run), elapsed(run)), double(2))
  serial_s <- median(times[1, ])
  s <- median(times[2, ])
  alone <- alone_ratio(cl)
  same_core <- alone_ratio(cl, pin = TRUE)
  here <- task_seconds(many_tasks, NULL)[1]
  t0 <- proc.time()[["elapsed"]]
  busy <- task_seconds(many_tasks, cl)
  wall <- proc.time()[["elapsed"]] - t0
  data.frame(backend = backend, workers = workers, seconds = s, serial_s = serial_s,
             speed_up = serial_s / s, efficiency = serial_s / s / workers,
             slowdown = busy[1] / here, alone = alone, same_core = same_core,
             on_cpu = busy[2] / busy[1],
             scheduling = busy[1] / workers / wall,
             start_s = start_s, load = load_average(),
             identical_to_serial = identical(many_core(fits), many_core(many_serial)))
}
on_cluster <- function(backend, workers, make) {
  t0 <- proc.time()[["elapsed"]]
  cl <- make(workers)
  parallel::clusterEvalQ(cl, requireNamespace("dravon", quietly = TRUE))
  start_s <- proc.time()[["elapsed"]] - t0
  on.exit(parallel::stopCluster(cl))
  many_row(backend, workers, cl, start_s)
}
default_cluster <- function(n) {
  cl <- parallel::makePSOCKcluster(n)
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  cl
}
# a second host: parallel starts the worker on 127.0.0.1 through `rshcmd`,
# here a script that runs the command on this machine
two_hosts <- function(n) {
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
on_futures <- function(workers) {
  t0 <- proc.time()[["elapsed"]]
  old_plan <- future::plan(future::multisession, workers = workers)
  future::value(lapply(seq_len(workers), function(i) future::future(requireNamespace("dravon", quietly = TRUE))))
  start_s <- proc.time()[["elapsed"]] - t0
  on.exit(future::plan(old_plan))
  many_row("future::plan(multisession)", workers, "future", start_s)
}

many_load <- load_average()
many_rows <- list()
for (w in c(1L, 2L, 7L, 14L)) {
  many_rows[[length(many_rows) + 1L]] <- on_cluster("no-delay sockets (cl = n)", w,
                                                    dravon:::local_cluster)
}
many_rows[[length(many_rows) + 1L]] <- on_cluster("R's default sockets", 14L, default_cluster)
many_rows[[length(many_rows) + 1L]] <- on_cluster("two hosts: localhost, 127.0.0.1", 2L, two_hosts)
if (have("future")) {
  for (w in c(2L, 14L)) many_rows[[length(many_rows) + 1L]] <- on_futures(w)
}
show(sprintf("ms_fit_many, %d series of 300 points, ms_regression(k = 2): serial against workers (target: efficiency >= 0.85 on 14 no-delay workers, 1 worker within 1.1x of serial); %d cores, load average %.2f before",
             many_n, parallel::detectCores(), many_load),
     do.call(rbind, many_rows))
