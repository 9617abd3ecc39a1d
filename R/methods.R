# S3 methods for ms_filter objects.

# Time of each time point: from the ts of the observations, or 1 .. nt.
filter_time <- function(object) {
  nt <- NROW(object$y)
  if (is.null(object$tsp)) return(seq_len(nt))
  tsp <- object$tsp
  seq(tsp[1L], by = 1 / tsp[3L], length.out = nt)
}

timed_like <- function(m, object) {
  if (is.null(object$tsp)) return(m)
  stats::ts(m, start = object$tsp[1L], frequency = object$tsp[3L])
}

# The first lines that print.ms_filter and print.ms_smooth write for the
# filter f: title, call and sizes, with `detail` after the regimes' count.
print_heading <- function(title, f, detail) {
  nt <- NROW(f$y)
  cat(title, "\n", sep = "")
  cat("Call: ", paste(deparse(f$call), collapse = "\n"), "\n", sep = "")
  burn <- if (is.null(f$burn) || f$burn == 0L) "" else
    sprintf(", the first %d not summed into the log-likelihood", f$burn)
  cat(sprintf("  %d time points (%d missing%s), %s%s\n", nt,
              sum(f$missing), burn, regime_count(f), detail))
}

print.ms_filter <- function(x, digits = max(3L, getOption("digits") - 3L),
                            composite = FALSE, ...) {
  x <- regime_view(x, composite, "print.ms_filter")
  d <- x$model$dims
  print_heading("Markov-switching filter", x,
                sprintf(", ny = %d, ne = %d, nx = %d", d[["ny"]], d[["ne"]],
                        d[["nx"]]))
  cat(sprintf("  log-likelihood: %s\n", format(x$loglik, digits = digits + 4L)))
  cat("  mean filtered regime probabilities:\n")
  print(colMeans(unclass(x$filtered)), digits = digits)
  invisible(x)
}

summary.ms_filter <- function(object, composite = FALSE, ...) {
  check_model_values(object$model, "summary.ms_filter")
  object <- regime_view(object, composite, "summary.ms_filter")
  chain <- regime_chain(object$model, is.null(object$composite))
  p <- chain$p
  rg <- object$regimes
  prob <- unclass(object$filtered)
  pjj <- diag(p)
  durations <- 1 / (1 - pjj)
  ergodic <- chain$ergodic
  # where the filter broke down, means and shares of the probabilities
  # would describe only the time points before it: they are NA
  bad <- rowSums(!is.finite(prob)) > 0L
  most <- max.col(prob, ties.method = "first")
  mean_filtered <- colMeans(prob)
  share <- tabulate(most, length(rg)) / nrow(prob)
  if (any(bad)) mean_filtered[] <- share[] <- NA_real_
  regimes <- data.frame(
    duration = durations,
    ergodic = ergodic,
    mean_filtered = mean_filtered,
    share_most_likely = share,
    row.names = rg
  )
  tt <- filter_time(object)
  structure(list(
    call = object$call,
    loglik = object$loglik,
    nobs = object$nobs,
    nt = NROW(object$y),
    missing = tt[object$missing],
    nonfinite = tt[bad],
    p = p,
    time_varying = length(dim(object$model$p)) == 3L,
    regimes = regimes,
    dims = object$model$dims
  ), class = "summary.ms_filter")
}

print.summary.ms_filter <- function(x, digits = max(3L, getOption("digits") - 3L),
                                    ...) {
  cat("Markov-switching filter\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Log-likelihood: %s   (%d complete of %d time points)\n\n",
              format(x$loglik, digits = digits + 4L), x$nobs, x$nt))
  cat(if (isTRUE(x$time_varying)) "Transition probabilities p[to, from] of the first time point (they vary over time):\n"
      else "Transition probabilities p[to, from]:\n")
  print(x$p, digits = digits)
  cat("\nRegimes:\n")
  r <- x$regimes
  names(r) <- c("expected duration", "ergodic prob.", "mean filtered prob.",
                "share most likely")
  print(r, digits = digits)
  cat("  (expected duration 1 / (1 - p[j, j]) in time points)\n")
  nbad <- length(x$nonfinite)
  if (nbad > 0L) {
    cat(sprintf("  Filtered probabilities are not finite at %d of %d time points (first: %s);\n  their mean and shares are NA\n",
                nbad, x$nt, format(x$nonfinite[1L], trim = TRUE)))
  }
  nmiss <- length(x$missing)
  if (nmiss == 0L) {
    cat("\nMissing time points: none\n")
  } else {
    shown <- format(utils::head(x$missing, 10L), trim = TRUE)
    more <- if (nmiss > 10L) sprintf(", ... (%d in all)", nmiss) else ""
    cat(sprintf("\nMissing time points (%d): %s%s\n", nmiss,
                paste(shown, collapse = ", "), more))
  }
  invisible(x)
}

