# Regenerate the expected trace texts; run from the package root:
#   Rscript tests/testthat/golden/make_golden.R
for (f in c("kernels", "oracle", "trace")) {
  source(sprintf("tests/testthat/helper-%s.R", f))
}
for (name in names(trace_cases())) {
  case <- trace_cases()[[name]]
  cat(trace_expected(case$model, case$trace),
      file = file.path("tests/testthat/golden", paste0(name, ".txt")))
}
