# Markov-switching state-space model.
#
#   state:        a[t] = c + H a[t-1] + G u[t],   u[t] ~ N(0, K)
#   observation:  y[t] = W a[t] + B x[t] + e[t],  e[t] ~ N(0, R)
#
# with c, H, G, K, W, B and R of the regime S[t], and S[t] a Markov chain
# with p[j, i] = P(S[t] = j | S[t-1] = i) ("p[to, from]", columns sum to 1).
#
# The model stores every matrix as a full array with the regime as its last
# dimension, in the layout kfilter_timeloop reads: c ne x nm, H, G, K
# ne x ne x nm, W ny x ne x nm, B ny x nx x nm, R ny x ny x nm. The
# transition matrix p is nm x nm, or nm x nm x nt with one matrix per time
# point (p[, , t] governs the move from t-1 to t).

# Rows and columns of each model matrix, as dimension names.
model_shapes <- list(
  R = c("ny", "ny"), W = c("ny", "ne"), H = c("ne", "ne"),
  G = c("ne", "ne"), K = c("ne", "ne"), c = c("ne", "1"),
  B = c("ny", "nx")
)
state_matrices <- c("c", "H", "G", "K", "W")

ms_model <- function(p, c = NULL, H = NULL, G = NULL, K = NULL, W = NULL,
                     B = NULL, R = NULL, names = NULL, ...) {
  fun <- "ms_model"
  refuse_dots(fun, list(...), c("p", "c", "H", "G", "K", "W", "B", "R", "names"))
  if (missing(p)) p <- NULL
  p <- check_transitions(p, fun)
  nm <- nrow(p)
  regimes <- regime_names(names, p, nm, fun)
  if (is.null(R)) {
    arg_error(fun, "R", "is required: the observation-noise covariance (ny x ny, a number for one series); got NULL")
  }

  given <- list(c = c, H = H, G = G, K = K, W = W, B = B, R = R)
  given <- given[!vapply(given, is.null, logical(1))]
  has_state <- any(state_matrices %in% names(given))
  if (has_state && is.null(W)) {
    arg_error(fun, "W", sprintf(
      "is required when the model has a state (%s given): the ny x ne observation matrix; got NULL",
      paste0("`", intersect(state_matrices, names(given)), "`", collapse = ", ")))
  }

  # arrays with a time dimension are checked by their first time point
  timed <- list()
  for (nme in names(given)) {
    tv <- time_array(given[[nme]], nm, fun, nme, regimes)
    if (is.null(tv)) next
    timed[[nme]] <- tv
    given[[nme]] <- tv$first
  }

  slices <- list()
  shared <- logical(0)
  for (nme in names(given)) {
    s <- regime_slices(given[[nme]], nm, fun, nme, regimes,
                       vector = nme == "c")
    slices[[nme]] <- s$slices
    shared[nme] <- s$shared
  }

  # Infer ne, ny and nx from the matrices given, in the order of
  # model_shapes, and cross-check every other matrix against them.
  dims <- list(ne = NULL, ny = NULL, nx = NULL, `1` = list(value = 1L))
  for (nme in intersect(names(model_shapes), names(slices))) {
    roles <- model_shapes[[nme]]
    for (m in seq_len(nm)) {
      if (shared[[nme]] && m > 1L) break
      mat <- slices[[nme]][[m]]
      regime <- if (shared[[nme]]) NULL else regime_label(m, regimes)
      source <- if (is.null(regime)) sprintf("`%s`", nme)
                else sprintf("`%s` (regime %s)", nme, regime)
      got <- dim(mat)
      if (roles[1L] == roles[2L] && got[1L] != got[2L]) {
        arg_error(fun, nme, sprintf("must be a square %s x %s matrix; got %s",
                                    roles[1L], roles[2L], describe(mat)),
                  regime)
      }
      for (k in 1:2) {
        r <- roles[k]
        if (is.null(dims[[r]])) {
          dims[[r]] <- list(value = got[k], source = source)
        }
      }
      want <- vapply(roles, function(r) dims[[r]]$value, integer(1))
      if (any(got != want)) {
        off <- setdiff(roles[got != want], "1")
        from <- unique(vapply(off, function(r) {
          sprintf("%s = %d from %s", r, dims[[r]]$value, dims[[r]]$source)
        }, character(1)))
        from <- paste(from, collapse = ", ")
        if (nme == "c") {
          what <- sprintf("a vector of length ne (%s)",
                          if (nzchar(from)) from else sprintf("ne = %d", want[1L]))
        } else {
          what <- sprintf("a %d x %d matrix (%s x %s; %s)", want[1L], want[2L],
                          roles[1L], roles[2L], from)
        }
        hint <- if (shared[[nme]] && nm > 1L && length(mat) == nm * prod(want)) {
          ". For one value per regime, give a list or an array whose last dimension is the regime"
        } else ""
        arg_error(fun, nme, sprintf("must be %s; got %s%s", what,
                                    describe(mat), hint), regime)
      }
    }
  }
  ny <- dims$ny$value
  ne <- if (has_state) dims$ne$value else 1L
  nx <- if (is.null(B)) 0L else dims$nx$value
  check_model_size(c(nm = nm, ne = ne, ny = ny, nx = nx), p, fun,
                   if (has_state) dims$ne$source else dims$ny$source)

  for (nme in intersect(c("K", "R"), names(slices))) {
    for (m in seq_len(nm)) {
      if (shared[[nme]] && m > 1L) break
      check_covariance(slices[[nme]][[m]], fun, nme,
                       if (!shared[[nme]]) regime_label(m, regimes))
    }
  }

  # Defaults. Without any state matrix the model is a switching regression
  # y[t] = B x[t] + e[t]: a placeholder state of dimension 1 that is zero.
  zero <- function(r, k) matrix(0, r, k)
  defaults <- if (has_state) {
    list(c = zero(ne, 1L), H = diag(ne), G = diag(ne), K = zero(ne, ne))
  } else {
    list(c = zero(1L, 1L), H = zero(1L, 1L), G = zero(1L, 1L),
         K = zero(1L, 1L), W = zero(ny, 1L))
  }
  for (nme in names(defaults)) {
    if (is.null(slices[[nme]])) {
      slices[[nme]] <- rep(list(defaults[[nme]]), nm)
      shared[nme] <- TRUE
    }
  }
  if (is.null(slices$B)) {
    slices$B <- rep(list(zero(ny, 0L)), nm)
    shared["B"] <- TRUE
  }

  stack <- function(s, d) array(unlist(s, use.names = FALSE), c(d, nm))
  model <- list(
    p = unname(p),
    c = matrix(unlist(slices$c, use.names = FALSE), ne, nm),
    H = stack(slices$H, c(ne, ne)),
    G = stack(slices$G, c(ne, ne)),
    K = stack(slices$K, c(ne, ne)),
    W = stack(slices$W, c(ny, ne)),
    B = stack(slices$B, c(ny, nx)),
    R = stack(slices$R, c(ny, ny)),
    dims = c(nm = nm, ne = ne, ny = ny, nx = nx),
    regimes = regimes,
    has_state = has_state,
    shared = shared[c("c", "H", "G", "K", "W", "B", "R")],
    given = names(given)
  )
  structure(add_time_points(model, timed, fun), class = "ms_model")
}