logLik.ms_filter <- function(object, ...) {
  # at fixed parameters nothing is estimated; a fit's filter has its own
  df <- if (is.null(object$df)) 0L else object$df
  structure(object$loglik, nobs = object$nobs, df = df,
            class = "logLik")
}

nobs.ms_filter <- function(object, ...) object$nobs

# One-step-ahead prediction of y[t] given y[1 .. t-1]: the pair predictions
# W_j ap[, i, j, t] + B_j x[t] weighted by the prior pair probabilities
# tpr[j, i, t] (which sum to 1 over the pairs).
one_step_mean <- function(object) {
  mod <- object$model
  d <- mod$dims
  nm <- d[["nm"]]; ne <- d[["ne"]]; ny <- d[["ny"]]; nx <- d[["nx"]]
  raw <- object$raw
  nt <- NROW(object$y)
  xt <- if (nx > 0L) t(unclass(object$x)) else NULL
  yhat <- matrix(0, ny, nt)
  for (j in seq_len(nm)) {
    if (length(mod$varying)) {
      # W_j and B_j of each time point
      for (t in seq_len(nt)) {
        sl <- model_slice(mod, j, t)
        bx <- if (nx > 0L) sl$B %*% xt[, t] else 0
        for (i in seq_len(nm))
          yhat[, t] <- yhat[, t] + (sl$W %*% raw$ap[, i, j, t] + bx) * raw$tpr[j, i, t]
      }
      next
    }
    sl <- model_slice(mod, j)
    bx <- if (nx > 0L) sl$B %*% xt else 0
    for (i in seq_len(nm)) {
      mean <- sl$W %*% matrix(raw$ap[, i, j, ], ne, nt) + bx
      yhat <- yhat + mean * rep(raw$tpr[j, i, ], each = ny)
    }
  }
  yhat <- t(yhat)
  colnames(yhat) <- colnames(object$y)
  yhat
}

fitted.ms_filter <- function(object, ...) {
  timed_like(one_step_mean(object), object)
}

residuals.ms_filter <- function(object, ...) {
  timed_like(bare(object$y) - one_step_mean(object), object)
}

as.data.frame.ms_filter <- function(x, row.names = NULL, optional = FALSE,
                                    composite = FALSE, ...) {
  x <- regime_view(x, composite, "as.data.frame.ms_filter")
  y <- bare(x$y)
  fit <- one_step_mean(x)
  colnames(fit) <- paste0("fitted_", colnames(y))
  pred <- bare(x$predicted)
  filt <- bare(x$filtered)
  colnames(pred) <- paste0("predicted_", x$regimes)
  colnames(filt) <- paste0("filtered_", x$regimes)
  out <- data.frame(time = filter_time(x), y, missing = x$missing, fit,
                    pred, filt, check.names = !optional)
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

# Colour-blind-safe colours of the regimes (Okabe and Ito).
regime_colours <- c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00",
                    "#56B4E9", "#F0E442")

# The numbers of the regimes a plot shows: all, or those named or numbered.
select_regimes <- function(regimes, rg, fun) {
  nm <- length(rg)
  if (is.null(regimes)) {
    seq_len(nm)
  } else if (is.character(regimes) && all(regimes %in% rg)) {
    match(regimes, rg)
  } else if (is.numeric(regimes) && all(regimes %in% seq_len(nm))) {
    as.integer(regimes)
  } else {
    arg_error(fun, "regimes", sprintf(
      "must name regimes of the model (%s) or give their numbers 1 .. %d; got %s",
      paste0("\"", rg, "\"", collapse = ", "), nm, describe(regimes)))
  }
}

