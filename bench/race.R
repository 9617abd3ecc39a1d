# The fit race: dravon's ms_fit(setup) against statsmodels' fit(), each from
# its own defaults, on the same data and model. Both fits' log-likelihoods
# are shown, and the model is checked to be the same by evaluating
# statsmodels' log-likelihood at dravon's estimates (column "same_model":
# relative difference to dravon's maximum). Sourced by bench/run.R
# (per_call, python, have_statsmodels and show come from there).

data(fedfunds, package = "dravon")
data(rgnp, package = "dravon")

dax <- 100 * diff(log(as.numeric(EuStockMarkets[, "DAX"])))
road <- log(as.numeric(UKDriverDeaths))
months <- outer(rep(seq_len(12), length.out = length(road)), 2:12, "==") + 0
colnames(months) <- month.abb[2:12]

# An MS-AR(4) whose recession probability moves with a leading indicator
# z[t] (an AR(1)): 518 months, p[t] logistic in (1, z[t]).
race_tvtp_data <- local({
  set.seed(518)
  n <- 518
  z <- as.numeric(stats::arima.sim(list(ar = 0.8), n))
  s <- integer(n); s[1] <- 1L
  for (t in 2:n) {
    stay <- if (s[t - 1] == 1L) stats::plogis(2.5 + 1.5 * z[t]) else stats::plogis(1.5 - 1.5 * z[t])
    s[t] <- if (stats::runif(1) < stay) s[t - 1] else 3L - s[t - 1]
  }
  mu <- c(-0.5, 0.8)[s]
  e <- stats::rnorm(n, sd = 0.7)
  y <- numeric(n); phi <- c(0.3, 0.1, -0.1, 0.05)
  for (t in seq_len(n)) {
    lag <- vapply(1:4, function(l) if (t > l) y[t - l] - mu[t - l] else 0, 0)
    y[t] <- mu[t] + sum(phi * lag) + e[t]
  }
  list(y = y, Z = cbind(const = 1, z = z))
})

race_models <- list(
  list(label = "fedfunds, switching mean (226 obs)",
       setup = function() ms_regression(fedfunds, k = 2),
       sm = list(model = "regression", k = 2, y = as.numeric(fedfunds),
                 switching_trend = TRUE, switching_variance = FALSE)),
  list(label = "Nile (100 obs), switching mean",
       setup = function() ms_regression(Nile, k = 2),
       sm = list(model = "regression", k = 2, y = as.numeric(Nile),
                 switching_trend = TRUE, switching_variance = FALSE)),
  list(label = "log road deaths with month dummies (192 obs), switching mean",
       setup = function() ms_regression(road, x = months, k = 2),
       sm = list(model = "regression", k = 2, y = road, exog = months,
                 switching_trend = TRUE, switching_variance = FALSE)),
  list(label = "DAX daily returns (1859 obs), switching variance",
       setup = function() ms_regression(dax, k = 2, switching = "variance"),
       sm = list(model = "regression", k = 2, y = dax,
                 switching_trend = FALSE, switching_variance = TRUE)),
  list(label = "same, switching mean and variance",
       setup = function() ms_regression(dax, k = 2, switching = c("mean", "variance")),
       sm = list(model = "regression", k = 2, y = dax,
                 switching_trend = TRUE, switching_variance = TRUE)),
  list(label = "same, three variance regimes",
       setup = function() ms_regression(dax, k = 3, switching = "variance"),
       sm = list(model = "regression", k = 3, y = dax,
                 switching_trend = FALSE, switching_variance = TRUE)),
  list(label = "log10 lynx (114 obs), AR(2), switching mean and coefficients",
       setup = function() ms_ar(log10(lynx), 2, switching = c("mean", "ar")),
       sm = list(model = "ar", k = 2, order = 2, y = log10(as.numeric(lynx)),
                 switching_ar = TRUE, switching_variance = FALSE)),
  list(label = "Hamilton's MS-AR(4), rgnp (135 obs)",
       setup = function() ms_ar(rgnp, 4),
       sm = list(model = "ar", k = 2, order = 4, y = as.numeric(rgnp),
                 switching_ar = FALSE, switching_variance = FALSE)),
  list(label = "MS-AR(4) with TVTP on a leading indicator (518 obs, simulated)",
       setup = function() ms_ar(race_tvtp_data$y, 4, tvtp = race_tvtp_data$Z),
       sm = list(model = "ar", k = 2, order = 4, y = race_tvtp_data$y,
                 tvtp = race_tvtp_data$Z, switching_ar = FALSE,
                 switching_variance = FALSE)))

