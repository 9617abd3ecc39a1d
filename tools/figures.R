# The README's pictures in man/figures/: the federal funds rate with its
# smoothed regime probabilities (demo.png, as make demo draws it) and its
# forecast (forecast.png). Run from the package folder with dravon
# installed: Rscript tools/figures.R
library(dravon)
fit <- ms_fit(ms_regression(fedfunds, k = 2, names = c("low", "high")))
dir <- file.path("man", "figures")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

grDevices::png(file.path(dir, "demo.png"), width = 900, height = 560, res = 96)
plot(ms_smooth(fit), main = "Federal funds rate: two-regime switching mean, fitted",
     ylab = "percent")
invisible(grDevices::dev.off())

grDevices::png(file.path(dir, "forecast.png"), width = 900, height = 560, res = 96)
plot(predict(fit, n.ahead = 12), history = 48, ylab = "percent",
     main = "Federal funds rate: forecast of the next 12 quarters")
invisible(grDevices::dev.off())
cat("Wrote", file.path(dir, c("demo.png", "forecast.png")), "\n")
