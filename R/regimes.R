# The user's regimes behind a model's own. A model whose regimes are
# composites of base regimes (ms_ar: the composite (S[t], ..., S[t-q+1]) of
# the base regime S[t] and its lags) says so in two fields:
#
#   model$base            a factor of length nm: the base regime of each of
#                         the model's regimes; its levels name the base
#                         regimes. NULL: the model's regimes are the user's.
#   model$pair_dependent  TRUE when the density of y[t] depends on the pair
#                         of regimes (t-1, t) beyond the state and the
#                         filter is exact (ms_ar), so that the smoother's
#                         pair step is exact; FALSE or NULL: Kim's step.
#
# Results report base-regime probabilities, P(S = b) = sum of the
# probabilities of the composites of b, and keep the composite ones for a
# request (composite = TRUE).

smoothing_methods <- c("kim", "pair")

# The backward step of the smoother: the one asked for, or the model's.
smoothing_method <- function(method, model) {
  if (is.null(method)) {
    return(if (isTRUE(model$pair_dependent)) "pair" else "kim")
  }
  if (!is.character(method) || length(method) != 1L ||
      !method %in% smoothing_methods) {
    arg_error("ms_smooth", "method", sprintf(
      "must be NULL (the model's choice), %s; got %s",
      paste0("\"", smoothing_methods, "\"", collapse = " or "),
      describe(method)))
  }
  method
}

# The base-regime map of a model: list(names = base regime names, of =
# base regime number of each model regime), or NULL without one.
base_map <- function(model, fun = "ms_filter") {
  b <- model$base
  if (is.null(b)) return(NULL)
  nm <- model$dims[["nm"]]
  if (!is.factor(b) || length(b) != nm || anyNA(b) ||
      !all(seq_along(levels(b)) %in% as.integer(b))) {
    arg_error(fun, "model", sprintf(
      "has a field `base` that is not a factor of %d base regimes, one per regime of the model, every level used; got %s",
      nm, describe(b)))
  }
  list(names = levels(b), of = as.integer(b))
}

# The time x nm matrix m summed into its base regimes (time x k), keeping
# ts attributes.
to_base <- function(m, map) {
  if (is.null(map) || is.null(m)) return(m)
  tsp <- stats::tsp(m)
  x <- unclass(m)
  attr(x, "tsp") <- NULL
  x <- matrix(x, ncol = length(map$of))
  out <- matrix(0, nrow(x), length(map$names),
                dimnames = list(NULL, map$names))
  for (j in seq_along(map$of)) {
    b <- map$of[j]
    out[, b] <- out[, b] + x[, j]
  }
  if (is.null(tsp)) out else stats::ts(out, start = tsp[1L], frequency = tsp[3L])
}

# A vector of nm regime probabilities summed into the base regimes.
vector_to_base <- function(v, map) {
  if (is.null(map)) return(v)
  stats::setNames(drop(to_base(matrix(v, 1L), map)), map$names)
}

# Joint probabilities [from, to, time] of nm x nm x nt summed into k x k x nt.
joint_to_base <- function(joint, map) {
  if (is.null(map)) return(joint)
  k <- length(map$names)
  nt <- dim(joint)[3L]
  out <- array(0, c(k, k, nt),
               list(from = map$names, to = map$names, time = NULL))
  for (j in seq_along(map$of)) for (i in seq_along(map$of)) {
    a <- map$of[i]; b <- map$of[j]
    out[a, b, ] <- out[a, b, ] + joint[i, j, ]
  }
  out
}

# The share of each model regime in its base regime, time x nm: w / P(base).
# A regime of share 0 adds nothing to the mixtures below, even where its
# estimates are not finite (a regime ruled out has 0/0 estimates).
base_shares <- function(w, map) {
  pb <- bare(to_base(w, map))[, map$of, drop = FALSE]
  ifelse(pb > 0, w / pb, 0)
}

dims_of <- function(a) {
  dn <- dimnames(a)
  if (is.null(dn)) vector("list", length(dim(a))) else dn
}

