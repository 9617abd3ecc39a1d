# The state-space builders: a switching dynamic factor model of 4 series x
# 432 months (factor AR(2) on which one series loads with two lags, errors
# AR(2): 11 states), fitted from ms_dfm()'s defaults, and the cost of one
# exact gradient against one likelihood at the estimates. Sourced by
# bench/run.R (per_call and show come from there).

builders_dfm_data <- local({
  set.seed(432)
  nt <- 432
  P <- matrix(c(0.9, 0.1, 0.03, 0.97), 2)
  s <- integer(nt); s[1] <- 2L
  for (t in 2:nt) s[t] <- sample.int(2L, 1L, prob = P[, s[t - 1L]])
  f <- numeric(nt)
  for (t in 3:nt) f[t] <- c(-1.2, 0.4)[s[t]] + 0.4 * f[t - 1] + 0.1 * f[t - 2] + rnorm(1)
  lag <- function(z, l) c(rep(0, l), z[seq_len(nt - l)])
  load <- list(c(0.5, 0.2, 0.1), 0.6, 0.5, 0.7)
  Y <- sapply(1:4, function(i) {
    e <- numeric(nt)
    for (t in 3:nt) e[t] <- 0.3 * e[t - 1] - 0.1 * e[t - 2] + rnorm(1, sd = 0.5)
    Reduce(`+`, Map(function(l, b) b * lag(f, l), seq_along(load[[i]]) - 1L, load[[i]])) + e
  })
  colnames(Y) <- c("employment", "production", "sales", "income")
  ts(Y, start = c(1959, 2), frequency = 12)
})

builders_rows <- local({
  setup <- ms_dfm(builders_dfm_data, order = 2, errors = 2, lags = c(2, 0, 0, 0),
                  names = c("recession", "expansion"))
  t_fit <- system.time(fit <- suppressWarnings(ms_fit(setup)))[["elapsed"]]
  th <- coef(fit)
  b <- setup$build(th)
  value <- function() ms_loglik(b$model, setup$y, NULL, b$init)
  grad <- function() ms_loglik(b$model, setup$y, NULL, b$init, gradient = TRUE)
  t_ll <- per_call(value, batches = 3)
  t_gr <- per_call(grad, batches = 3)
  data.frame(model = "ms_dfm: 4 series x 432 months, 11 states",
             parameters = length(th), fit_s = t_fit,
             evaluations = fit$evaluations, gradients = fit$gradients,
             loglik_ms = 1e3 * t_ll, gradient_ms = 1e3 * t_gr,
             gradient_over_loglik = t_gr / t_ll, loglik = as.numeric(logLik(fit)))
})
show("State-space builders: a switching dynamic factor model from its defaults; one gradient against one likelihood at the estimates",
     builders_rows)
