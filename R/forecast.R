# Forecasts as objects (class ms_forecast): the h-step forecasts of
# predict(), the observations and filtered regime probabilities they start
# from, and the mixture behind each forecast, for exact quantiles and
# densities. At step s of series b the forecast is the mixture over the
# filter's regimes j of N(mean_regime[s, b, j], var_regime[s, b, b, j])
# with weights prob[s, j]; with composite regimes (ms_ar) the mixture is
# over the composites, so it is kept beside the base-regime view.

# Per-regime and mixed moments of the forecasts, for all steps at once:
#   mean_j = W_j a_j + B_j x,  var_j = (W_j P_j) W_j' + R_j,
#   mean = sum_j prob_j mean_j,
#   var = sum_j prob_j (var_j + (mean_j - mean)(mean_j - mean)').
# pr is nm x h, auc ne x nm x h, Puc ne x ne x nm x h, x h x nx.
forecast_moments <- function(mod, pr, auc, Puc, x) {
  d <- mod$dims
  nm <- d[["nm"]]; ne <- d[["ne"]]; ny <- d[["ny"]]; nx <- d[["nx"]]
  h <- ncol(pr)
  prob <- t(pr)
  mean_regime <- array(0, c(h, ny, nm))
  var_regime <- array(0, c(h, ny, ny, nm))
  for (j in seq_len(nm)) {
    if (length(mod$varying)) {
      # W, B and R of each time point ahead
      for (s in seq_len(h)) {
        sl <- model_slice(mod, j, s)
        m <- sl$W %*% matrix(auc, ne, nm * h)[, j + nm * (s - 1L)]
        if (nx > 0L) m <- m + sl$B %*% x[s, ]
        mean_regime[s, , j] <- m
        var_regime[s, , , j] <- sl$W %*% matrix(Puc[, , j, s], ne, ne) %*%
          t(sl$W) + sl$R
      }
      next
    }
    sl <- model_slice(mod, j)
    m <- t(sl$W %*% matrix(auc[, j, ], ne, h))
    if (nx > 0L) m <- m + x %*% t(sl$B)
    mean_regime[, , j] <- m
    # W P_s for every step side by side, then each times W'
    WP <- array(sl$W %*% matrix(Puc[, , j, ], ne, ne * h), c(ny, ne, h))
    V <- matrix(aperm(WP, c(1L, 3L, 2L)), ny * h, ne) %*% t(sl$W)
    var_regime[, , , j] <- aperm(array(V, c(ny, h, ny)), c(2L, 1L, 3L)) +
      rep(as.vector(sl$R), each = h)
  }
  mean <- matrix(0, h, ny)
  for (j in seq_len(nm)) mean <- mean + prob[, j] * matrix(mean_regime[, , j], h, ny)
  ia <- rep(seq_len(ny), ny)
  ib <- rep(seq_len(ny), each = ny)
  var <- array(0, c(h, ny, ny))
  for (j in seq_len(nm)) {
    dev <- matrix(mean_regime[, , j], h, ny) - mean
    vj <- array(var_regime[, , , j], c(h, ny, ny))
    var <- var + prob[, j] * (vj + as.vector(dev[, ia] * dev[, ib]))
  }
  diag_at <- cbind(rep(seq_len(h), ny), rep(seq_len(ny), each = h))
  se <- matrix(sqrt(var[cbind(diag_at, diag_at[, 2L])]), h, ny)
  list(prob = prob, mean = mean, se = se, var = var,
       mean_regime = mean_regime, var_regime = var_regime)
}

# The mixture of each series' forecast in the model's own regimes: weights
# h x nm, and per series b the components' means and standard deviations
# (h x nm), unnamed: a view for computing, not for reading.
forecast_mixture <- function(mo) {
  d <- dim(mo$var_regime)
  h <- d[1L]; ny <- d[2L]; nm <- d[4L]
  list(weight = matrix(as.vector(mo$prob), h, nm),
       mean = lapply(seq_len(ny), function(b) matrix(mo$mean_regime[, b, ], h, nm)),
       sd = lapply(seq_len(ny), function(b) sqrt(matrix(mo$var_regime[, b, b, ], h, nm))))
}

# The time stamps of the forecasts: after the last one of the filter.
forecast_stamps <- function(tsp, nt, h) {
  if (is.null(tsp)) return(nt + as.double(seq_len(h)))
  tsp[2L] + seq_len(h) / tsp[3L]
}