# Means [time, n, regime] of the model's regimes mixed within each base
# regime with the weights w (time x nm): E(value | base regime b).
mix_means <- function(means, w, map) {
  d <- dim(means)
  share <- base_shares(matrix(w, d[1L]), map)
  out <- array(0, c(d[1L], d[2L], length(map$names)),
               c(dims_of(means)[1:2], list(map$names)))
  for (j in seq_along(map$of)) {
    b <- map$of[j]
    term <- share[, j] * matrix(means[, , j], d[1L], d[2L])
    term[share[, j] == 0, ] <- 0
    out[, , b] <- matrix(out[, , b], d[1L], d[2L]) + term
  }
  out
}

# Covariances [time, n, n, regime] mixed within each base regime: the
# regimes' covariances plus the spread of their means around the base
# regime's mean.
mix_covs <- function(covs, means, w, map) {
  d <- dim(covs)
  n <- d[2L]
  share <- base_shares(matrix(w, d[1L]), map)
  mb <- mix_means(means, w, map)
  out <- array(0, c(d[1:3], length(map$names)),
               c(dims_of(covs)[1:3], list(map$names)))
  row <- rep(seq_len(n), n)
  col <- rep(seq_len(n), each = n)
  for (j in seq_along(map$of)) {
    b <- map$of[j]
    dev <- matrix(means[, , j] - mb[, , b], d[1L], n)
    spread <- array(dev[, row] * dev[, col], d[1:3])
    term <- share[, j] * (array(covs[, , , j], d[1:3]) + spread)
    term[share[, j] == 0, , ] <- 0
    out[, , , b] <- array(out[, , , b], d[1:3]) + term
  }
  out
}

# Transition probabilities between base regimes, p[to, from]: the move out
# of base regime a weighed over its composites with the chain's ergodic
# distribution (for ms_ar every composite of a moves alike, so this is the
# base chain's own p). NULL when the chain has no ergodic distribution.
base_transitions <- function(p, map) {
  k <- length(map$names)
  pi <- ergodic_or_null(p)
  if (is.null(pi)) return(NULL)
  out <- matrix(0, k, k, dimnames = list(to = map$names, from = map$names))
  for (i in seq_along(map$of)) for (j in seq_along(map$of)) {
    out[map$of[j], map$of[i]] <- out[map$of[j], map$of[i]] + pi[i] * p[j, i]
  }
  mass <- vapply(seq_len(k), function(a) sum(pi[map$of == a]), double(1))
  sweep(out, 2L, mass, "/")
}

# Results in base regimes ---------------------------------------------------
#
# A result of a model with a base map carries its base-regime values at
# the top level and the model's own in `composite` (same element names);
# `regimes` names the regimes of the top level.

# The filter's result: filtered, predicted and state_regime.
base_filter <- function(res) {
  map <- base_map(res$model)
  res$regimes <- res$model$regimes
  if (is.null(map)) return(res)
  res$composite <- res[c("regimes", "filtered", "predicted", "state_regime")]
  res$filtered <- to_base(res$filtered, map)
  res$predicted <- to_base(res$predicted, map)
  res$state_regime <- mix_means(res$state_regime, res$composite$filtered, map)
  res$regimes <- map$names
  res
}

# The smoother's result: smoothed, filtered, joint, state_regime,
# cov_regime and start.
base_smooth <- function(res) {
  f <- res$filter
  map <- base_map(f$model)
  res$regimes <- f$model$regimes
  if (is.null(map)) return(res)
  w <- res$smoothed
  st <- res$start
  comp <- res[c("regimes", "smoothed", "joint", "state_regime", "cov_regime",
                "start")]
  comp$filtered <- f$composite$filtered
  res$composite <- comp
  res$smoothed <- to_base(w, map)
  res$joint <- joint_to_base(res$joint, map)
  res$state_regime <- mix_means(res$state_regime, w, map)
  cr <- aperm(res$cov_regime, c(4L, 1L, 2L, 3L))
  res$cov_regime <- aperm(mix_covs(cr, comp$state_regime, w, map),
                          c(2L, 3L, 4L, 1L))
  ne <- nrow(st$state)
  k <- length(map$names)
  sm <- array(st$state, c(1L, ne, length(map$of)))
  sw <- matrix(st$prob, 1L)
  sc <- array(st$cov, c(1L, ne, ne, length(map$of)))
  res$start <- list(
    prob = vector_to_base(st$prob, map),
    state = matrix(mix_means(sm, sw, map), ne, k,
                   dimnames = list(rownames(st$state), map$names)),
    cov = array(mix_covs(sc, sm, sw, map), c(ne, ne, k),
                c(dimnames(st$cov)[1:2], list(regime = map$names))))
  res$regimes <- map$names
  res
}

