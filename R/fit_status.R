# The status of a fit beyond optim()'s code: transition probabilities on
# the boundary, estimates on a bound of the search, a likelihood without
# a maximum, a Hessian that gives no standard errors, starts that
# disagree on the maximum. Each is a warning naming the parameters, and a
# note that print() and summary() show.

check_fit <- function(fit, tol) {
  notes <- character(0)
  why <- attr(fit$vcov, "why")
  if (!is.null(why)) {
    attr(fit$vcov, "why") <- NULL
    notes <- c(notes, paste("no standard errors:", why))
  }
  few <- few_observations(fit)
  if (!is.null(few)) {
    warning(paste0("ms_fit(): ", few), call. = FALSE)
    notes <- c(notes, few)
  }
  edge <- boundary_probabilities(fit)
  if (length(edge)) {
    msg <- sprintf("transition probabilit%s within 1e-6 of 0 or 1 (a maximum on the boundary): %s",
                   if (length(edge) == 1L) "y" else "ies",
                   paste(sprintf("%s = %s", names(edge),
                                 vapply(edge, format, character(1), digits = 7L)),
                         collapse = ", "))
    warning(paste0("ms_fit(): ", msg), call. = FALSE)
    notes <- c(notes, msg)
  }
  if (length(fit$on_bound)) {
    msg <- sprintf("estimates on a bound of the search, without standard errors (those of the other estimates hold them fixed): %s",
                   paste(sprintf("%s = %s", names(fit$on_bound),
                                 vapply(fit$on_bound, format, character(1), digits = 7L)),
                         collapse = ", "))
    warning(paste0("ms_fit(): ", msg), call. = FALSE)
    notes <- c(notes, msg)
  }
  flat <- collapsed_variances(fit)
  if (length(flat)) {
    msg <- sprintf("the likelihood is unbounded, so this is no maximum: %s collapsed onto the observations (below 1e-10 of the series' variance, from above it at the start), and a regime's density grows without bound on the points it fits exactly; bound the variance from below or use fewer regimes",
                   paste(flat, collapse = ", "))
    warning(paste0("ms_fit(): ", msg), call. = FALSE)
    notes <- c(notes, msg)
    fit$unbounded <- TRUE
  }
  apart <- disagreeing_starts(fit, tol)
  if (!is.null(apart)) {
    warning(paste0("ms_fit(): ", apart), call. = FALSE)
    notes <- c(notes, apart)
  }
  fit$status <- notes
  fit
}

# Fewer than 3 observations per estimated parameter: the maximum and its
# standard errors then say little.
few_observations <- function(fit) {
  np <- length(fit$coefficients)
  if (fit$nobs >= 3 * np) return(NULL)
  sprintf("%d parameters on %d observations (%s per parameter): too few to estimate them, or their standard errors, reliably; use fewer regimes or parameters, or more data",
          np, fit$nobs, format(fit$nobs / np, digits = 2L))
}

# The model's transition probabilities within 1e-6 of 0 or 1, by the names
# of the reported parameters (p[from->to]) where the setup has them, else
# by the model's regimes; entries exactly 0 or 1 in a model of the user's
# own build are taken as fixed by design.
boundary_probabilities <- function(fit) {
  nat <- fit$natural$estimate
  if (!is.null(fit$setup$params) && !is.null(nat)) {
    p <- nat[startsWith(names(nat), "p[")]
    return(p[p < 1e-6 | p > 1 - 1e-6])
  }
  p <- fit$model$p
  rg <- fit$model$regimes
  names(p) <- sprintf("p[%s->%s]", rep(rg, each = length(rg)), rep(rg, length(rg)))
  p <- p[p != 0 & p != 1]
  p[p < 1e-6 | p > 1 - 1e-6]
}

# Positions, in the direction of the Hessian's non-positive eigenvalues, of
# the parameters that make up most of that direction.
not_definite <- function(Hs) {
  e <- eigen(Hs, symmetric = TRUE)
  bad <- which(e$values <= 1e-10 * max(abs(e$values), 1))
  v <- abs(e$vectors[, bad, drop = FALSE])
  along <- rownames(Hs)[apply(v, 1L, max) >= 0.3]
  sprintf("the Hessian at the optimum is not positive definite along %s (a maximum on a boundary or a flat ridge, or not converged)",
          paste(along, collapse = ", "))
}

# When the user asked for several starts and the best log-likelihood was
# reached from one of them only, with the others more than `tol` lower: how
# far apart they are and the parameters that differ most between the best
# two. (The setup's own screen runs from points chosen to differ; a lower
# maximum among them is what it is there to rule out.)
disagreeing_starts <- function(fit, tol) {
  # starts that never left the penalty found no maximum to compare
  ll <- fit$starts$loglik[fit$starts$ran]
  if (!isTRUE(fit$several_starts) || length(ll) < 2L) return(NULL)
  best <- max(ll)
  close <- sum(ll >= best - tol)
  if (close > 1L) return(NULL)
  second <- which(fit$starts$ran)[order(-ll)[2L]]
  d <- abs(fit$end_values[fit$best, ] - fit$end_values[second, ])
  far <- names(sort(d, decreasing = TRUE))[seq_len(min(3L, length(d)))]
  sprintf("the starts disagree: the best log-likelihood %s was reached from 1 of %d starts that ran, the next best is %s lower and differs most in %s; more starts (starts = ) may find a higher maximum",
          format(best, digits = 8L), length(ll),
          format(best - fit$starts$loglik[second], digits = 3L),
          paste(far, collapse = ", "))
}

# Observation variances R[i, i] of a regime without state noise (its K is
# 0) that fell below 1e-10 of series i's variance (of its mean square when
# it is constant) from above it at the start: the likelihood then has no
# maximum.
collapsed_variances <- function(fit) {
  m <- fit$model
  start <- tryCatch(built_model(fit$setup, fit$start_values[fit$best, ])$model,
                    error = function(e) NULL)
  if (is.null(start) || !identical(dim(start$R), dim(m$R))) return(character(0))
  y <- as.matrix(fit$y)
  spread <- apply(y, 2L, stats::var, na.rm = TRUE)
  # a constant series: its size instead
  flat <- !(spread > 0)
  spread[flat] <- pmax(colMeans(y^2, na.rm = TRUE), .Machine$double.xmin)[flat]
  floor <- 1e-10 * spread
  map <- base_map(m)
  rg <- if (is.null(map)) m$regimes else map$names[map$of]
  out <- character(0)
  for (j in seq_len(m$dims[["nm"]])) {
    if (any(m$K[, , j] != 0)) next
    for (i in seq_along(floor)) {
      r <- m$R[i, i, j]
      if (isTRUE(r <= floor[i] && start$R[i, i, j] > floor[i])) {
        out <- c(out, sprintf("the variance R[%d, %d] of regime %s (%s)", i, i,
                              rg[j], format(r, digits = 3L)))
      }
    }
  }
  unique(out)
}
