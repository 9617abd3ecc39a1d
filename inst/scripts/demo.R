# Federal funds rate, two-regime switching mean (Hamilton 1989 style):
#   y[t] = mu[S[t]] + e[t],  e[t] ~ N(0, sigma^2),
# at the parameters reported in Stata's mswitch manual. In state-space terms
# the state is unused (ne = 1, H = G = W = 0, K = 0), the input is x[t] = 1,
# B_j is the mean of regime j and R the variance.
#
# Usage: Rscript demo.R [folder for the plot, default the system's temporary
# folder]
library(dravon)

p00 <- 0.9820939                      # P(low -> low)
p10 <- 0.0503587                      # P(high -> low)
p <- matrix(c(p00, 1 - p00,           # column "from low"
              p10, 1 - p10),          # column "from high"
            2, dimnames = list(c("low", "high"), c("low", "high")))

model <- ms_model(p = p, c = 0, H = 0, G = 0, K = 0, W = 0,
                  B = list(3.70877, 9.556793), R = 2.107562^2)
print(model)
cat("\n")

fit <- ms_filter(model, fedfunds, x = rep(1, length(fedfunds)))
print(summary(fit))

cat(sprintf("\nLog-likelihood %.5f (Stata mswitch: -508.63592)\n", fit$loglik))
ref <- fedfunds_mswitch
cat(sprintf("Largest difference from Stata's probabilities (7 decimals): filtered %.1e, predicted %.1e\n",
            max(abs(fit$filtered[, "low"] - ref$filtered0)),
            max(abs(fit$predicted[, "low"] - ref$predicted0))))

args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[1L] else dirname(tempdir())
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
file <- file.path(dir, "fedfunds_regimes.png")
grDevices::png(file, width = 1000, height = 650, res = 100)
plot(fit, main = "Federal funds rate: two-regime switching mean",
     ylab = "percent", fitted = TRUE)
invisible(grDevices::dev.off())
cat(sprintf("\nWrote the regime probabilities plot to %s\n",
            normalizePath(file)))
