# Regenerate the expected trace texts; run from the package root:
#   Rscript tests/testthat/golden/make_golden.R
source("tests/testthat/helper-trace.R")
for (name in names(trace_cases())) {
  case <- trace_cases()[[name]]
  cat(trace_expected(case$model, case$trace),
      file = file.path("tests/testthat/golden", paste0(name, ".txt")))
}