# The last `history` observations a plot shows (NULL: four times the
# horizon, at least 20).
history_rows <- function(x, history, fun) {
  nt <- NROW(x$y)
  n <- if (is.null(history)) max(4L * nrow(x$mean), 20L)
       else check_count(history, fun, "history", min = 0)
  n <- min(n, nt)
  nt - n + seq_len(n)
}

# Series b of a forecast: a name or a number.
forecast_series <- function(x, series, fun) {
  yn <- colnames(x$mean)
  ny <- length(yn)
  if (is.character(series) && length(series) == 1L && series %in% yn) {
    return(match(series, yn))
  }
  if (is.numeric(series) && length(series) == 1L && series %in% seq_len(ny)) {
    return(as.integer(series))
  }
  arg_error(fun, "series", sprintf(
    "must name one series of the forecast (%s) or give its number 1 .. %d; got %s",
    paste0("\"", yn, "\"", collapse = ", "), ny, describe(series)))
}

check_probs <- function(probs, fun, arg = "probs") {
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
      any(probs < 0 | probs > 1)) {
    arg_error(fun, arg, sprintf("must be probabilities in [0, 1]; got %s",
                                describe(probs)))
  }
  as.double(probs)
}

check_levels <- function(level, fun) {
  if (!is.numeric(level) || length(level) == 0L || anyNA(level) ||
      any(level <= 0 | level >= 1)) {
    arg_error(fun, "level", sprintf(
      "must be coverage probabilities between 0 and 1 (0.8 for an 80%% interval); got %s",
      describe(level)))
  }
  sort(unique(as.double(level)))
}

# Distribution function of the mixtures at v (one value per step).
mixture_cdf <- function(mix, b, v) {
  m <- mix$mean[[b]]
  rowSums(mix$weight * matrix(stats::pnorm(v, m, mix$sd[[b]]), nrow(m)))
}

# The p-quantile of each step's mixture, by bisection on all steps at once
# between brackets that hold every component's bulk, to the last few bits.
mixture_quantile <- function(mix, b, p) {
  h <- nrow(mix$weight)
  if (p == 0) return(rep(-Inf, h))
  if (p == 1) return(rep(Inf, h))
  m <- mix$mean[[b]]; s <- mix$sd[[b]]
  z <- max(40, -stats::qnorm(min(p, 1 - p)) + 10)
  lo <- apply(m - z * s, 1L, min)
  hi <- apply(m + z * s, 1L, max)
  scale <- pmax(abs(lo), abs(hi), apply(s, 1L, max))
  open <- rep(TRUE, h)
  while (any(open)) {
    mid <- (lo + hi) / 2
    below <- mixture_cdf(mix, b, mid) < p
    lo[open & below] <- mid[open & below]
    hi[open & !below] <- mid[open & !below]
    open <- open & hi - lo > 4 * .Machine$double.eps * scale
  }
  (lo + hi) / 2
}

quantile.ms_forecast <- function(x, probs = c(0.05, 0.5, 0.95), series = 1,
                                 ...) {
  fun <- "quantile.ms_forecast"
  refuse_dots(fun, list(...), c("x", "probs", "series"))
  probs <- check_probs(probs, fun)
  b <- forecast_series(x, series, fun)
  q <- vapply(probs, function(p) mixture_quantile(x$mixture, b, p),
              double(nrow(x$mixture$weight)))
  q <- matrix(q, ncol = length(probs),
              dimnames = list(NULL, quantile_names(probs)))
  forecast_ts(q, x)
}

quantile_names <- function(probs) {
  paste0(vapply(100 * probs, format, character(1), digits = 7L), "%")
}

# The forecast density of one series at the points `at`: a matrix with a
# row per step and a column per point.
density.ms_forecast <- function(x, at, series = 1, log = FALSE, ...) {
  fun <- "density.ms_forecast"
  refuse_dots(fun, list(...), c("x", "at", "series", "log"))
  if (missing(at) || !is.numeric(at) || length(at) == 0L || anyNA(at)) {
    arg_error(fun, "at", sprintf(
      "must give the values at which to evaluate the forecast density (a numeric vector); got %s",
      if (missing(at)) "nothing" else describe(at)))
  }
  check_flag(log, fun, "log")
  b <- forecast_series(x, series, fun)
  mix <- x$mixture
  h <- nrow(mix$weight)
  m <- mix$mean[[b]]; s <- mix$sd[[b]]
  out <- vapply(as.double(at), function(v) {
    rowSums(mix$weight * matrix(stats::dnorm(v, m, s), h))
  }, double(h))
  out <- matrix(out, h, length(at), dimnames = list(NULL, format(at, trim = TRUE)))
  if (log) out <- base::log(out)
  forecast_ts(out, x)
}

