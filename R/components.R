# The parts of a state-space builder's model (a factor, a trend, a cycle,
# coefficients) over time, from the smoother or the filter: each part is a
# row L of weights on the state, its estimate L a[t] and its standard
# error sqrt(L P[t] L'), the state's mean and covariance mixed over the
# regimes. The builders list their parts in the setup (`parts`); a
# builder may add parts in the units of its data (parts_extra).

ms_components <- function(object, type = c("smoothed", "filtered"),
                          level = 0.95, by_regime = FALSE, ...) {
  fun <- "ms_components"
  refuse_dots(fun, list(...), c("object", "type", "level", "by_regime"))
  check_flag(by_regime, fun, "by_regime")
  if (!inherits(object, "ms_fit") || is.null(object$setup$parts)) {
    arg_error(fun, "object", sprintf(
      "must be a fit of a model with named parts (from ms_dfm(), ms_ucm() or ms_tvp()); got %s",
      if (inherits(object, "ms_fit")) "a fit without named parts" else describe(object)))
  }
  type <- match.arg(type)
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1)) {
    arg_error(fun, "level", sprintf("must be one number between 0 and 1; got %s", describe(level)))
  }
  f <- ms_filter(object)
  moments <- if (type == "smoothed") {
    s <- ms_smooth(f)
    list(state = bare(s$state), cov = s$cov, prob = bare(s$smoothed),
         state_regime = s$state_regime, cov_regime = s$cov_regime)
  } else filtered_moments(f)
  z <- stats::qnorm(1 - (1 - level) / 2)
  parts <- lapply(object$setup$parts, function(L) {
    part_estimate(L, moments$state, moments$cov, z)
  })
  parts <- c(parts, parts_extra(object$setup, parts, coef(object), z))
  if (by_regime) parts <- c(parts, regime_parts(object$setup$parts, moments, z))
  structure(list(parts = parts, prob = moments$prob, time = filter_time(f),
                 tsp = f$tsp, type = type, level = level,
                 regimes = colnames(moments$prob)),
            class = "ms_components")
}

# Additional parts a builder computes from the others (none by default).
parts_extra <- function(setup, parts, theta, z) UseMethod("parts_extra")
parts_extra.default <- function(setup, parts, theta, z) list()

# Each part given each regime: part[regime], from the state and covariance
# of each regime.
regime_parts <- function(L, moments, z) {
  rg <- colnames(moments$prob)
  out <- list()
  for (nm in names(L)) for (j in seq_along(rg)) {
    out[[sprintf("%s[%s]", nm, rg[j])]] <- part_estimate(
      L[[nm]], matrix(moments$state_regime[, , j], dim(moments$state_regime)[1L]),
      array(moments$cov_regime[, , j, ], dim(moments$cov_regime)[-3L]), z)
  }
  out
}

# The filtered state mixed over the regimes:
#   a[t] = sum_j pr[j] a_j[t],  P[t] = sum_j pr[j] (P_j[t] + (a_j - a)(a_j - a)').
filtered_moments <- function(f) {
  raw <- f$raw
  d <- dim(raw$Puc)
  ne <- d[1L]; nm <- d[3L]; nt <- d[4L] - 1L
  pr <- raw$pr[, -1L, drop = FALSE]
  a <- raw$auc[, , -1L, drop = FALSE]
  mean <- matrix(0, ne, nt)
  for (j in seq_len(nm)) mean <- mean + sweep(matrix(a[, j, ], ne, nt), 2L, pr[j, ], "*")
  cov <- array(0, c(ne, ne, nt))
  for (j in seq_len(nm)) {
    dev <- matrix(a[, j, ], ne, nt) - mean
    for (t in seq_len(nt)) {
      cov[, , t] <- cov[, , t] + pr[j, t] * (raw$Puc[, , j, t + 1L] + tcrossprod(dev[, t]))
    }
  }
  prob <- t(pr)
  colnames(prob) <- f$regimes
  list(state = t(mean), cov = cov, prob = prob,
       state_regime = aperm(a, c(3L, 1L, 2L)), cov_regime = raw$Puc[, , , -1L, drop = FALSE])
}

# L a[t] with its standard error and a band of z standard errors.
part_estimate <- function(L, state, cov, z) {
  L <- as.double(L)
  ne <- length(L)
  est <- drop(state %*% L)
  v <- drop(crossprod(as.vector(outer(L, L)), matrix(cov, ne * ne)))
  se <- sqrt(pmax(v, 0))
  data.frame(estimate = est, se = se, lower = est - z * se, upper = est + z * se)
}

print.ms_components <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Parts of the model (%s, %g%% bands): %s; %d time points\n",
              x$type, 100 * x$level, paste(names(x$parts), collapse = ", "),
              length(x$time)))
  print(utils::head(as.data.frame(x)), digits = digits)
  invisible(x)
}

as.data.frame.ms_components <- function(x, row.names = NULL, optional = FALSE, ...) {
  cols <- lapply(names(x$parts), function(nm) {
    p <- x$parts[[nm]]
    stats::setNames(p, paste(nm, names(p), sep = "_"))
  })
  prob <- as.data.frame(x$prob)
  names(prob) <- paste0("P_", x$regimes)
  out <- do.call(cbind, c(list(data.frame(time = x$time)), cols, list(prob)))
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

# One panel per part (estimate and band), the regime probabilities below.
plot.ms_components <- function(x, parts = names(x$parts), regime = 1L,
                               col = "steelblue", main = NULL, xlab = "Time", ...) {
  fun <- "plot.ms_components"
  bad <- setdiff(parts, names(x$parts))
  if (length(bad)) {
    arg_error(fun, "parts", sprintf("must name parts of the model (%s); got %s",
                                    paste(names(x$parts), collapse = ", "),
                                    paste(bad, collapse = ", ")))
  }
  sel <- select_regimes(regime, x$regimes, fun)
  tt <- x$time
  n <- length(parts)
  op <- graphics::par(mfrow = c(n + 1L, 1L), mar = c(2, 4.5, 1.5, 1), las = 1)
  on.exit(graphics::par(op[c("mfrow", "mar", "las")]))
  for (nm in parts) {
    p <- x$parts[[nm]]
    graphics::plot(tt, p$estimate, type = "n", ylim = range(p$estimate, p$lower, p$upper, na.rm = TRUE),
                   xlab = "", ylab = nm, main = if (nm == parts[1L]) main, ...)
    graphics::polygon(c(tt, rev(tt)), c(p$lower, rev(p$upper)), border = NA,
                      col = grDevices::adjustcolor(col, alpha.f = 0.3))
    graphics::lines(tt, p$estimate, col = col, lwd = 1.5)
  }
  pm <- x$prob[, sel[1L]]
  graphics::plot(tt, pm, type = "l", ylim = c(0, 1), xlab = xlab,
                 ylab = sprintf("P(%s)", x$regimes[sel[1L]]))
  invisible(x)
}
