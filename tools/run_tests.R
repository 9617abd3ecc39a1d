# Run the test suite against the installed package; fail on any failure.
library(testthat)
library(dravon)
# progress frames only on a terminal: a log gets a line of dots per file
reporter <- if (isatty(stdout())) ProgressReporter$new(show_praise = FALSE) else
  SummaryReporter$new(show_praise = FALSE)
res <- test_dir("tests/testthat", package = "dravon", load_package = "installed",
                reporter = reporter,
                stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed, %d skipped\n",
            sum(df$passed), failed, sum(df$skipped)))
if (failed > 0) quit(status = 1)
