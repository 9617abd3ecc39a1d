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
one_step_mean <- function(object, fun = "fitted.ms_filter") {
  need_raw(object, "ap", fun)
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
  timed_like(bare(object$y) - one_step_mean(object, "residuals.ms_filter"), object)
}

as.data.frame.ms_filter <- function(x, row.names = NULL, optional = FALSE,
                                    composite = FALSE, ...) {
  x <- regime_view(x, composite, "as.data.frame.ms_filter")
  y <- bare(x$y)
  fit <- one_step_mean(x, "as.data.frame.ms_filter")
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

# The figure of the filter's, the smoother's and the forecasts' plots: `top()`
# draws the top panel (the observations), with `legend` (arguments of
# legend(), or NULL) above it, outside the data; below it one panel per
# regime m in regs$sel with regs$prob[, m] shaded in regs$col[m], drawn by
# regs$draw(m) and labelled regs$labels[m]. look$panel, when given, is
# called in each panel with its name ("y" or the regime's), in that panel's
# coordinates. The caller's graphical parameters are restored after, with
# the coordinates of the last panel kept, so that abline() and the like
# draw on it.
regime_plot <- function(tt, regs, top, legend, look) {
  if (grDevices::dev.cur() > 1L) margin_hooks(run = TRUE)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(keep_last_panel(op))
  sel <- regs$sel
  k <- length(sel)
  graphics::layout(matrix(seq_len(k + 1L)), heights = c(2, rep(1, k)))
  graphics::par(mar = c(0.5, 4.5, 0.5, 1),
                oma = c(4, 0, if (is.null(look$main)) 2 else 4, 0),
                las = 1, mgp = c(3.2, 0.7, 0))
  top()
  if (!is.null(legend)) {
    do.call(graphics::legend, c(list("bottomleft", inset = c(0, 1), horiz = TRUE,
                                     bty = "n", cex = 0.8, xpd = NA), legend))
  }
  if (!is.null(look$panel)) look$panel("y")
  for (n in seq_along(sel)) {
    m <- sel[n]
    pm <- regs$prob[, m]
    graphics::plot(tt, pm, type = "n", ylim = c(0, 1), xaxt = "n",
                   xlab = "", ylab = "", yaxp = c(0, 1, 2))
    ok <- !is.na(pm)
    if (any(ok)) {
      graphics::polygon(c(tt[ok][1L], tt[ok], tt[ok][sum(ok)]),
                        c(0, pm[ok], 0), border = NA,
                        col = grDevices::adjustcolor(regs$col[m], alpha.f = 0.35))
    }
    regs$draw(m)
    graphics::mtext(regs$labels[m], side = 2, line = 3.2, las = 0, cex = 0.8)
    if (n == k) graphics::axis(1) else graphics::axis(1, labels = FALSE)
    if (!is.null(look$panel)) look$panel(regs$names[m])
  }
  graphics::mtext(look$xlab, side = 1, line = 2.5, outer = TRUE)
  if (!is.null(look$main)) {
    graphics::mtext(look$main, side = 3, line = 2.2, outer = TRUE, font = 2)
  }
}

# The hook of the panel-drawing plots: NULL or a function(name).
check_panel <- function(panel, fun) {
  if (!is.null(panel) && !is.function(panel)) {
    arg_error(fun, "panel", sprintf(
      "must be NULL or a function(name) that adds to each panel, called with the panel's name (\"y\" or a regime's); got %s",
      describe(panel)))
  }
  panel
}

# After a figure of panels: the caller's graphical parameters back (its
# layout too), then the last panel's plot region and coordinates set up
# again on top of the figure, so that abline() and the like draw on it;
# the caller's margins return at the next plot.new() on this device.
keep_last_panel <- function(op) {
  op <- op[setdiff(names(op), "new")]
  usr <- graphics::par("usr")
  logs <- graphics::par("xlog", "ylog")
  ndc <- c(graphics::grconvertX(0:1, "npc", "ndc"),
           graphics::grconvertY(0:1, "npc", "ndc"))
  graphics::par(op)
  fig <- c(graphics::grconvertX(0:1, "nfc", "ndc"),
           graphics::grconvertY(0:1, "nfc", "ndc"))
  plt <- c((ndc[1:2] - fig[1L]) / (fig[2L] - fig[1L]),
           (ndc[3:4] - fig[3L]) / (fig[4L] - fig[3L]))
  if (!all(is.finite(plt)) || any(plt < 0 | plt > 1) ||
      plt[1L] >= plt[2L] || plt[3L] >= plt[4L]) return(invisible())
  graphics::par(plt = plt, new = TRUE)
  graphics::plot.new()
  lim <- function(u, lg) if (lg) 10^u else u
  graphics::plot.window(lim(usr[1:2], logs$xlog), lim(usr[3:4], logs$ylog),
                        xaxs = "i", yaxs = "i",
                        log = paste0("", if (logs$xlog) "x", if (logs$ylog) "y"))
  # nothing is drawn on it: the next plot starts a new page
  graphics::par(new = FALSE)
  restore <- function() {
    if (!identical(unname(grDevices::dev.cur()), unname(attr(restore, "device")))) {
      return(invisible())
    }
    drop_margin_hooks()
    # a device of the same number opened since has other dimensions
    if (!identical(grDevices::dev.size(), size)) return(invisible())
    # restoring `fig` would make the next plot.new() draw over this page
    new <- graphics::par("new")
    graphics::par(op)
    graphics::par(new = new)
  }
  size <- grDevices::dev.size()
  attr(restore, "device") <- grDevices::dev.cur()
  setHook("before.plot.new", restore)
  invisible()
}

# The pending restorations of keep_last_panel() on this device: run them
# (`run`) or drop them.
margin_hooks <- function(run) {
  dev <- unname(grDevices::dev.cur())
  hooks <- getHook("before.plot.new")
  mine <- vapply(hooks, function(f) identical(unname(attr(f, "device")), dev),
                 logical(1))
  setHook("before.plot.new", hooks[!mine], "replace")
  if (run) for (f in hooks[mine]) f()
}
drop_margin_hooks <- function() margin_hooks(FALSE)

# The top panel of the filter's and the smoother's plots: the observations,
# then `extra()`.
observation_panel <- function(tt, y, ylab, extra, ...) {
  function() {
    if (is.null(ylab)) ylab <- if (ncol(y) == 1L) colnames(y) else "observations"
    graphics::matplot(tt, y, type = "l", lty = 1,
                      col = if (ncol(y) == 1L) "black" else seq_len(ncol(y)),
                      xaxt = "n", xlab = "", ylab = ylab, ...)
    extra()
  }
}

# Legend entries of the observations: the series when there are several.
series_legend <- function(y) {
  if (ncol(y) == 1L) return(list(legend = character(0), col = character(0), lty = double(0), lwd = double(0)))
  list(legend = colnames(y), col = as.character(seq_len(ncol(y))),
       lty = rep(1, ncol(y)), lwd = rep(1, ncol(y)))
}

add_legend <- function(leg, legend, col, lty, lwd = 1) {
  list(legend = c(leg$legend, legend), col = c(leg$col, col),
       lty = c(leg$lty, lty), lwd = c(leg$lwd, rep_len(lwd, length(legend))))
}

plot.ms_filter <- function(x, type = c("filtered", "predicted"),
                           regimes = NULL, fitted = FALSE, col = NULL,
                           main = NULL, xlab = "Time", ylab = NULL,
                           composite = FALSE, panel = NULL, ...) {
  fun <- "plot.ms_filter"
  x <- regime_view(x, composite, fun)
  type <- match.arg(type)
  rg <- x$regimes
  sel <- select_regimes(regimes, rg, fun)
  check_flag(fitted, fun, "fitted")
  check_panel(panel, fun)
  col <- regime_col(col, length(rg))
  y <- bare(x$y)
  prob <- bare(if (type == "filtered") x$filtered else x$predicted)
  tt <- filter_time(x)
  leg <- series_legend(y)
  if (fitted) leg <- add_legend(leg, "one-step prediction", "grey40", 2)
  extra <- function() {
    if (fitted) graphics::matlines(tt, one_step_mean(x, "plot.ms_filter"), lty = 2, col = "grey40")
  }
  draw <- function(m) graphics::lines(tt, prob[, m], col = col[m])
  label <- if (type == "filtered") "P(%s | y[1..t])" else "P(%s | y[1..t-1])"
  regime_plot(tt, list(prob = prob, sel = sel, col = col, names = rg,
                       labels = sprintf(label, rg), draw = draw),
              observation_panel(tt, y, ylab, extra, ...),
              if (length(leg$legend)) leg,
              list(main = main, xlab = xlab, panel = panel))
  invisible(x)
}
