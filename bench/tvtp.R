# Fits with time-varying transition probabilities against the same model
# with a constant transition matrix: a two-regime MS-AR(4) with a leading
# covariate, 500 observations. Sourced by bench/run.R (per_call, timed_fit
# and show come from there).

tvtp_case <- local({
  n <- 500
  set.seed(11)
  z <- as.vector(stats::filter(rnorm(n), 0.8, method = "recursive"))
  Z <- cbind(1, lead = z / sd(z))
  P <- ms_tvtp(Z, cbind(c(-2.5, 1), c(-2.5, -1)))
  S <- integer(n)
  S[1] <- 1L
  for (t in 2:n) S[t] <- sample.int(2L, 1L, prob = P[, S[t - 1L], t])
  dev <- numeric(n)
  e <- rnorm(n, 0, 0.5)
  for (t in 5:n) dev[t] <- sum(c(0.3, 0.1, -0.1, 0.05) * dev[t - 1:4]) + e[t]
  y <- c(-1, 1)[S] + dev
  list(tvtp = ms_ar(y, order = 4, tvtp = Z), constant = ms_ar(y, order = 4))
})

tvtp_evaluation <- function(setup) {
  theta <- start_values(setup)
  function() {
    b <- setup$build(theta)
    ms_loglik(b$model, setup$y, setup$x, b$init, scaled = TRUE)
  }
}

tvtp_rows <- do.call(rbind, lapply(names(tvtp_case), function(key) {
  setup <- tvtp_case[[key]]
  fit <- timed_fit(paste0("tvtp_ar4_", key), function() ms_fit(setup))
  num <- timed_fit(paste0("tvtp_ar4_", key, "_numerical"),
                   function() ms_fit(setup, gradient = FALSE))
  data.frame(transitions = key, parameters = length(start_values(setup)),
             evaluation_ms = 1e3 * per_call(tvtp_evaluation(setup)),
             fit_s = fit$seconds, evaluations = fit$fit$evaluations,
             loglik = logLik(fit$fit)[1], numerical_fit_s = num$seconds,
             numerical_evaluations = num$fit$evaluations,
             numerical_loglik = logLik(num$fit)[1])
}))
show("MS-AR(4), two regimes, 500 observations: time-varying (one covariate) against constant transition probabilities; an evaluation is build plus log-likelihood at the start; fits with the exact gradient (the default) and with differences of the likelihood",
     tvtp_rows)