# The forecasts of predict(): prob, state_regime, mean_regime and
# var_regime in base regimes unless the composites are asked for.
base_predict <- function(out, model, composite) {
  map <- base_map(model, "predict")
  if (is.null(map) || composite) return(out)
  w <- out$prob
  out$prob <- to_base(w, map)
  out$state_regime <- mix_means(out$state_regime, w, map)
  out$var_regime <- mix_covs(out$var_regime, out$mean_regime, w, map)
  out$mean_regime <- mix_means(out$mean_regime, w, map)
  out
}

# x as its methods show it: in base regimes, or with composite = TRUE in
# the model's own (composite) regimes.
regime_view <- function(x, composite, fun) {
  check_flag(composite, fun, "composite")
  if (!composite || is.null(x$composite)) return(x)
  for (nme in names(x$composite)) x[[nme]] <- x$composite[[nme]]
  x$composite <- NULL
  x
}

# The chain of a model's regimes, in base regimes when it has a base map
# and composite is FALSE: transition probabilities p[to, from] and the
# ergodic distribution (NA where there is none).
regime_chain <- function(model, composite = FALSE) {
  p <- first_transition(model$p)
  ergodic <- ergodic_or_null(p)
  map <- if (!composite) base_map(model)
  rg <- if (is.null(map)) model$regimes else map$names
  if (!is.null(map)) {
    p <- base_transitions(p, map)
    if (!is.null(ergodic)) ergodic <- vector_to_base(ergodic, map)
  }
  k <- length(rg)
  if (is.null(p)) p <- matrix(NA_real_, k, k)
  if (is.null(ergodic)) ergodic <- rep(NA_real_, k)
  dimnames(p) <- list(to = rg, from = rg)
  list(p = p, ergodic = unname(ergodic))
}

# Expected duration 1 / (1 - p[j, j]) and ergodic probability of each
# (base) regime of a model.
regime_durations <- function(model) {
  chain <- regime_chain(model)
  data.frame(duration = 1 / (1 - diag(chain$p)), ergodic = chain$ergodic,
             row.names = rownames(chain$p))
}

# "k regimes", and the number of composites behind them.
regime_count <- function(x) {
  nm <- x$model$dims[["nm"]]
  k <- if (is.null(x$regimes)) nm else length(x$regimes)
  out <- sprintf("%d regime%s", k, if (k == 1L) "" else "s")
  if (!is.null(x$composite) && k != nm) out <- sprintf("%s (%d composite)", out, nm)
  out
}

# A model whose regime j is a composite of base regime names[of[j]]; with
# pair_dependent, the smoother's pair step is its default.
declare_base <- function(model, of, names, pair_dependent = FALSE) {
  model$base <- factor(names[of], levels = names)
  model$pair_dependent <- pair_dependent
  model
}

print_durations <- function(tab, digits) {
  if (nrow(tab) < 2L) return(invisible(tab))
  cat("\nRegimes at the estimates:\n")
  names(tab) <- c("expected duration", "ergodic prob.")
  print(tab, digits = digits)
  invisible(tab)
}

# A simulation's regime path and starting regime in base regimes, the
# model's own kept in `composite`.
base_simulation <- function(sim, map) {
  if (is.null(map)) return(sim)
  base <- function(r) factor(map$names[map$of[as.integer(r)]], levels = map$names)
  sim$composite <- list(regime = sim$regime, start = sim$start)
  sim$regime <- base(sim$regime)
  sim$start$regime <- base(sim$start$regime)
  sim
}

# The model's regimes as messages name them: by their base regime, with the
# composite where the base regime has more than one, as in
# "recession (composite recession/expansion)".
regime_labels <- function(model) {
  map <- base_map(model)
  if (is.null(map)) return(model$regimes)
  shared <- tabulate(map$of, length(map$names))[map$of] > 1L
  ifelse(shared, sprintf("%s (composite %s)", map$names[map$of], model$regimes),
         map$names[map$of])
}
