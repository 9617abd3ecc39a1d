# The parameter registry of the builders.
#
# A builder declares its parameters as blocks: `size` values, one set per
# regime when `switching`, under one transform from theta to the reported
# (natural) scale. The registry hands back the names of theta, the
# positions of each block, the natural parameters and their Jacobian.

param_block <- function(id, size = 1L, switching = FALSE,
                        transform = transform_identity(), label = id,
                        natural = label, numbered = size > 1L) {
  list(id = id, size = as.integer(size), switching = isTRUE(switching),
       transform = transform, label = label, natural = natural,
       numbered = numbered)
}

# `regimes`: the labels of the regimes in the names (NULL: 1 .. k).
param_registry <- function(blocks, k, regimes = NULL) {
  blocks <- Filter(Negate(is.null), blocks)
  lab <- if (is.null(regimes)) as.character(seq_len(k)) else regimes
  ids <- vapply(blocks, function(b) b$id, character(1))
  stopifnot(!anyDuplicated(ids))
  names(blocks) <- ids
  index <- list()
  labels <- character(0)
  nat_labels <- character(0)
  for (b in blocks) {
    n <- b$size * if (b$switching) k else 1L
    index[[b$id]] <- length(labels) + seq_len(n)
    tf <- b$transform
    labels <- c(labels, if (is.null(tf$labels)) block_labels(b$label, b, lab)
                        else tf$labels(lab))
    nat_labels <- c(nat_labels,
                    if (is.null(tf$natural_labels)) block_labels(b$natural, b, lab)
                    else tf$natural_labels(lab))
  }
  structure(list(blocks = blocks, k = k, index = index, names = labels,
                 natural_names = nat_labels, regimes = lab), class = "ms_params")
}

# name, or name1 .. name<size> when numbered; then [regime] for each of
# the regimes' labels `lab` when the block switches.
block_labels <- function(name, b, lab) {
  base <- if (b$numbered) paste0(name, seq_len(b$size)) else name
  if (!b$switching) return(base)
  sprintf("%s[%s]", rep(base, length(lab)), rep(lab, each = b$size))
}

# Block `id` of theta for each regime: a size x k matrix, columns repeated
# when the block does not switch.
param_per_regime <- function(reg, theta, id) {
  b <- reg$blocks[[id]]
  matrix(theta[reg$index[[id]]], b$size, if (b$switching) reg$k else 1L)[
    , rep_len(seq_len(if (b$switching) reg$k else 1L), reg$k), drop = FALSE]
}

# Positions in theta of block `id` for each regime (size x k).
param_positions <- function(reg, id) param_per_regime(reg, seq_along(reg$names), id)

# A named theta from the values of each block, in block order.
param_pack <- function(reg, values) {
  theta <- unlist(lapply(names(reg$blocks), function(id) {
    v <- as.double(values[[id]])
    stopifnot(length(v) == length(reg$index[[id]]))
    v
  }), use.names = FALSE)
  stats::setNames(theta, reg$names)
}

# theta -> the natural values, as a setup's `natural`: a closure over the
# registry alone, so that a setup sent to a worker does not carry its
# builder's frame.
natural_of <- function(reg) {
  force(reg)
  function(theta) param_natural(reg, theta)
}

param_natural <- function(reg, theta) {
  theta <- as.double(theta)
  out <- unlist(lapply(names(reg$blocks), function(id) {
    reg$blocks[[id]]$transform$natural(theta[reg$index[[id]]])
  }), use.names = FALSE)
  stats::setNames(out, reg$natural_names)
}

# The model part and the regime of each reported parameter, for tidy():
# `parts` names the part of each block by id (the transition probabilities
# are "transition", by the regime they leave); a switching block's values
# are its regimes', the others' regime is NA.
param_terms <- function(reg, parts) {
  lab <- reg$regimes
  rows <- lapply(names(reg$blocks), function(id) {
    b <- reg$blocks[[id]]
    n <- length(b$transform$natural(double(length(reg$index[[id]]))))
    regime <- if (id == "eta") rep(lab, each = reg$k)
              else if (b$switching) rep(lab, each = n %/% reg$k) else NA_character_
    data.frame(component = if (id %in% c("eta", "gamma")) "transition" else parts[[id]],
               regime = rep_len(regime, n), stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  out$term <- reg$natural_names
  out
}

# Block-diagonal: each block's natural values depend on its own theta only.
param_natural_jacobian <- function(reg, theta) {
  theta <- as.double(theta)
  J <- matrix(0, length(reg$natural_names), length(reg$names),
              dimnames = list(reg$natural_names, reg$names))
  row <- 0L
  for (id in names(reg$blocks)) {
    Jb <- reg$blocks[[id]]$transform$jacobian(theta[reg$index[[id]]])
    J[row + seq_len(nrow(Jb)), reg$index[[id]]] <- Jb
    row <- row + nrow(Jb)
  }
  J
}

# Transforms: natural(theta block), its Jacobian, optional own labels.
transform_identity <- function() {
  list(natural = function(v) v, jacobian = function(v) diag(1, length(v)))
}

# log variances reported as standard deviations: sigma = sqrt(exp(v)).
transform_log_variance <- function() {
  list(natural = function(v) sqrt(exp(v)),
       jacobian = function(v) diag(sqrt(exp(v)) / 2, length(v)))
}

# Column i of the transition matrix (the move out of regime i) is a softmax
# with the probability of staying as the reference:
#   p[j, i] = exp(eta[j, i]) / (1 + sum_{l != i} exp(eta[l, i])),  j != i,
# so eta[j, i] = log(p[j, i] / p[i, i]); with two regimes a logistic. The
# reported values are the k x k matrix p, by column.
transform_transition <- function(k) {
  list(natural = function(v) as.vector(transition_from_eta(v, k)),
       jacobian = function(v) transition_jacobian(v, k),
       labels = function(lab) transition_names(lab),
       natural_labels = function(lab) probability_names(lab))
}
