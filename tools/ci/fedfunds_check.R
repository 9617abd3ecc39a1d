# The installed package loads and gives the federal funds rate's two-regime
# log-likelihood at Stata mswitch's estimates (-508.63592).
library(dravon)
p <- matrix(c(0.9820939, 1 - 0.9820939, 0.0503587, 1 - 0.0503587), 2)
model <- ms_model(p = p, c = 0, H = 0, G = 0, K = 0, W = 0,
                  B = list(3.70877, 9.556793), R = 2.107562^2)
ll <- ms_loglik(model, fedfunds, x = rep(1, length(fedfunds)))
ok <- abs(ll - (-508.63592)) < 1e-5
cat(sprintf("fedfunds: log-likelihood %.5f from %s\n", ll,
            system.file(package = "dravon")))
cat(sprintf("fedfunds: %d passed, %d failed\n", ok, !ok))
if (!ok) quit(status = 1)
