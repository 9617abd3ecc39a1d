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

# The best two of the points `cands` (a list of theta) by log-likelihood,
# as rows.
best_points <- function(setup, cands) {
  ll <- vapply(cands, function(th) tryCatch({
    b <- built_model(setup, th)
    ms_loglik(b$model, setup$y, setup$x, b$init)
  }, error = function(e) if (ends_fit(e)) stop(e) else -Inf), double(1))
  ll[!is.finite(ll)] <- -Inf
  out <- do.call(rbind, cands[distinct_best(ll, 2L)])
  colnames(out) <- names(setup$start)
  out
}
