# Kim's smoother: regime probabilities and states given all the data, by a
# backward recursion over the filter's own arrays (compiled: dravon_smooth).

ms_smooth <- function(object, ...) UseMethod("ms_smooth")

ms_smooth.default <- function(object, ...) {
  arg_error("ms_smooth", "object", sprintf(
    "must be the result of ms_filter(); got %s", describe(object)))
}

# A filter of the other form (scaled or raw) is run again in the form asked
# for; the backward recursion itself divides only by predicted
# probabilities, and skips those that are 0.
ms_smooth.ms_filter <- function(object, scaled = TRUE, method = NULL,
                                burn = NULL, ...) {
  fun <- "ms_smooth"
  refuse_dots(fun, list(...), c("object", "scaled", "method", "burn"),
              of = "ms_smooth() for a filter")
  check_flag(scaled, fun, "scaled")
  had <- if (is.null(object$burn)) 0L else object$burn
  burn <- if (is.null(burn)) had else check_burn(burn, NROW(object$y), fun)
  mod <- object$model
  method <- smoothing_method(method, mod)
  check_model_arrays(mod, fun)
  if (!identical(object$scaled, scaled) || burn != had) {
    object <- ms_filter(mod, object$y, object$x, object$init,
                        scaled = scaled, burn = burn)
  }
  d <- mod$dims
  nt <- NROW(object$y)
  need_raw(object, c("utpr", "Puc", "ap", "Pp"), fun)
  H <- mod$H
  if (!is.double(H)) storage.mode(H) <- "double"
  out <- .Call(C_dravon_smooth, as.integer(c(nt, d[["nm"]], d[["ne"]])), H,
               object$raw[with(output_table(), name[smoother])],
               list(pair = method == "pair"))
  res <- build_smooth(out, object)
  res$method <- method
  res
}

# The scaled log-likelihood and Kim's smoothed regime probabilities of a
# model with no state (a switching regression) from its default start, on
# `data` from loglik_data(): list(loglik, prob nm x (nt + 1), joint
# nm x nm x nt), the bits of ms_smooth(ms_filter(model, y, x)) from the
# likelihood-only filter's probabilities, without the full filter's arrays
# or the smoother's states.
smoothed_regimes <- function(model, data) {
  regime_smoother(model$dims, data)(model_arrays(model), default_start(NULL, model))
}

# The same from the model's arrays (model_arrays()) and its start, for
# models of dimensions d: function(arrays, start), its fixed inputs made
# once.
regime_smoother <- function(d, data) {
  nm <- d[["nm"]]
  nt <- data$dims[[1L]]
  dims <- as.integer(c(nt, nm))
  filter_options <- list(scaled = TRUE, filtered = TRUE)
  # pr[j, t] for every k of tpr[k, j, t], t = 1 .. nt
  from <- rep(seq_len(nm * nt), each = nm)
  function(arrays, start) {
    f <- .Call(C_dravon_loglik, data$dims, arrays, start, data$yt,
               data$xt, filter_options)
    pr <- cbind(start$pr, t(f$filtered))
    # tpr[k, j, t] = p_t[k, j] pr[j, t], the filter's prior pair weights
    tpr <- as.double(arrays$p) * pr[from]
    out <- .Call(C_dravon_smooth_regimes, dims, list(pr = pr, tpr = tpr))
    list(loglik = f$loglik, prob = out$prob, joint = out$joint)
  }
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
  base_smooth(structure(list(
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
  ), class = "ms_smooth"))
}

print.ms_smooth <- function(x, digits = max(3L, getOption("digits") - 3L),
                            composite = FALSE, ...) {
  x <- regime_view(x, composite, "print.ms_smooth")
  f <- x$filter
  title <- if (identical(x$method, "pair")) "Smoother (exact pair step)"
           else "Kim smoother"
  print_heading(paste(title, "of a Markov-switching filter"), f,
                sprintf(" (%s), ne = %d",
                        paste(x$regimes, collapse = ", "),
                        f$model$dims[["ne"]]))
  prob <- bare(x$smoothed)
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
                                    composite = FALSE, ...) {
  x <- regime_view(x, composite, "as.data.frame.ms_smooth")
  f <- x$filter
  rg <- x$regimes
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
                           main = NULL, xlab = "Time", ylab = NULL,
                           composite = FALSE, panel = NULL, ...) {
  fun <- "plot.ms_smooth"
  x <- regime_view(x, composite, fun)
  f <- x$filter
  rg <- x$regimes
  sel <- select_regimes(regimes, rg, fun)
  check_flag(filtered, fun, "filtered")
  check_panel(panel, fun)
  col <- regime_col(col, length(rg))
  tt <- filter_time(f)
  y <- bare(f$y)
  smo <- bare(x$smoothed)
  filt <- bare(x$filtered)
  leg <- add_legend(series_legend(y), "smoothed probability (all data)",
                    "grey40", 1, 1.5)
  if (filtered) {
    leg <- add_legend(leg, "filtered probability (data up to t)", "grey25", 3)
  }
  draw <- function(m) {
    graphics::lines(tt, smo[, m], col = col[m], lwd = 1.5)
    if (filtered) graphics::lines(tt, filt[, m], col = "grey25", lty = 3)
  }
  regime_plot(tt, list(prob = smo, sel = sel, col = col, names = rg,
                       labels = sprintf("P(%s)", rg), draw = draw),
              observation_panel(tt, y, ylab, function() NULL, ...), leg,
              list(main = main, xlab = xlab, panel = panel))
  invisible(x)
}