# One colour per regime: the given ones recycled, or the palette.
regime_col <- function(col, nm) {
  if (is.null(col)) {
    col <- if (nm <= 7L) regime_colours[seq_len(nm)] else grDevices::rainbow(nm)
  }
  rep_len(col, nm)
}

# The figure of plot.ms_filter and plot.ms_smooth: the observations y on top,
# where `decorate()` then adds lines and legends, and below them one panel per
# regime m in `sel` with prob[, m] shaded in col[m], drawn by `draw(m)` and
# labelled labels[m]. The caller's graphical parameters are restored after.
regime_plot <- function(tt, y, prob, sel, col, labels, decorate, draw, main,
                        xlab, ylab, ...) {
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  k <- length(sel)
  graphics::layout(matrix(seq_len(k + 1L)), heights = c(2, rep(1, k)))
  graphics::par(mar = c(0.5, 4.5, 0.5, 1),
                oma = c(4, 0, if (is.null(main)) 1 else 3, 0),
                las = 1, mgp = c(3.2, 0.7, 0))
  if (is.null(ylab)) ylab <- if (ncol(y) == 1L) colnames(y) else "observations"
  graphics::matplot(tt, y, type = "l", lty = 1,
                    col = if (ncol(y) == 1L) "black" else seq_len(ncol(y)),
                    xaxt = "n", xlab = "", ylab = ylab, ...)
  decorate()
  for (n in seq_along(sel)) {
    m <- sel[n]
    pm <- prob[, m]
    graphics::plot(tt, pm, type = "n", ylim = c(0, 1), xaxt = "n",
                   xlab = "", ylab = "", yaxp = c(0, 1, 2))
    ok <- !is.na(pm)
    if (any(ok)) {
      graphics::polygon(c(tt[ok][1L], tt[ok], tt[ok][sum(ok)]),
                        c(0, pm[ok], 0), border = NA,
                        col = grDevices::adjustcolor(col[m], alpha.f = 0.35))
    }
    draw(m)
    graphics::mtext(labels[m], side = 2, line = 3.2, las = 0, cex = 0.8)
    if (n == k) graphics::axis(1) else graphics::axis(1, labels = FALSE)
  }
  graphics::mtext(xlab, side = 1, line = 2.5, outer = TRUE)
  if (!is.null(main)) {
    graphics::mtext(main, side = 3, line = 1, outer = TRUE, font = 2)
  }
}

plot.ms_filter <- function(x, type = c("filtered", "predicted"),
                           regimes = NULL, fitted = FALSE, col = NULL,
                           main = NULL, xlab = "Time", ylab = NULL,
                           composite = FALSE, ...) {
  fun <- "plot.ms_filter"
  x <- regime_view(x, composite, fun)
  type <- match.arg(type)
  rg <- x$regimes
  sel <- select_regimes(regimes, rg, fun)
  check_flag(fitted, fun, "fitted")
  col <- regime_col(col, length(rg))
  y <- bare(x$y)
  prob <- bare(if (type == "filtered") x$filtered else x$predicted)
  tt <- filter_time(x)
  decorate <- function() {
    if (fitted) {
      graphics::matlines(tt, one_step_mean(x), lty = 2, col = "grey40")
    }
    if (ncol(y) > 1L || fitted) {
      leg <- if (ncol(y) > 1L) colnames(y) else "observed"
      lcol <- if (ncol(y) > 1L) seq_len(ncol(y)) else "black"
      lty <- rep(1, length(leg))
      if (fitted) {
        leg <- c(leg, "one-step prediction"); lcol <- c(lcol, "grey40")
        lty <- c(lty, 2)
      }
      graphics::legend("topleft", legend = leg, col = lcol, lty = lty,
                       bty = "n", cex = 0.8)
    }
  }
  draw <- function(m) graphics::lines(tt, prob[, m], col = col[m])
  label <- if (type == "filtered") "P(%s | y[1..t])" else "P(%s | y[1..t-1])"
  regime_plot(tt, y, prob, sel, col, sprintf(label, rg), decorate, draw,
              main, xlab, ylab, ...)
  invisible(x)
}
