# Random streams. Fits draw their random starting points from L'Ecuyer-CMRG
# streams: one stream per series, one substream per starting point within
# it, so that results do not depend on where a start runs. Simulation uses
# the caller's generator with a seed. Either way the caller's random state
# is left as it was.

check_seed <- function(seed, fun) {
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L ||
                         !is.finite(seed) || abs(seed) > .Machine$integer.max)) {
    arg_error(fun, "seed", sprintf(
      "must be NULL or a single number within +-%d (a seed of set.seed()); got %s",
      .Machine$integer.max, describe(seed)))
  }
  invisible(seed)
}

# The stream of a seed (drawn from the current random state when NULL and
# a stream is needed).
base_stream <- function(seed, needed, fun) {
  check_seed(seed, fun)
  if (is.null(seed)) {
    if (!needed) return(list(stream = NULL, seed = NULL))
    seed <- sample.int(.Machine$integer.max, 1L)
  }
  stream <- in_lecuyer({
    set.seed(seed)
    get(".Random.seed", envir = globalenv(), inherits = FALSE)
  })
  list(stream = stream, seed = seed)
}

# n streams from `stream` on, each `advance` of the one before; all NULL
# when there is no stream.
stream_sequence <- function(stream, n, advance) {
  out <- vector("list", n)
  s <- stream
  for (k in seq_len(n)) {
    out[k] <- list(s)
    if (!is.null(s)) s <- advance(s)
  }
  out
}

substreams <- function(stream, n) {
  stream_sequence(stream, n, parallel::nextRNGSubStream)
}

series_streams <- function(stream, n) {
  stream_sequence(stream, n, parallel::nextRNGStream)
}

# Evaluate expr with the global random state set to `stream`, leaving the
# caller's random state as it was.
with_stream <- function(stream, expr) {
  in_lecuyer({
    assign(".Random.seed", stream, envir = globalenv())
    expr
  })
}

# Evaluate expr (lazily, so after the switch) with the L'Ecuyer-CMRG
# generator, then restore the caller's generator kinds and .Random.seed, or
# its absence.
in_lecuyer <- function(expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kind <- RNGkind()
  on.exit({
    RNGkind(kind[1L], kind[2L], kind[3L])
    if (had) assign(".Random.seed", saved, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  })
  RNGkind("L'Ecuyer-CMRG")
  expr
}

# Evaluate expr (lazily) after set.seed(seed) with the caller's generator,
# then put the caller's random state back; with no seed, just evaluate it.
with_seed <- function(seed, expr, fun) {
  check_seed(seed, fun)
  if (is.null(seed)) return(expr)
  env <- globalenv()
  if (!exists(".Random.seed", envir = env, inherits = FALSE)) stats::runif(1)
  saved <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(assign(".Random.seed", saved, envir = env))
  set.seed(seed)
  expr
}
