# Kim's smoother: regime probabilities and states given all the data, by a
# backward recursion over the filter's own arrays (compiled: dravon_smooth).

ms_smooth <- function(object, ...) UseMethod("ms_smooth")

ms_smooth.default <- function(object, ...) {
  arg_error("ms_smooth", "object", sprintf(
    "must be the result of ms_filter(); got %s", describe(object)))
}

ms_smooth.ms_filter <- function(object, ...) {
  mod <- object$model
  d <- mod$dims
  nt <- NROW(object$y)
  H <- mod$H
  if (!is.double(H)) storage.mode(H) <- "double"
  out <- .Call(C_dravon_smooth, as.integer(c(nt, d[["nm"]], d[["ne"]])), H,
               object$raw[c("pr", "tpr", "auc", "Puc", "ap", "Pp")])
  build_smooth(out, object)
}

# The smoothed arrays per time point (slices 1 .. nt) and at the start
# (slice 0), named like the filter's.
build_smooth <- function(out, object) {
  mod <- object$model
  d <- mod$dims
  nm <- d[["nm"]]; ne <- d[["ne"]]
  nt <- NROW(object$y)
  rg <- mod$regimes
  sn <- paste0("a", seq_len(ne))
  last <- nt + 1L

  smoothed <- t(out$prob[, -1L, drop = FALSE])
  dimnames(smoothed) <- list(NULL, rg)
  joint <- out$joint
  dimnames(joint) <- list(from = rg, to = rg, time = NULL)
  state_regime <- aperm(out$state[, , -1L, drop = FALSE], c(3L, 1L, 2L))
  dimnames(state_regime) <- list(NULL, sn, rg)
  state <- t(out$mixed_state[, -1L, drop = FALSE])
  dimnames(state) <- list(NULL, sn)
  cov <- out$mixed_cov[, , -1L, drop = FALSE]
  dimnames(cov) <- list(state = sn, state = sn, time = NULL)
  cov_regime <- out$cov[, , , -1L, drop = FALSE]
  dimnames(cov_regime) <- list(state = sn, state = sn, regime = rg, time = NULL)
  start <- list(
    prob = stats::setNames(out$prob[, 1L], rg),
    state = matrix(out$state[, , 1L], ne, nm, dimnames = list(sn, rg)),
    cov = array(out$cov[, , , 1L], c(ne, ne, nm),
                dimnames = list(state = sn, state = sn, regime = rg))
  )
  structure(list(
    smoothed = timed_like(smoothed, object),
    filtered = object$filtered,
    joint = joint,
    state = timed_like(state, object),
    state_regime = state_regime,
    cov = cov,
    cov_regime = cov_regime,
    start = start,
    raw = out,
    filter = object
  ), class = "ms_smooth")
}

print.ms_smooth <- function(x, digits = max(3L, getOption("digits") - 3L),
                            ...) {
  f <- x$filter
  d <- f$model$dims
  nt <- NROW(f$y)
  cat("Kim smoother of a Markov-switching filter\n")
  cat("Call: ", paste(deparse(f$call), collapse = "\n"), "\n", sep = "")
  cat(sprintf("  %d time points (%d missing), %d regime%s (%s), ne = %d\n",
              nt, nt - f$nobs, d[["nm"]], if (d[["nm"]] == 1L) "" else "s",
              paste(f$model$regimes, collapse = ", "), d[["ne"]]))
  prob <- unclass(x$smoothed)
  attr(prob, "tsp") <- NULL
  cat("  mean smoothed regime probabilities:\n")
  print(colMeans(prob), digits = digits)
  most <- max.col(prob, ties.method = "first")
  ok <- !apply(is.na(prob), 1L, any)
  cat("  share of time points most likely in each regime (smoothed):\n")
  share <- tabulate(most[ok], ncol(prob)) / max(1L, sum(ok))
  names(share) <- colnames(prob)
  print(share, digits = digits)
  invisible(x)
}