# m with the forecasts' time stamps when the series is a ts.
forecast_ts <- function(m, x) {
  if (is.null(x$tsp)) return(m)
  stats::ts(m, start = x$time[1L], frequency = x$tsp[3L])
}

# Labels of the forecasts' time points: "2011 Q1", "2011 Jan", or the time.
time_labels <- function(time, tsp) {
  if (is.null(tsp)) return(format(time, trim = TRUE))
  f <- tsp[3L]
  if (f %in% c(4, 12)) {
    i <- round(time * f)
    sub <- if (f == 4) paste0("Q", i %% 4 + 1) else month.abb[i %% 12 + 1]
    return(paste(i %/% f, sub))
  }
  format(time, trim = TRUE)
}

print.ms_forecast <- function(x, digits = max(3L, getOption("digits") - 3L),
                              level = 0.95, ...) {
  fun <- "print.ms_forecast"
  level <- check_levels(level, fun)
  h <- nrow(x$mean)
  yn <- colnames(x$mean)
  rg <- colnames(x$prob)
  cat(sprintf("Forecast of %s, %d step%s ahead, from a Markov-switching model with %d regimes (%s)\n",
              paste(yn, collapse = ", "), h, if (h == 1L) "" else "s",
              length(rg), paste(rg, collapse = ", ")))
  probs <- sort(c((1 - level) / 2, (1 + level) / 2))
  cols <- list()
  for (b in seq_along(yn)) {
    tag <- if (length(yn) > 1L) paste0(" ", yn[b]) else ""
    q <- unclass(stats::quantile(x, probs, series = b))
    cols[[b]] <- cbind(unclass(x$mean)[, b], unclass(x$se)[, b], q)
    colnames(cols[[b]]) <- paste0(c("mean", "se", colnames(q)), tag)
  }
  pr <- unclass(x$prob)
  colnames(pr) <- sprintf("P(%s)", rg)
  tab <- cbind(do.call(cbind, cols), pr)
  rownames(tab) <- time_labels(x$time, x$tsp)
  shown <- if (h > 20L) c(1:10, (h - 4L):h) else seq_len(h)
  print(tab[shown, , drop = FALSE], digits = digits)
  if (h > 20L) cat(sprintf("  (%d steps in all; as.data.frame() has every one)\n", h))
  cat(sprintf("  intervals: exact quantiles of the forecast mixture (%s)\n",
              paste(quantile_names(level), collapse = ", ")))
  invisible(x)
}

