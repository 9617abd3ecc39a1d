# Sourced by bench/run.R: peak memory and seconds on a long series (two
# regimes, a two-element state, one series), each operation in its own R
# process under /usr/bin/time -v, whose peak resident size includes R itself
# and the data.
long_row <- function(what, nt) {
  out <- suppressWarnings(system2("/usr/bin/time", c("-v", RSCRIPT, "bench/long_series.R",
                                                     what, format(nt, scientific = FALSE),
                                                     "lib"), stdout = TRUE, stderr = TRUE))
  peak <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", out, value = TRUE)))
  res <- strsplit(grep("^seconds", out, value = TRUE), " ")[[1]]
  data.frame(operation = what, nt = nt, seconds = as.numeric(res[2]),
             peak_MB = peak / 1024, loglik = as.numeric(res[4]))
}
RSCRIPT <- file.path(R.home("bin"), "Rscript")
if (!file.exists("/usr/bin/time")) {
  cat("\n(/usr/bin/time not found: the long-series table is skipped)\n")
} else {
  nt <- if (quick) 1e5 else 1e6
  rows <- do.call(rbind, lapply(c("loglik", "gradient", "filter", "filter_keep"),
                                long_row, nt = nt))
  rows$peak_over_loglik <- rows$peak_MB / rows$peak_MB[1]
  rows$target <- c("", "<= 2", "", "")
  show("Long series: peak memory (whole R process) and seconds", rows,
       c("gradient: ms_loglik(gradient = TRUE), whose forward keeps segments of the",
         "  series and recomputes them; filter_keep: ms_filter(keep = character(0)),",
         "  which keeps pr, tpr and auc over time."))
}