# p as nm x nm, or nm x nm x k with a transition matrix in every slice; one
# slice is kept as a matrix.
check_transitions <- function(p, fun) {
  if (!is.numeric(p) || length(dim(p)) != 3L) return(check_transition(p, fun))
  d <- dim(p)
  slice <- function(s) matrix(p[, , s], d[1L], d[2L], dimnames = dimnames(p)[1:2])
  if (d[3L] == 0L) {
    arg_error(fun, "p", "must have one transition matrix (nm x nm x 1) or one per time point (nm x nm x nt); got an array with 0 slices")
  }
  if (d[3L] == 1L) return(check_transition(slice(1L), fun))
  nm <- nrow(check_transition(slice(1L), fun, "p[, , 1]"))
  # every slice at once: values in [0, 1], columns summing to 1
  v <- matrix(p, nm * nm)
  ok <- colSums(!is.finite(v) | v < 0 | v > 1) == 0
  sums <- matrix(colSums(matrix(p, nm)), nm)
  ok <- ok & colSums(abs(sums - 1) > 1e-8) == 0
  bad <- which(!ok)
  if (length(bad)) check_transition(slice(bad[1L]), fun, sprintf("p[, , %d]", bad[1L]))
  storage.mode(p) <- "double"
  p
}

# The transition matrix of the first time point (the one the ergodic start
# is taken from).
first_transition <- function(p) {
  if (length(dim(p)) == 3L) matrix(p[, , 1L], dim(p)[1L], dim(p)[2L]) else p
}

