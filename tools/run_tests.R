# Run the test suite against the installed package; fail on any failure.
# Rscript tools/run_tests.R [FILE ...] runs the given test files instead of
# all of tests/testthat. Each file runs in a fresh R process of its own, so
# that it starts from the same state however many run at once and in what
# order they end; DRAVON_TEST_JOBS of them at a time (default: half the
# processors). Each file's report is printed in the files' order, with the
# seconds it took.
args <- commandArgs(trailingOnly = TRUE)

# In a worker (--one FILE RDS): one file, its results saved to RDS as a data
# frame.
if (length(args) == 3L && args[[1L]] == "--one") {
  library(testthat)
  library(dravon)
  res <- test_file(args[[2L]], package = "dravon", load_package = "installed",
                   reporter = SummaryReporter$new(show_praise = FALSE))
  saveRDS(as.data.frame(res), args[[3L]])
  quit(status = 0)
}

files <- if (length(args)) args else
  dir("tests/testthat", "^test.*[.][rR]$", full.names = TRUE)
# By default half the processors: the suite times some calls against others
# (interrupts, time limits) and starts workers and a compile of its own.
jobs <- as.integer(Sys.getenv("DRAVON_TEST_JOBS", "0"))
if (is.na(jobs) || jobs < 1L) jobs <- max(1L, parallel::detectCores() %/% 2L)
if (is.na(jobs) || .Platform$OS.type == "windows") jobs <- 1L
rscript <- file.path(R.home("bin"), "Rscript")
script <- normalizePath(file.path("tools", "run_tests.R"))
tmp <- tempfile("dravon-tests")
dir.create(tmp)

# One file in its own process: its results (NULL when the process ended
# without them, e.g. killed by a sanitizer), exit status, log and seconds.
run_one <- function(i) {
  rds <- file.path(tmp, sprintf("%03d.rds", i))
  log <- file.path(tmp, sprintf("%03d.log", i))
  t0 <- proc.time()[["elapsed"]]
  status <- system2(rscript, c(shQuote(script), "--one",
                               shQuote(normalizePath(files[[i]])), shQuote(rds)),
                    stdout = log, stderr = log)
  list(df = if (file.exists(rds)) readRDS(rds), status = status,
       log = readLines(log, warn = FALSE),
       seconds = proc.time()[["elapsed"]] - t0)
}
runs <- parallel::mclapply(seq_along(files), run_one, mc.cores = jobs,
                           mc.preschedule = FALSE)

passed <- failed <- skipped <- 0
for (i in seq_along(files)) {
  r <- runs[[i]]
  if (!is.list(r) || is.null(r$seconds)) {
    # the forked runner itself failed
    r <- list(status = paste(format(r), collapse = " "), log = character(0), seconds = NA)
  }
  cat(sprintf("== %s: %.1f s\n", basename(files[[i]]), r$seconds))
  # the reporter's lines without its closing rule and the blank lines around it
  log <- r$log[!grepl("^(\u2550\u2550|==) DONE", r$log)]
  writeLines(log[seq_len(max(c(0L, which(nzchar(log)))))])
  if (is.null(r$df) || !identical(r$status, 0L)) {
    cat(sprintf("%s: the R process ended (status %s) without its results\n",
                basename(files[[i]]), format(r$status)))
    failed <- failed + 1
  } else {
    passed <- passed + sum(r$df$passed)
    failed <- failed + sum(r$df$failed) + sum(r$df$error)
    skipped <- skipped + sum(r$df$skipped)
  }
}
unlink(tmp, recursive = TRUE)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0) quit(status = 1)
