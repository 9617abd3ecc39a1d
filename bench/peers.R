# statsmodels (Debian's python3-statsmodels, installed by `make bench` only)
# through bench/statsmodels_peer.py, one model per call.

statsmodels_python <- function() {
  for (py in unique(c(Sys.getenv("DRAVON_PYTHON"), "/usr/bin/python3",
                      Sys.which("python3")))) {
    if (!nzchar(py) || !file.exists(py)) next
    ok <- suppressWarnings(system2(py, c("-c", shQuote("import statsmodels")),
                                   stdout = FALSE, stderr = FALSE))
    if (ok == 0) return(py)
  }
  ""
}
python <- statsmodels_python()
have_statsmodels <- nzchar(python)

# The model `sm` (kind, data, named parameters) in statsmodels: its
# log-likelihood at the parameters, seconds per loglike(), and with fit =
# TRUE the default fit()'s seconds, log-likelihood and evaluations.
statsmodels_run <- function(sm, fit = FALSE, budget = 0.25) {
  if (!have_statsmodels) return(NULL)
  data <- tempfile(fileext = ".txt")
  on.exit(unlink(data))
  writeLines(format(sm$data, digits = 17), data)
  pars <- sprintf("%s=%.17g", names(sm$params), sm$params)
  out <- system2(python, c("bench/statsmodels_peer.py", sm$kind, data,
                           shQuote(pars), if (fit) "--fit",
                           "--budget", budget), stdout = TRUE)
  kv <- strsplit(out, " ", fixed = TRUE)
  if (!length(kv) || kv[[1]][1] == "error") stop(paste(out, collapse = "\n"))
  stats::setNames(as.numeric(vapply(kv, `[`, "", 2)), vapply(kv, `[`, "", 1))
}
