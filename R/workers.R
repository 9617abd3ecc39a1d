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
# a progress bar over the finished tasks. `cost` guesses the relative time
# of each task (the length of its series, say): workers take the longest
# first, so that the run does not end waiting for one long task.
run_jobs <- function(tasks, job, cl, progress, cost = NULL) {
  bar <- NULL
  if (progress && length(tasks) > 1L) {
    bar <- utils::txtProgressBar(min = 0, max = length(tasks), style = 3)
    on.exit(close(bar))
  }
  tick <- function(done) if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  if (is.null(cl)) return(run_here(tasks, job, tick))
  if (is.null(cost)) cost <- rep(1, length(tasks))
  if (identical(cl, "future")) return(run_futures(tasks, job, tick, cost))
  if (is.numeric(cl)) {
    cl <- local_cluster(cl)
    on.exit(parallel::stopCluster(cl), add = TRUE)
  }
  run_on_sockets(cl, tasks, job, tick, order(-cost))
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
# `taking` while its answer to the job is due (tasks already go behind the
# job), `ended` once its connection broke. Tasks go out in the order
# `first`, one to every worker before a second to any. A task held behind
# the one that a worker was running when it ended goes back to the tasks to
# send, and all of them if it ended before taking the job.
run_on_sockets <- function(cl, tasks, job, tick, first) {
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
  pending <- first
  done <- 0L
  lose <- function(k, why) {
    out[k] <<- list(list(value = worker_error(job, why), warnings = list()))
    done <<- done + 1L
    tick(done)
  }
  while (done < n) {
    for (depth in 1:2) {
      if (depth == 2L && length(pending) <= sum(!ended)) break
      for (j in which(!ended & lengths(held) < depth)) {
        if (!length(pending)) break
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
      back <- held[[j]]
      if (length(back) && !taking[j]) {
        lose(back[1L], sprintf("%s ended while running task %d: %s", node_label(cl, j),
                               back[1L], conditionMessage(msg$ended)))
        back <- back[-1L]
      }
      pending <- c(back, pending)
      held[j] <- list(NULL)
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

# Futures of the current plan: the tasks dealt into a few chunks per
# worker (deal_chunks()), each chunk one future that carries the job once,
# the costliest first and as many at a time as the plan has workers. A task
# signals when it ends, so that progress counts tasks where the plan relays
# conditions as they happen (multisession, cluster) and chunks elsewhere.
# Asking a future whether it is resolved costs the master up to a
# millisecond, so it asks only those that ran three quarters of the time
# the fastest chunk so far (per unit of cost) would take them, and every
# future every 100 ms (for progress); between passes it waits, as long as
# the pass took, on the one due first, where the plan can wait on one.
run_futures <- function(tasks, job, tick, cost) {
  n <- length(tasks)
  slots <- min(n, future::nbrOfWorkers())
  chunks <- deal_chunks(cost, slots)
  chunk_cost <- vapply(chunks, function(k) sum(cost[k]), double(1))
  out <- vector("list", n)
  seen <- integer(length(chunks))
  heard <- function(cond) {
    ch <- cond$chunk
    seen[ch] <<- min(seen[ch] + 1L, length(chunks[[ch]]))
    tick(sum(seen))
  }
  clock <- function() proc.time()[["elapsed"]]
  running <- list()
  cs <- integer(0)
  started <- double(0)
  asked <- double(0)
  pace <- 0                              # seconds per unit of cost, fastest chunk
  c_next <- 1L
  while (c_next <= length(chunks) || length(running)) {
    withCallingHandlers(dravon_task_done = heard, {
      while (length(running) < slots && c_next <= length(chunks)) {
        running[[length(running) + 1L]] <- future_chunk(job, tasks[chunks[[c_next]]], c_next)
        cs <- c(cs, c_next)
        started <- c(started, clock())
        asked <- c(asked, -Inf)
        c_next <- c_next + 1L
      }
      now <- clock()
      due <- started + pace * chunk_cost[cs]
      ask <- which(due - now <= 0.25 * (due - started) | now - asked >= 0.1)
      fin <- ask[vapply(running[ask], future::resolved, logical(1), timeout = 0)]
      asked[ask] <- now
      for (i in fin) {
        ch <- cs[i]
        out[chunks[[ch]]] <- future::value(running[[i]])
        seen[ch] <- length(chunks[[ch]])
        tick(sum(seen))
        took <- (clock() - started[i]) / chunk_cost[ch]
        pace <- if (pace == 0) took else min(pace, took)
      }
      if (!length(fin)) {
        waited <- clock()
        wait <- max(0.002, waited - now)
        soon <- which.min(due)
        if (future::resolved(running[[soon]], timeout = wait)) {
          asked[soon] <- -Inf
        } else {
          Sys.sleep(max(0, wait - (clock() - waited)))
        }
      }
    })
    if (length(fin)) {
      running <- running[-fin]
      cs <- cs[-fin]
      started <- started[-fin]
      asked <- asked[-fin]
    }
  }
  give_warnings(out)
}

# The tasks in chunks for `slots` workers, costliest first: up to two
# rounds of `slots` chunks, each chunk about an equal part of half the cost
# left, then the tasks left, each to the one of `slots` last chunks with the
# least cost so far. So the first chunks are long (few futures to start)
# and the last short (the workers end together): three chunks a worker.
deal_chunks <- function(cost, slots) {
  first <- order(-cost)
  n <- length(first)
  chunks <- list()
  i <- 1L
  # two rounds at most, while more than four tasks a chunk are left
  for (round in 1:2) {
    if (n - i + 1L <= 4L * slots) break
    goal <- sum(cost[first[i:n]]) / (2 * slots)
    for (s in seq_len(slots)) {
      if (i > n) break
      take <- i
      got <- cost[first[i]]
      # the next task joins while the chunk comes nearer its share
      while (take < n && got + cost[first[take + 1L]] / 2 < goal) {
        take <- take + 1L
        got <- got + cost[first[take]]
      }
      chunks[[length(chunks) + 1L]] <- first[i:take]
      i <- take + 1L
    }
  }
  rest <- first[seq.int(i, length.out = n - i + 1L)]
  load <- double(min(slots, length(rest)))
  into <- integer(length(rest))
  for (r in seq_along(rest)) {
    into[r] <- which.min(load)
    load[into[r]] <- load[into[r]] + cost[rest[r]]
  }
  c(chunks, unname(split(rest, factor(into, levels = seq_along(load)))))
}

future_chunk <- function(job, tasks, chunk) {
  future::future(run_chunk(job, tasks, chunk), substitute = TRUE, packages = "dravon",
                 globals = list(run_chunk = run_chunk, job = job, tasks = tasks,
                                chunk = chunk))
}

# On a worker of the plan: the tasks of a chunk one after the other, each
# followed by a condition that the master hears while the chunk runs.
run_chunk <- function(job, tasks, chunk) {
  lapply(tasks, function(task) {
    r <- capture_task(job, task)
    signalCondition(structure(
      class = c("dravon_task_done", "immediateCondition", "condition"),
      list(message = "a task is done", call = NULL, chunk = chunk)))
    r
  })
}
