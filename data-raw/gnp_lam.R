# Rebuilds data/gnp_lam.rda from gnp_lam.csv beside this script:
#   Rscript data-raw/gnp_lam.R   (from the package root)
g <- read.csv("data-raw/gnp_lam.csv", stringsAsFactors = FALSE)
stopifnot(g$quarter[1] == "1947Q1", nrow(g) == 160)
gnp_lam <- ts(g$gnp, start = c(1947, 1), frequency = 4)
save(gnp_lam, file = "data/gnp_lam.rda", compress = "xz")