# A transition matrix per time point needs as many as y has, and so do
# system arrays that change over time.
check_transition_time <- function(model, nt, fun) {
  k <- if (length(dim(model$p)) == 3L) dim(model$p)[3L] else 1L
  if (k != 1L && k != nt) {
    arg_error(fun, "y", sprintf(
      "has nt = %d time points, but the model's transition matrix p has %d (nm x nm x %d); give one matrix or one per time point",
      nt, k, k))
  }
  k <- array_time_points(model)
  if (k != 1L && k != nt) {
    arg_error(fun, "y", sprintf(
      "has nt = %d time points, but the model's system arrays %s change over %d; give them for every time point of y",
      nt, paste(model$varying, collapse = ", "), k))
  }
}

# The model arrays as the compiled entries read them, in double.
model_arrays <- function(model) {
  arrays <- model[c("c", "H", "B", "K", "G", "R", "W", "p")]
  for (k in seq_along(arrays))
    if (!is.double(arrays[[k]])) arrays[[k]] <- as.double(arrays[[k]])
  arrays
}

# A model is a list that its user may edit: its dimensions and every array's
# length are checked against each other before compiled code reads them.
check_model_arrays <- function(model, fun) {
  d <- check_model_values(model, fun)$dims
  # the common case in one pass; the loop below finds what is wrong
  nm <- d[[1L]]; ne <- d[[2L]]; ny <- d[[3L]]; nx <- d[[4L]]
  want <- c(ne * nm, ne * ne * nm, ne * ne * nm, ne * ne * nm, ny * ne * nm,
            ny * nx * nm, ny * ny * nm, nm * nm)
  arrays <- model[c("c", "H", "G", "K", "W", "B", "R", "p")]
  len <- lengths(arrays, use.names = FALSE)
  # an array of rank r with a time dimension has rank r + 1, nt slices
  rank <- c(2L, 3L, 3L, 3L, 3L, 3L, 3L, 2L)
  timed <- function(a, n, r) length(dim(a)) == r + 1L && length(a) > 0 &&
    length(a) == n * dim(a)[r + 1L]
  if (all(len == want | mapply(timed, arrays, want, rank)) &&
      all(vapply(arrays, is.double, NA)) &&
      all(is.finite(unlist(arrays, use.names = FALSE))) &&
      is.character(model$regimes) && length(model$regimes) == nm) {
    return(check_model_ranges(model, fun))
  }
  shapes <- list(c = c("ne", "nm"), H = c("ne", "ne", "nm"),
                 G = c("ne", "ne", "nm"), K = c("ne", "ne", "nm"),
                 W = c("ny", "ne", "nm"), B = c("ny", "nx", "nm"),
                 R = c("ny", "ny", "nm"), p = c("nm", "nm"))
  for (nme in names(shapes)) {
    a <- model[[nme]]
    n <- prod(as.double(d[shapes[[nme]]]))
    len <- if (is.numeric(a) && !is.factor(a)) length(a) else -1
    fits <- len == n || (len > 0 && timed(a, n, length(shapes[[nme]])))
    if (!fits || !all(is.finite(a))) {
      arg_error(fun, "model", sprintf(
        "has been altered: model$%s must be %s finite numbers (%s, with %s, or that for every time point); got %s. Build the model again with ms_model()",
        nme, format(n), paste(shapes[[nme]], collapse = " x "),
        paste(sprintf("%s = %d", names(d), as.integer(d)), collapse = ", "),
        describe(a)))
    }
  }
  if (!is.character(model$regimes) || length(model$regimes) != d[["nm"]]) {
    arg_error(fun, "model", sprintf(
      "has been altered: model$regimes must be %d regime names; got %s. Build the model again with ms_model()",
      as.integer(d[["nm"]]), describe(model$regimes)))
  }
  check_model_ranges(model, fun)
}