as.data.frame.ms_forecast <- function(x, row.names = NULL, optional = FALSE,
                                      level = 0.95, ...) {
  fun <- "as.data.frame.ms_forecast"
  level <- check_levels(level, fun)
  yn <- colnames(x$mean)
  parts <- list(time = x$time, horizon = seq_along(x$time))
  for (b in seq_along(yn)) {
    parts[[paste0("mean_", yn[b])]] <- as.vector(unclass(x$mean)[, b])
    parts[[paste0("se_", yn[b])]] <- as.vector(unclass(x$se)[, b])
    for (lv in level) {
      q <- unclass(stats::quantile(x, c((1 - lv) / 2, (1 + lv) / 2), series = b))
      tag <- format(100 * lv, trim = TRUE)
      parts[[sprintf("lower%s_%s", tag, yn[b])]] <- q[, 1L]
      parts[[sprintf("upper%s_%s", tag, yn[b])]] <- q[, 2L]
    }
  }
  pr <- unclass(x$prob)
  for (m in seq_len(ncol(pr))) parts[[paste0("prob_", colnames(pr)[m])]] <- pr[, m]
  out <- as.data.frame(parts, check.names = !optional)
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

# The fan's opacities, from the narrowest interval (darkest) out.
fan_alpha <- function(n) 0.15 + 0.4 * (n - seq_len(n)) / max(1, n - 1)

# The fan's colours: one shade of `col` per level, the narrowest darkest.
fan_colours <- function(col, n) {
  vapply(fan_alpha(n), function(a) grDevices::adjustcolor(col, alpha.f = a),
         character(1))
}

plot.ms_forecast <- function(x, level = c(0.5, 0.8, 0.95), series = 1,
                             history = NULL, regimes = NULL, col = NULL,
                             fan = "#0072B2", main = NULL, xlab = "Time",
                             ylab = NULL, panel = NULL, ...) {
  fun <- "plot.ms_forecast"
  level <- check_levels(level, fun)
  b <- forecast_series(x, series, fun)
  rg <- colnames(x$prob)
  sel <- select_regimes(regimes, rg, fun)
  col <- regime_col(col, length(rg))
  check_panel(panel, fun)
  keep <- history_rows(x, history, fun)
  n_hist <- length(keep)
  t_hist <- filter_time(x)[keep]
  tt <- c(t_hist, x$time)
  yb <- bare(x$y)[keep, b]
  mb <- unclass(x$mean)[, b]
  bands <- lapply(rev(level), function(lv) {
    unclass(stats::quantile(x, c((1 - lv) / 2, (1 + lv) / 2), series = b))
  })
  # the forecast leaves from the last observation, when there is one
  last <- if (n_hist > 0L && !is.na(yb[n_hist])) yb[n_hist]
  t_fan <- c(if (!is.null(last)) t_hist[n_hist], x$time)
  shades <- fan_colours(fan, length(level))
  if (is.null(ylab)) ylab <- colnames(x$mean)[b]
  top <- function() {
    rng <- range(c(yb, mb, unlist(bands)), finite = TRUE)
    graphics::plot(range(tt), rng, type = "n", xaxt = "n", xlab = "",
                   ylab = ylab, ...)
    for (i in seq_along(bands)) {
      lo <- c(last, bands[[i]][, 1L]); hi <- c(last, bands[[i]][, 2L])
      graphics::polygon(c(t_fan, rev(t_fan)), c(lo, rev(hi)), border = NA,
                        col = shades[length(bands) + 1L - i])
    }
    graphics::lines(t_hist, yb)
    graphics::lines(t_fan, c(last, mb), col = fan, lwd = 2)
  }
  prob <- rbind(bare(x$filtered)[keep, , drop = FALSE], unclass(x$prob))
  origin <- if (n_hist > 0L) t_hist[n_hist] else x$time[1L] - diff(c(0, x$time))[1L]
  draw <- function(m) {
    graphics::lines(tt, prob[, m], col = col[m])
    graphics::abline(v = origin, lty = 3, col = "grey40")
  }
  pct <- quantile_names(level)
  legend <- list(legend = c("observed", "forecast mean", pct),
                 col = c("black", fan, shades), lty = 1,
                 lwd = c(1, 2, rep(8, length(level))))
  regime_plot(tt, list(prob = prob, sel = sel, col = col, names = rg,
                       labels = sprintf("P(%s)", rg), draw = draw),
              top, legend, list(main = main, xlab = xlab, panel = panel))
  invisible(x)
}

# ggplot2's autoplot of a forecast: the fan of one series over its recent
# history. Registered when ggplot2 is loaded (it is only suggested).
autoplot.ms_forecast <- function(object, level = c(0.5, 0.8, 0.95), series = 1,
                                 history = NULL, fan = "#0072B2", ...) {
  fun <- "autoplot.ms_forecast"
  level <- check_levels(level, fun)
  b <- forecast_series(object, series, fun)
  keep <- history_rows(object, history, fun)
  past <- data.frame(time = filter_time(object)[keep], value = bare(object$y)[keep, b])
  ahead <- data.frame(time = object$time, value = unclass(object$mean)[, b])
  fans <- do.call(rbind, lapply(rev(level), function(lv) {
    q <- unclass(stats::quantile(object, c((1 - lv) / 2, (1 + lv) / 2), series = b))
    data.frame(time = object$time, lower = q[, 1L], upper = q[, 2L],
               level = quantile_names(lv))
  }))
  fans$level <- factor(fans$level, levels = quantile_names(rev(level)))
  gg <- asNamespace("ggplot2")
  # the columns as symbols, looked up in each layer's data
  aes <- function(...) do.call(gg$aes, lapply(list(...), as.name))
  gg$ggplot() +
    gg$geom_ribbon(data = fans, aes(x = "time", ymin = "lower", ymax = "upper",
                                    alpha = "level"), fill = fan) +
    gg$scale_alpha_manual(values = rev(fan_alpha(length(level))),
                          breaks = levels(fans$level), name = "interval") +
    gg$geom_line(data = past, aes(x = "time", y = "value")) +
    gg$geom_line(data = ahead, aes(x = "time", y = "value"), colour = fan,
                 linewidth = 1) +
    gg$labs(x = "Time", y = colnames(object$mean)[b])
}

register_autoplot <- function() {
  ns <- environment(register_autoplot)
  reg <- function(...) {
    registerS3method("autoplot", "ms_forecast", get("autoplot.ms_forecast", envir = ns),
                     envir = asNamespace("ggplot2"))
  }
  if (isNamespaceLoaded("ggplot2")) reg()
  setHook(packageEvent("ggplot2", "onLoad"), reg)
}
