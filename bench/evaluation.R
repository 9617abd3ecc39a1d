# A fit's value evaluation against the bare compiled likelihood: the
# objective ms_fit() hands the optimiser (build and likelihood at theta,
# value alone) against the .Call of the likelihood on the arguments that
# evaluation passes it, at the setup's start, timed in turns in one run
# (medians of the rounds; the ratio is the median of the rounds' ratios).
# The bare call's arguments come the generic way (build, likelihood form,
# the evaluator's start) and must give the objective's value exactly. Sourced by bench/run.R (per_call, quick and
# show come from there).

evaluation_tvtp_data <- local({
  set.seed(518)
  n <- 518
  z <- as.numeric(stats::arima.sim(list(ar = 0.8), n))
  list(y = cumsum(stats::rnorm(n)) * 0.1 + stats::rnorm(n), Z = cbind(const = 1, z = z))
})
evaluation_road <- log(as.numeric(UKDriverDeaths))
evaluation_months <- outer(rep(seq_len(12), length.out = length(evaluation_road)), 2:12, "==") + 0
colnames(evaluation_months) <- month.abb[2:12]

evaluation_cases <- list(
  `fedfunds, switching mean` = function() ms_regression(fedfunds),
  `road deaths on month dummies` = function() ms_regression(evaluation_road, x = evaluation_months),
  `Hamilton's ms_ar(4), rgnp` = function() ms_ar(rgnp, order = 4),
  `TVTP ms_ar(4), 518 obs` = function() ms_ar(evaluation_tvtp_data$y, 4, tvtp = evaluation_tvtp_data$Z),
  `ms_ucm, gnp_lam` = function() ms_ucm(gnp_lam, burn = 22))

evaluation_row <- function(label, make) {
  ns <- asNamespace("dravon")
  setup <- make()
  problem <- ns$fit_problem("ms_fit", setup, ns$fit_control("ms_fit", NULL, list()))
  theta <- setup$start
  objective <- ns$make_objective(problem, ns$new_counter(), gradient = FALSE)
  form <- ns$likelihood_form(setup, theta, ns$built_model(setup, theta))
  data <- ns$loglik_data(form$model, form$y, form$x, "ms_loglik")
  start <- ns$default_start(form$init, form$model)
  if (is.null(start))
    start <- ns$loglik_start(ns$resolve_init(form$init, form$model, "ms_loglik"))
  start$burn <- ns$setup_burn(setup)
  arrays <- ns$model_arrays(form$model)
  options <- list(scaled = problem$scaled, exact = TRUE)
  bare <- function() .Call(ns$C_dravon_loglik, data$dims, arrays, start, data$yt,
                           data$xt, options)
  value <- function() objective(theta)
  # short batches in turns, so that both sides see the same load
  rounds <- if (quick) 5L else 15L
  t <- vapply(seq_len(rounds), function(r)
    c(per_call(value, budget = 0.05, batches = 1),
      per_call(bare, budget = 0.05, batches = 1)), double(2))
  data.frame(model = label, composites = form$model$dims[["nm"]],
             value_us = 1e6 * stats::median(t[1L, ]),
             compiled_us = 1e6 * stats::median(t[2L, ]),
             ratio = stats::median(t[1L, ] / t[2L, ]),
             target = "<= 1.2", same_value = identical(-bare(), value()),
             loglik = -value())
}

show("A fit's value evaluation against the bare compiled likelihood (median microseconds)",
     do.call(rbind, Map(evaluation_row, names(evaluation_cases), evaluation_cases)),
     c("value: ms_fit()'s objective at the start (build + likelihood in the fit's form);",
       "compiled: the .Call of the likelihood alone on the same arguments, timed in turns;",
       "same_value: the two give the same bits."))