model_altered <- function(fun, what) {
  arg_error(fun, "model", sprintf(
    "has been altered: %s. Build the model again with ms_model()", what))
}

check_model_dims <- function(model, fun) {
  d <- model$dims
  ok <- is.numeric(d) && identical(names(d), c("nm", "ne", "ny", "nx")) &&
    !anyNA(d) && all(d == round(d) & d >= c(1, 1, 1, 0) & d <= 2147483647)
  if (!ok) {
    arg_error(fun, "model", sprintf(
      "has invalid dimensions: model$dims must be c(nm, ne, ny, nx), whole numbers with nm, ne, ny >= 1; got %s. Build the model again with ms_model()",
      describe(d)))
  }
  d
}

# What R itself reads of an edited model before any compiled code does,
# in time linear in the model's size (ms_loglik runs it at every
# evaluation of a fit): the dimensions, the regime names and the shape of
# the transition matrices, with finite values (the ergodic start solves
# with them). Their values are otherwise the likelihood's to take: its
# gradient treats every element as an independent number.
check_model_values <- function(model, fun) {
  d <- check_model_dims(model, fun)
  nm <- d[["nm"]]
  rg <- model$regimes
  if (!is.character(rg) || length(rg) != nm || anyNA(rg)) {
    model_altered(fun, sprintf("model$regimes must be %d regime names; got %s",
                               as.integer(nm), describe(rg)))
  }
  p <- model$p
  dp <- dim(p)
  shaped <- is.numeric(p) && (length(dp) == 2L || length(dp) == 3L) &&
    dp[1L] == nm && dp[2L] == nm && length(p) > 0L
  if (!shaped || !all(is.finite(p))) {
    model_altered(fun, sprintf(
      "model$p must be an nm x nm transition matrix (or nm x nm x nt) of finite numbers, nm = %d; got %s%s",
      as.integer(nm), describe(p), if (shaped) " with non-finite entries" else ""))
  }
  invisible(model)
}

# Transition probabilities, variances and covariances, for the entries
# that take a model as a model (not the likelihood as a function of its
# arrays), once the lengths are known good.
check_model_ranges <- function(model, fun) {
  d <- model$dims
  nm <- d[["nm"]]
  p <- model$p
  # columns of every slice: entries in [0, 1] that sum to 1
  sums <- .colSums(p, nm, length(p) %/% nm)
  if (!(all(abs(sums - 1) <= 1e-8) && min(p) >= 0 && max(p) <= 1)) {
    v <- matrix(p, nm)
    col <- which(colSums(v < 0 | v > 1) > 0 | abs(colSums(v) - 1) > 1e-8)[1L]
    from <- (col - 1L) %% nm + 1L
    at <- if (length(dim(p)) == 3L) sprintf(" of time point %d", (col - 1L) %/% nm + 1L) else ""
    model_altered(fun, sprintf(
      "model$p must hold transition probabilities p[to, from] in [0, 1] whose columns sum to 1; its column %d%s (from regime %s) is %s",
      as.integer(from), at, model$regimes[from], fmt_num(v[, col])))
  }
  check_variances(model$K, d[["ne"]], model, fun, "K")
  check_variances(model$R, d[["ny"]], model, fun, "R")
  check_model_covariances(model, fun)
}

