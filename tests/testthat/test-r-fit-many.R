# Fits of many series on workers: the same fits as serially however they
# run (a cluster, local workers made for the call, futures in chunks), a
# run that reads only its own results, time limits honoured while the
# workers compute, a worker that ends losing only its task, per-task
# progress, the shared arguments sent once per worker and fits returned
# without their setup. One cluster serves the file (workers are slow to
# start); the test that ends a worker comes last.

data(fedfunds, package = "dravon", envir = environment())

core <- function(f) f[c("coefficients", "vcov", "loglik", "starts",
                        "start_values", "evaluations", "convergence")]
cores <- function(fits) lapply(fits, core)

socket_cluster <- function(n) {
  cl <- parallel::makePSOCKcluster(n)
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  cl
}

short <- list(a = fedfunds[1:120], b = fedfunds[100:220], c = fedfunds[200:300],
              d = fedfunds[1:200])
setups <- lapply(short, ms_regression, k = 2)
serial <- ms_fit_many(setups, starts = 2, seed = 2)
cl <- socket_cluster(2)

test_that("a run reads only its own results and honours a time limit while the workers compute", {
  s <- setups$a
  once <- new.env()
  # the first build on each worker sleeps
  pausing <- function(theta, pause) {
    if (is.null(once$done)) {
      once$done <- TRUE
      Sys.sleep(pause)
    }
    s$build(theta)
  }
  waited <- system.time(err <- local({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    tryCatch(ms_fit_many(list(short$a, short$a), pausing, s$start, x = s$x, pause = 3,
                         hessian = FALSE, cl = cl), error = function(e) e)
  }))[["elapsed"]]
  expect_match(conditionMessage(err), "reached elapsed time limit")
  expect_lt(waited, 2)
  # the stopped run's late results are on the connections: they are dropped
  expect_identical(cores(ms_fit_many(setups, starts = 2, seed = 2, cl = cl)),
                   cores(serial))
})

test_that("the same fits serially, on a cluster, on local workers of the call and as futures", {
  expect_identical(ms_fit_many(setups, starts = 2, seed = 2, cl = cl), serial)
  # nothing of the run is left on the connections
  expect_identical(parallel::clusterCall(cl, function() "empty"), list("empty", "empty"))
  expect_identical(cores(ms_fit_many(setups, starts = 2, seed = 2, cl = 2)), cores(serial))
  # the local workers' sockets send small messages at once
  options_of <- list(fun = function(task) getOption("socketOptions"), args = list(), caller = "test")
  expect_identical(dravon:::run_jobs(list(1, 2), options_of, 2, FALSE), list("no-delay", "no-delay"))
  # without a seed, draws of the screen come from the series' own stream
  mixed <- lapply(short[1:2], ms_regression, k = 2, switching = c("mean", "variance"))
  set.seed(11)
  here <- ms_fit_many(mixed)
  set.seed(11)
  expect_identical(cores(ms_fit_many(mixed, cl = cl)), cores(here))

  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(cores(ms_fit_many(setups, starts = 2, seed = 2, cl = "future")),
                   cores(serial))
  # three tasks a chunk: the values in order, progress per task as the
  # workers end them (per chunk it would step by halves)
  napping <- list(fun = function(task) {
    Sys.sleep(0.15)
    task * 10
  }, args = list(), caller = "test")
  environment(napping$fun) <- baseenv()
  shown <- capture.output(got <- dravon:::run_jobs(as.list(1:6), napping, "future", TRUE))
  expect_identical(got, as.list(1:6 * 10))
  steps <- regmatches(shown, gregexpr("[0-9]+%", shown))[[1]]
  expect_identical(unique(steps), c("0%", "17%", "33%", "50%", "67%", "83%", "100%"))
})

test_that("futures take chunks that hold every task once, costliest first, of about equal cost", {
  deal <- dravon:::deal_chunks
  expect_identical(deal(c(5, 1, 1, 1, 4, 2), 2), list(c(1L, 2L, 3L), c(5L, 6L, 4L)))
  expect_identical(deal(1, 14), list(1L))
  set.seed(3)
  for (case in list(list(cost = rep(1, 200), slots = 14), list(cost = runif(500), slots = 7),
                    list(cost = c(100, rep(1, 50)), slots = 4))) {
    chunks <- deal(case$cost, case$slots)
    label <- sprintf("%d tasks, %d slots", length(case$cost), case$slots)
    expect_identical(sort(unlist(chunks)), seq_along(case$cost), label = label)
    expect_identical(chunks[[1]][1], which.max(case$cost), label = label)
    expect_true(all(vapply(chunks, function(k) !is.unsorted(-case$cost[k]), TRUE)), label = label)
    expect_lte(length(chunks), 3 * case$slots, label = label)
    # the last chunks (the tail) differ by less than one task's cost
    tail_cost <- vapply(utils::tail(chunks, case$slots), function(k) sum(case$cost[k]), 1)
    expect_lte(diff(range(tail_cost)), max(case$cost[unlist(utils::tail(chunks, case$slots))]),
               label = label)
  }
})

