# Where the tasks of a fit run: here one after the other, on the workers of
# a socket cluster, or as futures of the plan set with future::plan(). A job
# is the function of every task, the arguments all tasks share and the
# name of the caller. On a cluster, a run sends the shared arguments once
# to each worker, keyed by the run's id, then one task at a time to each
# free worker, tagged with the run's id: a run reads only its own results,
# and discards those that a stopped run left on the connections. Waits on
# the sockets are short, so that time limits and interrupts are honoured
# while the workers compute. A worker that ends loses its task (the task's
# element is the error) and the others go on. Warnings of a task are given
# on the master, in the order of the tasks.

# What `cl` may be: NULL, a socket cluster, a number of local workers
# (made for the call) or "future".
check_cluster <- function(cl, fun) {
  if (is.null(cl)) return(invisible(cl))
  if (identical(cl, "future")) {
    if (!requireNamespace("future", quietly = TRUE)) {
      arg_error(fun, "cl", "is \"future\", which needs the package future (install.packages(\"future\"))")
    }
    return(invisible(cl))
  }
  if (is.numeric(cl)) return(invisible(check_count(cl, fun, "cl")))
  if (!inherits(cl, "cluster") || !length(cl) ||
      !all(vapply(cl, inherits, logical(1), what = c("SOCKnode", "SOCK0node")))) {
    arg_error(fun, "cl", sprintf(
      "must be NULL, a number of local workers, \"future\" (the plan set with future::plan()) or a socket cluster from parallel::makePSOCKcluster() or makeForkCluster(); got %s",
      describe(cl)))
  }
  invisible(cl)
}

# The results of job$fun(task, job$args...) for every task, in order, with
# a progress bar over the finished tasks.
run_jobs <- function(tasks, job, cl, progress) {
  bar <- NULL
  if (progress && length(tasks) > 1L) {
    bar <- utils::txtProgressBar(min = 0, max = length(tasks), style = 3)
    on.exit(close(bar))
  }
  tick <- function(done) if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  if (is.null(cl)) return(run_here(tasks, job, tick))
  if (identical(cl, "future")) return(run_futures(tasks, job, tick))
  if (is.numeric(cl)) {
    cl <- local_cluster(cl)
    on.exit(parallel::stopCluster(cl), add = TRUE)
  }
  run_on_sockets(cl, tasks, job, tick)
}

run_here <- function(tasks, job, tick) {
  out <- vector("list", length(tasks))
  for (k in seq_along(tasks)) {
    out[k] <- list(do.call(job$fun, c(list(tasks[[k]]), job$args), quote = TRUE))
    tick(k)
  }
  out
}

# n local workers on sockets without the small-packet delay (set on both
# ends), finding the packages of this session.
local_cluster <- function(n) {
  old <- options(socketOptions = "no-delay")
  on.exit(options(old))
  cl <- parallel::makePSOCKcluster(
    n, socketOptions = "no-delay", useXDR = FALSE,
    rscript_args = c("-e", shQuote("options(socketOptions = 'no-delay')")))
  parallel::clusterCall(cl, set_library_paths, .libPaths())
  cl
}

# (base R's environment, so that the call does not load dravon from the
# worker's own paths first)
set_library_paths <- function(paths) invisible(.libPaths(paths))
environment(set_library_paths) <- baseenv()

run_ids <- new.env(parent = emptyenv())
run_ids$count <- 0

new_run_id <- function() {
  run_ids$count <- run_ids$count + 1
  sprintf("%d-%.6f-%.0f", Sys.getpid(), as.numeric(Sys.time()), run_ids$count)
}

# A task with its warnings caught: list(value, warnings).
capture_task <- function(job, task) {
  warnings <- list()
  value <- withCallingHandlers(
    do.call(job$fun, c(list(task), job$args), quote = TRUE),
    warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warnings)
}

give_warnings <- function(captured) {
  for (r in captured) for (w in r$warnings) warning(w)
  lapply(captured, function(r) r$value)
}

# On a worker: the job of the run, kept until the next run or until the run
# forgets it. Its environment is base R's, so that it arrives where dravon
# cannot be loaded and says so; the job comes serialized, read once dravon is.
worker_runs <- new.env(parent = emptyenv())

worker_start <- function(id, blob) {
  if (!requireNamespace("dravon", quietly = TRUE)) {
    stop(sprintf("dravon cannot be loaded on this worker (its library paths: %s); run clusterCall(cl, function(p) .libPaths(p), .libPaths()) first",
                 paste(.libPaths(), collapse = ", ")), call. = FALSE)
  }
  runs <- get("worker_runs", envir = asNamespace("dravon"))
  runs$id <- id
  runs$job <- unserialize(blob)
  TRUE
}
environment(worker_start) <- baseenv()

worker_task <- function(id, task) {
  if (!identical(worker_runs$id, id)) stop("this worker holds no job of the run", call. = FALSE)
  capture_task(worker_runs$job, task)
}

worker_forget <- function(id) {
  if (identical(worker_runs$id, id)) rm(list = c("id", "job"), envir = worker_runs)
  TRUE
}