# The diagonals a[i, i, m] of the n x n x nm covariances a, at
# 1 + (i - 1) (n + 1) + (m - 1) n^2, are variances: not negative.
check_variances <- function(a, n, model, fun, nme) {
  nm <- model$dims[["nm"]]
  if (n == 1L && min(a) >= 0) return(invisible())
  # every n x n block: one per regime, and per time point
  blocks <- length(a) %/% (n * n)
  dg <- if (n == 1L) a else a[seq.int(1, by = n + 1, length.out = n * blocks) -
                                rep((seq_len(blocks) - 1) * n, each = n)]
  if (!any(dg < 0)) return(invisible())
  j <- which(dg < 0)[1L]
  block <- (j - 1L) %/% n
  at <- if (blocks > nm) sprintf(" at time point %d", block %/% nm + 1L) else ""
  model_altered(fun, sprintf(
    "model$%s must hold covariance matrices; its variance [%d, %d] in regime %s%s is %s",
    nme, (j - 1L) %% n + 1L, (j - 1L) %% n + 1L,
    regime_label(block %% nm + 1L, model$regimes), at, fmt_num(dg[j])))
}

# The covariances in full: symmetric, positive semi-definite.
check_model_covariances <- function(model, fun) {
  d <- model$dims
  for (nme in c("K", "R")) {
    n <- d[[if (nme == "K") "ne" else "ny"]]
    all <- model[[nme]]
    for (b in seq_len(length(all) %/% (n * n))) {
      m <- (b - 1L) %% d[["nm"]] + 1L
      a <- matrix(all[(b - 1) * n * n + seq_len(n * n)], n, n)
      if (n == 1L && a >= 0) next
      msg <- tryCatch({ check_covariance(a, fun, nme); NULL },
                      dravon_argument_error = conditionMessage)
      if (!is.null(msg)) {
        model_altered(fun, sprintf("model$%s (regime %s) %s", nme,
          regime_label(m, model$regimes),
          sub(sprintf("^%s\\(\\): `%s` ", fun, nme), "", msg)))
      }
    }
  }
  invisible(model)
}

# The stacked arrays of a model of dimensions d (and transition matrices
# p), in bytes computed in double; refused above the limit of the full
# filter before the defaults are built (ne = 5000 makes H, G and K
# 200 MB per regime each).
check_model_size <- function(d, p, fun, source) {
  nm <- as.double(d[["nm"]]); ne <- as.double(d[["ne"]])
  ny <- as.double(d[["ny"]]); nx <- as.double(d[["nx"]])
  bytes <- 8 * (nm * (ne + 3 * ne * ne + ny * ne + ny * nx + ny * ny) +
                  as.double(length(p)))
  limit <- getOption("dravon.filter_max_bytes", 8e9)
  if (!(bytes <= limit)) {
    arg_error(fun, sub("^`([^`]*)`.*$", "\\1", source), sprintf(
      "makes a model too large: its arrays (nm = %d regimes, ne = %d, ny = %d, nx = %d; H, G and K are ne x ne per regime) would need %s, more than options(dravon.filter_max_bytes) = %s allows",
      as.integer(nm), as.integer(ne), as.integer(ny), as.integer(nx),
      fmt_bytes(bytes), fmt_bytes(limit)))
  }
}

regime_names <- function(names, p, nm, fun) {
  if (!is.null(names)) {
    if (!is.character(names) && !is.numeric(names) && !is.factor(names) ||
        length(names) != nm) {
      arg_error(fun, "names", sprintf(
        "must be a character vector of %d regime names (nm = %d, from `p`); got %s",
        nm, nm, describe(names)))
    }
    names <- as.character(names)
    if (anyNA(names) || any(names == "") || anyDuplicated(names)) {
      arg_error(fun, "names", sprintf(
        "must be %d distinct, non-empty regime names; got %s", nm,
        paste0("\"", names, "\"", collapse = ", ")))
    }
    return(names)
  }
  for (d in list(colnames(p), rownames(p))) {
    if (!is.null(d) && !anyNA(d) && all(d != "") && !anyDuplicated(d)) {
      return(d)
    }
  }
  paste0("regime", seq_len(nm))
}

# Ergodic (stationary) distribution of the chain: the probability vector
# pi with p pi = pi.
ms_ergodic <- function(model) {
  fun <- "ms_ergodic"
  p <- if (inherits(model, "ms_model")) first_transition(check_model_arrays(model, fun)$p)
       else check_transition(model, fun, "model")
  pi <- ergodic_or_null(p)
  if (is.null(pi)) {
    arg_error(fun, "model", "has a transition matrix without a unique ergodic distribution (the chain is reducible)")
  }
  names(pi) <- if (inherits(model, "ms_model")) model$regimes
               else regime_names(NULL, model, nrow(p), fun)
  pi
}