test_that("progress counts finished tasks, warnings of workers reach the caller", {
  shown <- capture.output(fits <- ms_fit_many(setups, cl = cl, progress = TRUE))
  steps <- regmatches(shown, gregexpr("[0-9]+%", shown))[[1]]
  expect_identical(unique(steps), c("0%", "25%", "50%", "75%", "100%"))

  s <- setups$a
  noted <- new.env()
  noting <- function(theta) {
    if (is.null(noted$done)) {
      noted$done <- TRUE
      warning("a note of build")
    }
    s$build(theta)
  }
  expect_warning(ms_fit_many(short[1], noting, s$start, x = s$x, cl = cl),
                 "a note of build")
})

test_that("the shared arguments go once to each worker, and fits come back without their setup", {
  box <- new.env()
  box$n <- 0
  count <- function(task, box) {
    box$n <- box$n + 1
    c(pid = Sys.getpid(), n = box$n)
  }
  job <- list(fun = count, args = list(box = box), caller = "count")
  got <- do.call(rbind, dravon:::run_jobs(as.list(1:6), job, cl, FALSE))
  # each worker counts its own tasks 1, 2, ... in the one copy it received
  for (pid in unique(got[, "pid"])) {
    expect_identical(unname(got[got[, "pid"] == pid, "n"]),
                     as.double(seq_len(sum(got[, "pid"] == pid))))
  }
  expect_gte(max(got[, "n"]), 3)

  common <- list(build = NULL, start = NULL, natural = NULL, dots = list(),
                 control = ms_control())
  stream <- dravon:::base_stream(1, TRUE, "test")$stream
  task <- list(k = 1L, y = setups$a, x = NULL, init = NULL, stream = stream)
  slim <- dravon:::series_task(task, common, 1)
  expect_null(slim$setup)
  expect_lt(length(serialize(slim, NULL)), length(serialize(setups$a, NULL)) / 2)
  expect_identical(dravon:::whole_fit(slim, task, common), ms_fit_many(setups[1], seed = 1)[[1]])
})

test_that("cl is NULL, a number of local workers, \"future\" or a socket cluster, and worker errors end the run", {
  mpi <- structure(list(structure(list(), class = "MPInode")),
                   class = c("spawnedMPIcluster", "cluster"))
  for (bad in list("futures", 1, 2.5, list(1), mpi)) {
    expect_error(ms_control(cl = bad), "`cl` must be NULL or a cluster: a socket cluster",
                 fixed = TRUE, label = format(bad))
  }
  s <- setups$a
  deep <- function(theta) {
    down <- function(n) down(n + 1)
    down(0)
  }
  expect_error(ms_fit_many(rep(short[1], 2), deep, s$start, x = s$x, cl = cl[1]),
               "worker 1 \\(localhost\\) failed: .*(nested too deeply|C stack)")
})

test_that("a worker that ends loses its task only, and its survivors run the next fits", {
  pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
  # worker 1 ends in the first fit it runs
  on.exit({
    close(cl[[1]]$con)
    parallel::stopCluster(cl[2])
  })
  s <- setups$a
  ending <- function(theta, victim) {
    if (Sys.getpid() == victim) tools::pskill(victim)
    s$build(theta)
  }
  expect_warning(fits <- ms_fit_many(rep(short[1], 3), ending, s$start, x = s$x,
                                     victim = pids[[1]], cl = cl),
                 "1 of 3 fits failed")
  lost <- vapply(fits, inherits, logical(1), what = "dravon_worker_error")
  expect_identical(sum(lost), 1L)
  expect_match(conditionMessage(fits[lost][[1]]),
               "worker 1 \\(localhost\\) ended while running task")
  expect_true(all(vapply(fits[!lost], inherits, logical(1), what = "ms_fit")))
  expect_identical(cores(ms_fit_many(setups, starts = 2, seed = 2, cl = cl[2])),
                   cores(serial))
})