as.data.frame.ms_smooth <- function(x, row.names = NULL, optional = FALSE,
                                    ...) {
  f <- x$filter
  rg <- f$model$regimes
  bare <- function(m) {
    m <- unclass(m)
    attr(m, "tsp") <- NULL
    m
  }
  y <- bare(f$y)
  filt <- bare(x$filtered)
  smo <- bare(x$smoothed)
  colnames(filt) <- paste0("filtered_", rg)
  colnames(smo) <- paste0("smoothed_", rg)
  parts <- list(time = filter_time(f), y, missing = f$missing, filt, smo)
  if (isTRUE(f$model$has_state)) {
    st <- bare(x$state)
    colnames(st) <- paste0("state_", colnames(st))
    parts <- c(parts, list(st))
  }
  out <- do.call(data.frame, c(parts, list(check.names = !optional)))
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

plot.ms_smooth <- function(x, regimes = NULL, filtered = TRUE, col = NULL,
                           main = NULL, xlab = "Time", ylab = NULL, ...) {
  fun <- "plot.ms_smooth"
  f <- x$filter
  rg <- f$model$regimes
  nm <- length(rg)
  if (is.null(regimes)) {
    sel <- seq_len(nm)
  } else if (is.character(regimes) && all(regimes %in% rg)) {
    sel <- match(regimes, rg)
  } else if (is.numeric(regimes) && all(regimes %in% seq_len(nm))) {
    sel <- as.integer(regimes)
  } else {
    arg_error(fun, "regimes", sprintf(
      "must name regimes of the model (%s) or give their numbers 1 .. %d; got %s",
      paste0("\"", rg, "\"", collapse = ", "), nm, describe(regimes)))
  }
  if (!is.logical(filtered) || length(filtered) != 1L || is.na(filtered)) {
    arg_error(fun, "filtered", sprintf("must be TRUE or FALSE; got %s",
                                       describe(filtered)))
  }
  if (is.null(col)) {
    col <- if (nm <= 7L) regime_colours[seq_len(nm)] else grDevices::rainbow(nm)
  }
  col <- rep_len(col, nm)

  tt <- filter_time(f)
  bare <- function(m) {
    m <- unclass(m)
    attr(m, "tsp") <- NULL
    m
  }
  y <- bare(f$y)
  smo <- bare(x$smoothed)
  filt <- bare(x$filtered)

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
  if (ncol(y) > 1L) {
    graphics::legend("topleft", legend = colnames(y), col = seq_len(ncol(y)),
                     lty = 1, bty = "n", cex = 0.8)
  }
  leg <- "smoothed probability (all data)"
  lty <- 1
  if (filtered) {
    leg <- c(leg, "filtered probability (data up to t)")
    lty <- c(lty, 3)
  }
  graphics::legend("topright", legend = leg, lty = lty,
                   col = c("grey40", "grey25")[seq_along(leg)],
                   lwd = c(1.5, 1)[seq_along(leg)], bty = "n", cex = 0.8)
  for (n in seq_along(sel)) {
    m <- sel[n]
    ps <- smo[, m]
    graphics::plot(tt, ps, type = "n", ylim = c(0, 1), xaxt = "n",
                   xlab = "", ylab = "", yaxp = c(0, 1, 2))
    ok <- !is.na(ps)
    if (any(ok)) {
      graphics::polygon(c(tt[ok][1L], tt[ok], tt[ok][sum(ok)]),
                        c(0, ps[ok], 0), border = NA,
                        col = grDevices::adjustcolor(col[m], alpha.f = 0.35))
    }
    graphics::lines(tt, ps, col = col[m], lwd = 1.5)
    if (filtered) graphics::lines(tt, filt[, m], col = "grey25", lty = 3)
    graphics::mtext(sprintf("P(%s)", rg[m]), side = 2, line = 3.2, las = 0,
                    cex = 0.8)
    if (n == k) graphics::axis(1) else graphics::axis(1, labels = FALSE)
  }
  graphics::mtext(xlab, side = 1, line = 2.5, outer = TRUE)
  if (!is.null(main)) {
    graphics::mtext(main, side = 3, line = 1, outer = TRUE, font = 2)
  }
  invisible(x)
}
