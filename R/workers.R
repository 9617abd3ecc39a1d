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
# (made for the call; one worker is NULL) or "future".
check_cluster <- function(cl, fun) {
  if (is.null(cl)) return(invisible(cl))
  if (identical(cl, "future")) {
    if (!requireNamespace("future", quietly = TRUE)) {
      arg_error(fun, "cl", "is \"future\", which needs the package future (install.packages(\"future\"))")
    }
    return(invisible(cl))
  }
  workers <- is.numeric(cl) && length(cl) == 1L && is.finite(cl) && cl == round(cl) &&
    cl >= 2 && cl <= .Machine$integer.max
  sockets <- inherits(cl, "cluster") && length(cl) > 0L &&
    all(vapply(cl, inherits, logical(1), what = c("SOCKnode", "SOCK0node")))
  if (!workers && !sockets) {
    arg_error(fun, "cl", sprintf(
      "must be NULL or a cluster: a socket cluster from parallel::makePSOCKcluster() or makeForkCluster(), a number of local workers to start (2 or more), or \"future\" (the plan set with future::plan()); got %s",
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

# The socket run. Each worker holds the tasks sent to it and not yet
# answered (`held`, in the order sent; it runs them in that order), two
# while many tasks remain, so that it starts the next as it sends a result;
# `taking` while its answer to the job is due, `ended` once its connection
# broke. A task held behind the one that a worker was running when it ended
# goes back to the tasks to send.
run_on_sockets <- function(cl, tasks, job, tick) {
  id <- new_run_id()
  n <- length(tasks)
  m <- length(cl)
  out <- vector("list", n)
  held <- vector("list", m)
  blob <- serialize(job, NULL)
  taking <- vapply(seq_len(m), function(j) {
    send_call(cl[[j]], worker_start, list(id, blob), list(run = id, k = -1L))
  }, logical(1))
  ended <- !taking
  pending <- seq_len(n)
  done <- 0L
  lose <- function(k, why) {
    out[k] <<- list(list(value = worker_error(job, why), warnings = list()))
    done <<- done + 1L
    tick(done)
  }
  while (done < n) {
    for (j in which(!taking & !ended)) {
      depth <- if (length(pending) > sum(!ended)) 2L else 1L
      while (length(held[[j]]) < depth && length(pending) && !ended[j]) {
        k <- pending[1L]
        if (send_call(cl[[j]], worker_task, list(id, tasks[[k]]), list(run = id, k = k))) {
          held[[j]] <- c(held[[j]], k)
          pending <- pending[-1L]
        } else {
          ended[j] <- TRUE
        }
      }
    }
    waiting <- which(!ended & (taking | lengths(held) > 0L))
    if (!length(waiting)) {
      for (k in pending) lose(k, "no worker of `cl` is left to run this task")
      break
    }
    msg <- next_message(cl, waiting, id)
    j <- msg$node
    if (!is.null(msg$ended)) {
      ended[j] <- TRUE
      if (length(held[[j]])) {
        lose(held[[j]][1L], sprintf("%s ended while running task %d: %s", node_label(cl, j),
                                    held[[j]][1L], conditionMessage(msg$ended)))
        pending <- c(held[[j]][-1L], pending)
        held[j] <- list(NULL)
      }
      next
    }
    if (!msg$success) {
      stop(worker_error(job, sprintf("%s failed: %s", node_label(cl, j),
                                     paste(msg$value, collapse = " "))))
    }
    if (msg$k < 0L) {
      taking[j] <- FALSE
      next
    }
    held[[j]] <- held[[j]][-1L]
    out[msg$k] <- list(msg$value)
    done <- done + 1L
    tick(done)
  }
  forget_run(cl, which(!ended), id)
  give_warnings(out)
}

# Every worker left drops the run's job; the answers are read (a worker
# still taking the job answers that first), so that the connections are
# left empty.
forget_run <- function(cl, live, id) {
  sent <- live[vapply(live, function(j) send_call(cl[[j]], worker_forget, list(id),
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
      task <- tasks[[k_next]]
      running[[length(running) + 1L]] <- future::future(
        capture_task(job, task), substitute = TRUE, packages = "dravon",
        globals = list(capture_task = capture_task, job = job, task = task))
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
