# Rebuilds data/usmacro.rda from usmacro.csv beside this script:
#   Rscript data-raw/usmacro.R   (from the package root)
u <- read.csv("data-raw/usmacro.csv", stringsAsFactors = FALSE)
stopifnot(u$quarter[1] == "1959Q1", u$quarter[nrow(u)] == "2009Q3", nrow(u) == 203)
usmacro <- ts(as.matrix(u[, c("gdp", "consumption", "investment", "income")]),
              start = c(1959, 1), frequency = 4)
save(usmacro, file = "data/usmacro.rda", compress = "xz")