# The messages of parallel's socket workers: a call, and its value tagged
# with what the call was sent with.
send_call <- function(node, fun, args, tag) {
  msg <- list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = tag))
  tryCatch({
    serialize(msg, node$con, xdr = !inherits(node, "SOCK0node"))
    TRUE
  }, error = function(e) FALSE)
}

# The next message of this run from the nodes `from`: list(node, tag,
# value, success), or with `ended` the error of a node whose connection
# broke. Messages of other runs are dropped.
next_message <- function(cl, from, id) {
  cons <- lapply(cl[from], function(node) node$con)
  repeat {
    ready <- socketSelect(cons, timeout = 0.1)
    if (!any(ready)) next
    j <- from[which(ready)[1L]]
    msg <- tryCatch(unserialize(cl[[j]]$con), error = function(e) e)
    if (inherits(msg, "error")) return(list(node = j, ended = msg))
    tag <- msg$tag
    if (is.list(tag) && identical(tag$run, id)) {
      return(list(node = j, k = tag$k, value = msg$value, success = isTRUE(msg$success)))
    }
  }
}

node_label <- function(cl, j) {
  host <- cl[[j]]$host
  if (is.null(host)) sprintf("worker %d", j) else sprintf("worker %d (%s)", j, host)
}

worker_error <- function(job, text) {
  structure(class = c("dravon_worker_error", "error", "condition"),
            list(message = sprintf("%s(): %s", job$caller, text), call = NULL))
}

# The socket run. State of node j: NA when it has ended, -1 while it takes
# the job, 0 when free, k while it runs task k.
run_on_sockets <- function(cl, tasks, job, tick) {
  id <- new_run_id()
  n <- length(tasks)
  out <- vector("list", n)
  state <- rep(NA_integer_, length(cl))
  blob <- serialize(job, NULL)
  for (j in seq_along(cl)) {
    if (send_call(cl[[j]], worker_start, list(id, blob), list(run = id, k = -1L))) state[j] <- -1L
  }
  k_next <- 1L
  done <- 0L
  while (done < n) {
    for (j in which(state %in% 0L)) {
      if (k_next > n) break
      if (send_call(cl[[j]], worker_task, list(id, tasks[[k_next]]),
                    list(run = id, k = k_next))) {
        state[j] <- k_next
        k_next <- k_next + 1L
      } else {
        state[j] <- NA_integer_
      }
    }
    waiting <- which(!is.na(state) & state != 0L)
    if (!length(waiting)) {
      # no worker is left: the tasks not yet run are errors
      for (k in seq.int(k_next, n)) {
        out[k] <- list(list(value = worker_error(job, "no worker of `cl` is left to run this task"),
                            warnings = list()))
      }
      done <- n
      tick(done)
      break
    }
    m <- next_message(cl, waiting, id)
    j <- m$node
    k <- state[j]
    if (!is.null(m$ended)) {
      state[j] <- NA_integer_
      if (k > 0L) {
        out[k] <- list(list(value = worker_error(job, sprintf(
          "%s ended while running task %d: %s", node_label(cl, j), k,
          conditionMessage(m$ended))), warnings = list()))
        done <- done + 1L
        tick(done)
      }
      next
    }
    if (!m$success) {
      stop(worker_error(job, sprintf("%s failed: %s", node_label(cl, j),
                                     paste(m$value, collapse = " "))))
    }
    state[j] <- 0L
    if (m$k > 0L) {
      out[m$k] <- list(m$value)
      done <- done + 1L
      tick(done)
    }
  }
  forget_run(cl, state, id)
  give_warnings(out)
}

# Every worker left drops the run's job; the answers are read (a worker
# still taking the job answers that first), so that the connections are
# left empty.
forget_run <- function(cl, state, id) {
  sent <- which(!is.na(state))
  sent <- sent[vapply(sent, function(j) send_call(cl[[j]], worker_forget, list(id),
                                                   list(run = id, k = 0L)), logical(1))]
  while (length(sent)) {
    m <- next_message(cl, sent, id)
    if (!is.null(m$ended) || identical(m$k, 0L)) sent <- setdiff(sent, m$node)
  }
}

# Futures of the current plan, as many at a time as it has workers, each
# collected when it is resolved.
run_futures <- function(tasks, job, tick) {
  n <- length(tasks)
  out <- vector("list", n)
  slots <- min(n, future::nbrOfWorkers())
  running <- list()
  ks <- integer(0)
  k_next <- 1L
  done <- 0L
  while (done < n) {
    while (length(running) < slots && k_next <= n) {
      running[[length(running) + 1L]] <- future::future(
        run(job, task), substitute = TRUE, packages = "dravon",
        globals = list(run = capture_task, job = job, task = tasks[[k_next]]))
      ks <- c(ks, k_next)
      k_next <- k_next + 1L
    }
    fin <- which(vapply(running, future::resolved, logical(1)))
    if (!length(fin)) {
      Sys.sleep(0.002)
      next
    }
    for (i in fin) {
      out[ks[i]] <- list(future::value(running[[i]]))
      done <- done + 1L
      tick(done)
    }
    running <- running[-fin]
    ks <- ks[-fin]
  }
  give_warnings(out)
}