# dravon's natural estimates under statsmodels' names (regimes from 0;
# variances for sigmas; staying in regime 0 as the logit of TVTP).
statsmodels_names <- function(theta, exog_names = NULL, tvtp_names = NULL) {
  out <- list()
  k <- max(c(2L, as.integer(unlist(regmatches(names(theta),
                                               gregexpr("[0-9]+(?=\\])", names(theta), perl = TRUE))))))
  for (nm in names(theta)) {
    v <- theta[[nm]]
    reg <- regmatches(nm, regexec("\\[([0-9]+)\\]$", nm))[[1]]
    r <- if (length(reg)) sprintf("[%d]", as.integer(reg[2]) - 1L) else ""
    base <- sub("\\[[0-9]+\\]$", "", nm)
    if (grepl("^p\\[", nm)) {
      ij <- as.integer(regmatches(nm, gregexpr("[0-9]+", nm))[[1]])
      # statsmodels keeps the moves into regimes 0 .. k-2
      if (ij[2] < k) out[[sprintf("p[%d->%d]", ij[1] - 1L, ij[2] - 1L)]] <- v
    } else if (grepl("^gamma", nm)) {
      ij <- as.integer(regmatches(nm, gregexpr("[0-9]+", sub(":.*", "", nm)))[[1]])
      cov <- match(sub(".*:", "", nm), tvtp_names) - 1L
      # p[t][0 <- i] = logistic(z' g): staying in 0 is minus the move 1 -> 2
      key <- sprintf("p[%d->0].tvtp%d", ij[1] - 1L, cov)
      out[[key]] <- if (ij[1] == 1L) -v else v
    } else if (base %in% c("(Intercept)", "mu")) {
      out[[paste0("const", r)]] <- v
    } else if (base == "sigma") {
      out[[paste0("sigma2", r)]] <- v^2
    } else if (grepl("^ar[0-9]+$", base)) {
      out[[sprintf("ar.L%s%s", sub("^ar", "", base), r)]] <- v
    } else if (base %in% exog_names) {
      out[[sprintf("x%d%s", match(base, exog_names), r)]] <- v
    } else stop("no statsmodels name for ", nm)
  }
  out
}

write_rows <- function(m, file) utils::write.table(m, file, row.names = FALSE, col.names = FALSE)

statsmodels_race <- function(sm, params, reps) {
  dir <- tempfile("race"); dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  config <- sm[setdiff(names(sm), c("y", "exog", "tvtp"))]
  config$y <- file.path(dir, "y.txt"); writeLines(format(sm$y, digits = 17), config$y)
  for (a in c("exog", "tvtp")) if (!is.null(sm[[a]])) {
    config[[a]] <- file.path(dir, paste0(a, ".txt")); write_rows(sm[[a]], config[[a]])
  }
  config$params <- params
  config$reps <- reps
  json <- file.path(dir, "config.json")
  writeLines(json_of(config), json)
  out <- system2(python, c("bench/statsmodels_race.py", json), stdout = TRUE)
  kv <- strsplit(out, " ", fixed = TRUE)
  if (!length(kv) || kv[[1]][1] == "error") stop(paste(out, collapse = "\n"))
  stats::setNames(as.numeric(vapply(kv, `[`, "", 2)), vapply(kv, `[`, "", 1))
}

# A small JSON writer for the config (scalars, strings, named numeric lists).
json_of <- function(x) {
  item <- function(v) {
    if (is.list(v)) return(json_of(v))
    if (is.character(v)) return(sprintf("\"%s\"", v))
    if (is.logical(v)) return(if (v) "true" else "false")
    sprintf("%.17g", v)
  }
  sprintf("{%s}", paste(sprintf("\"%s\": %s", names(x), vapply(x, item, "")),
                        collapse = ", "))
}

race_rows <- do.call(rbind, lapply(race_models, function(job) {
  reps <- if (quick) 1 else 3
  setup <- job$setup()
  fits <- lapply(seq_len(reps), function(r) {
    t <- system.time(f <- suppressWarnings(ms_fit(setup)))[["elapsed"]]
    list(fit = f, seconds = t)
  })
  fit <- fits[[1]]$fit
  secs <- stats::median(vapply(fits, `[[`, 0, "seconds"))
  ll <- as.numeric(logLik(fit))
  row <- data.frame(model = job$label, dravon_s = secs, dravon_loglik = ll,
                    statsmodels_s = NA_real_, statsmodels_loglik = NA_real_,
                    ratio = NA_real_, same_model = NA_real_)
  if (have_statsmodels) {
    params <- statsmodels_names(coef(fit, natural = TRUE),
                                exog_names = colnames(job$sm$exog),
                                tvtp_names = colnames(job$sm$tvtp))
    sm <- statsmodels_race(job$sm, params, reps)
    row$statsmodels_s <- sm[["fit_seconds"]]
    row$statsmodels_loglik <- sm[["fit_loglik"]]
    row$ratio <- row$statsmodels_s / secs
    row$same_model <- rel(sm[["loglik_at"]], ll)
  }
  row
}))
show("Fit race: ms_fit(setup) against statsmodels' fit(), each from its defaults (ratio = statsmodels / dravon; same_model = statsmodels' log-likelihood at dravon's estimates against dravon's)",
     race_rows, if (!have_statsmodels) "(statsmodels is not installed: its columns are empty)")