ergodic_or_null <- function(p) {
  nm <- nrow(p)
  if (nm == 1L) return(1)
  if (nm == 2L) {
    # the two-regime chain in closed form: pi_1 = p[1, 2] / (p[1, 2] + p[2, 1])
    out <- p[1L, 2L] + p[2L, 1L]
    if (!(out > 0)) return(NULL)
    return(c(p[1L, 2L], p[2L, 1L]) / out)
  }
  A <- rbind(diag(nm) - p, rep(1, nm))
  q <- qr(A)
  if (q$rank < nm) return(NULL)
  pi <- qr.coef(q, c(rep(0, nm), 1))
  pi[pi < 0] <- 0
  pi / sum(pi)
}

# Regime m's matrices (at time point t where they change over time).
model_slice <- function(model, m, t = 1L) {
  if (length(model$varying)) model <- model_at(model, t)
  d <- model$dims
  list(c = model$c[, m],
       H = matrix(model$H[, , m], d[["ne"]], d[["ne"]]),
       G = matrix(model$G[, , m], d[["ne"]], d[["ne"]]),
       K = matrix(model$K[, , m], d[["ne"]], d[["ne"]]),
       W = matrix(model$W[, , m], d[["ny"]], d[["ne"]]),
       B = matrix(model$B[, , m], d[["ny"]], d[["nx"]]),
       R = matrix(model$R[, , m], d[["ny"]], d[["ny"]]))
}

print.ms_model <- function(x, digits = 4L, ...) {
  d <- x$dims
  cat(sprintf("Markov-switching state-space model: %d regime%s (%s)\n",
              d[["nm"]], if (d[["nm"]] == 1L) "" else "s",
              paste(x$regimes, collapse = ", ")))
  cat(sprintf("  state ne = %d%s, observations ny = %d, inputs nx = %d\n",
              d[["ne"]], if (x$has_state) "" else " (none: switching regression)",
              d[["ny"]], d[["nx"]]))
  cat("Transition probabilities p[to, from] (columns sum to 1):\n")
  p <- first_transition(x$p)
  if (length(dim(x$p)) == 3L) {
    cat(sprintf("  (one matrix per time point, %d of them; the first:)\n",
                dim(x$p)[3L]))
  }
  dimnames(p) <- list(to = x$regimes, from = x$regimes)
  print(p, digits = digits)
  for (nme in c("c", "H", "G", "K", "W", "B", "R")) {
    if (!x$has_state && nme %in% state_matrices) next
    if (nme == "B" && d[["nx"]] == 0L) next
    a <- x[[nme]]
    size <- if (nme == "c") d[["ne"]] else prod(dim(a)[1:2])
    how <- if (x$shared[[nme]]) "shared" else "per regime"
    if (!nme %in% x$given) how <- paste0(how, ", default")
    shape <- if (nme == "c") sprintf("vector of %d", d[["ne"]])
             else paste(dim(a)[1:2], collapse = " x ")
    if (nme %in% x$varying) {
      cat(sprintf("  %s (%s): %s at each of %d time points\n", nme, how, shape,
                  array_time_points(x)))
    } else if (size == 1L) {
      v <- as.character(signif(as.vector(a), digits))
      vals <- if (x$shared[[nme]]) v[1L]
              else paste(sprintf("%s %s", x$regimes, v), collapse = ", ")
      cat(sprintf("  %s (%s): %s\n", nme, how, vals))
    } else {
      cat(sprintf("  %s (%s): %s\n", nme, how, shape))
    }
  }
  invisible(x)
}

check_model <- function(model, fun) {
  if (!inherits(model, "ms_model")) {
    arg_error(fun, "model", sprintf(
      "must be a model built by ms_model(); got %s", describe(model)))
  }
  check_model_values(model, fun)
}
