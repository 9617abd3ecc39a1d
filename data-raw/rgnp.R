# Rebuilds data/rgnp.rda from rgnp.csv beside this script:
#   Rscript data-raw/rgnp.R   (from the package root)
g <- read.csv("data-raw/rgnp.csv", stringsAsFactors = FALSE)
stopifnot(g$quarter[1] == "1951Q2", g$quarter[nrow(g)] == "1984Q4",
          nrow(g) == 135)
rgnp <- ts(g$growth, start = c(1951, 2), frequency = 4)
save(rgnp, file = "data/rgnp.rda", compress = "xz")
