# The federal funds rate with a two-regime switching mean (Hamilton 1989
# style), fitted by maximum likelihood:
#   y[t] = mu[S[t]] + e[t],  e[t] ~ N(0, sigma^2),  S[t] in {low, high},
# then smoothed and forecast, with the estimates and probabilities set
# against those of Stata's mswitch manual.
#
# Usage: Rscript demo.R [folder for the plot, default the system's temporary
# folder]
library(dravon)

setup <- ms_regression(fedfunds, k = 2, names = c("low", "high"))
fit <- ms_fit(setup)
print(summary(fit))

# Stata's mswitch: P(low -> low), P(high -> low), the means, sigma, log-lik.
est <- coef(fit, natural = TRUE)
cmp <- cbind(dravon = c(est[c("p[low->low]", "p[high->low]", "(Intercept)[low]",
                              "(Intercept)[high]", "sigma")],
                        loglik = logLik(fit)),
             mswitch = c(0.9820939, 0.0503587, 3.70877, 9.556793, 2.107562,
                         -508.63592))
cat("\nThe estimates beside those published for Stata's mswitch:\n")
print(round(cmp, 5))

sm <- ms_smooth(fit)
cat("\nRegimes (filter at the estimates):\n")
print(round(summary(ms_filter(fit))$regimes, 3))

# At mswitch's own parameter values the probabilities agree with its
# seven-decimal output.
ref <- fedfunds_mswitch
at_stata <- ms_model(p = matrix(c(0.9820939, 1 - 0.9820939,
                                  0.0503587, 1 - 0.0503587), 2),
                     B = list(3.70877, 9.556793), R = 2.107562^2,
                     names = c("low", "high"))
fs <- ms_smooth(ms_filter(at_stata, fedfunds, x = rep(1, length(fedfunds))))
cat(sprintf("\nAt mswitch's parameters, largest difference from its probabilities (7 decimals): filtered %.1e, smoothed %.1e\n",
            max(abs(fs$filtered[, "low"] - ref$filtered0)),
            max(abs(fs$smoothed[, "low"] - ref$smoothed0))))

fc <- predict(fit, n.ahead = 8)
cat("\nForecast of the next eight quarters:\n")
print(fc)

args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[1L] else dirname(tempdir())
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
file <- file.path(dir, "fedfunds_regimes.png")
grDevices::png(file, width = 900, height = 560, res = 96)
plot(sm, main = "Federal funds rate: two-regime switching mean, fitted",
     ylab = "percent")
invisible(grDevices::dev.off())
cat(sprintf("\nWrote the series and its smoothed regime probabilities to %s\n",
            normalizePath(file)))
