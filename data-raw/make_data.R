# Rebuilds data/*.rda from the CSV files beside this script:
#   Rscript data-raw/make_data.R   (from the package root)
ff <- read.csv("data-raw/fedfunds.csv", stringsAsFactors = FALSE)
stopifnot(ff$quarter[1] == "1954Q3", nrow(ff) == 226)
fedfunds <- ts(ff$rate, start = c(1954, 3), frequency = 4)
ms <- read.csv("data-raw/fedfunds_mswitch.csv", stringsAsFactors = FALSE)
stopifnot(identical(ms$quarter, ff$quarter))
fedfunds_mswitch <- ms
save(fedfunds, file = "data/fedfunds.rda", compress = "xz")
save(fedfunds_mswitch, file = "data/fedfunds_mswitch.rda", compress = "xz")
