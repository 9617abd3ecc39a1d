# Setups whose fits evaluate through the builders' fills, and the points an
# optimiser may try at them: valid ones, variances that underflow,
# transition probabilities at 0 or 1, non-finite values, a cycle that is
# not stationary.
fill_setups <- function() {
  set.seed(7)
  z <- cbind(1, as.numeric(stats::arima.sim(list(ar = 0.8), 120)))
  y <- stats::rnorm(120)
  list(
    regression = ms_regression(fedfunds, switching = c("mean", "variance")),
    regressors = ms_regression(y, x = cbind(a = z[, 2]), switching = "coefficients"),
    three = ms_regression(y, x = cbind(a = z[, 2]), k = 3),
    tvtp_regression = ms_regression(y, tvtp = z),
    ar = ms_ar(rgnp, 2),
    ar_switching = ms_ar(rgnp, 3, switching = c("mean", "ar", "variance")),
    ar_three = ms_ar(rgnp, 1, k = 3),
    tvtp_ar = ms_ar(y, 2, tvtp = z))
}

fill_points <- function(th0) {
  first <- function(pattern) which(grepl(pattern, names(th0)))[1L]
  at <- function(pattern, v) { th <- th0; th[first(pattern)] <- v; th }
  list(th0, th0 + 0.3, at("sigma", -800), at("^eta|^gamma", 800),
       at("^eta|^gamma", -800), at("^eta|^gamma", Inf), th0 * NaN,
       at("^phi|^ar", 40), th0 - 0.2)
}
