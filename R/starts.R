# Helpers of the builders' searches for starting points: groupings of the
# time points and the choice of the best distinct candidates.

# k-means started from the points at evenly spaced ranks of the first
# column: deterministic, so the screen depends on the seed only through its
# random points.
kmeans_groups <- function(Z, k) {
  Z[!is.finite(Z)] <- 0
  o <- order(Z[, 1L])
  at <- o[pmax(1L, round((seq_len(k) - 0.5) / k * nrow(Z)))]
  km <- tryCatch(stats::kmeans(Z, Z[at, , drop = FALSE], iter.max = 50L),
                 error = function(e) NULL)
  if (is.null(km)) rank_groups(Z[, 1L], k) else km$cluster
}

# Positions of the best n values that differ from each other by more than
# 1e-3 (fewer when there are not so many).
distinct_best <- function(ll, n) {
  o <- order(-ll)
  o <- o[is.finite(ll[o])]
  out <- integer(0)
  for (i in o) {
    if (length(out) == n) break
    if (all(abs(ll[out] - ll[i]) > 1e-3)) out <- c(out, i)
  }
  if (!length(out)) 1L else out
}

# A random grouping that persists: each time point keeps the group of the
# one before with probability 0.9, else draws one.
random_chain <- function(n, k) {
  g <- integer(n)
  g[1L] <- sample.int(k, 1L)
  for (t in seq_len(n)[-1L]) g[t] <- if (stats::runif(1) < 0.9) g[t - 1L] else sample.int(k, 1L)
  g
}

# The log-likelihoods of the points `cands` (a list of theta), -Inf where
# it cannot be computed; the first `burn` time points left out.
points_loglik <- function(setup, cands, burn = 0L) {
  ll <- vapply(cands, function(th) tryCatch({
    b <- built_model(setup, th)
    ms_loglik(b$model, setup$y, setup$x, b$init, burn = burn)
  }, error = function(e) if (ends_fit(e)) stop(e) else -Inf), double(1))
  ll[!is.finite(ll)] <- -Inf
  ll
}

# The best two of the points `cands` by log-likelihood (without the
# burn-in, as the fit counts it), as rows.
best_points <- function(setup, cands) {
  out <- do.call(rbind, cands[distinct_best(points_loglik(setup, cands, setup_burn(setup)), 2L)])
  colnames(out) <- names(setup$start)
  out
}

# Ways to part one regime into k: each regime's offset from the one-regime
# value (ascending, in units of the parameter's spread) and a transition
# matrix p[to, from]. One regime below the others or above them, persisting
# less than the regime at 0, or the regimes evenly spread; each at two sizes.
regime_patterns <- function(k) {
  shapes <- list(low = seq(-1, 0, length.out = k), high = seq(0, 1, length.out = k),
                 even = seq(-0.5, 0.5, length.out = k))
  out <- list()
  for (nme in names(shapes)) {
    d <- shapes[[nme]]
    stay <- if (nme == "even") rep(0.9, k) else ifelse(d == 0, 0.95, 0.8)
    p <- matrix((1 - stay) / (k - 1L), k, k, byrow = TRUE)
    diag(p) <- stay
    for (size in c(1, 2)) out <- c(out, list(list(d = size * d, p = p)))
  }
  out
}

# A pattern's offsets less their mean under the chain's ergodic
# distribution: regimes that average to the one-regime value.
centred_offsets <- function(pattern) {
  pattern$d - sum(ergodic_or_null(pattern$p) * pattern$d)
}

# The starting points of a state-space builder's fit with k regimes: its
# own start, and the fit of the same model without switching (the setup's
# `one`, made by the builder with k = 1) parted into regimes by each of
# regime_patterns(). spread(v1, pattern, sign) gives the switching blocks'
# values from the one-regime values v1 (a list by block id); `signs` are
# those of a second kind of switching parameter's offsets relative to the
# first's (a recession's mean below and its variance above, or both
# below). Rows: the builder's start and the best parted point by
# log-likelihood, best first; the start's search stays among the runs, so
# the fit reaches at least the maximum it reaches alone.
one_regime_starts <- function(setup, spread, signs = 1) {
  one <- tryCatch(suppressWarnings(ms_fit(setup$one, hessian = FALSE, progress = FALSE)),
                  error = function(e) if (ends_fit(e)) stop(e) else NULL)
  if (is.null(one)) return(NULL)
  theta1 <- coef(one)
  v1 <- lapply(setup$one$params$index, function(ix) unname(theta1[ix]))
  cands <- list()
  for (pattern in regime_patterns(setup$k)) {
    for (sg in signs) {
      cands <- c(cands, list(regime_theta(setup, v1, spread(v1, pattern, sg), pattern$p)))
    }
  }
  pts <- c(list(setup$start), cands)
  ll <- points_loglik(setup, pts, setup_burn(setup))
  keep <- if (any(is.finite(ll[-1L]))) c(1L, 1L + which.max(ll[-1L])) else 1L
  out <- do.call(rbind, pts[keep[order(-ll[keep])]])
  colnames(out) <- names(setup$start)
  out
}

# theta of a k-regime setup: the blocks in `given`, the transition p, and
# the one-regime values v1 of the rest (in every regime, for a block that
# switches).
regime_theta <- function(setup, v1, given, p) {
  reg <- setup$params
  values <- lapply(names(reg$blocks), function(id) {
    if (!is.null(given[[id]])) return(given[[id]])
    if (reg$blocks[[id]]$switching) rep(v1[[id]], reg$k) else v1[[id]]
  })
  names(values) <- names(reg$blocks)
  values$eta <- eta_from_transition(p)
  param_pack(reg, values)
}
