# The log-likelihood alone, for optimisers: the same recursion as ms_filter
# through a lean compiled entry whose memory does not grow with the series.

ms_loglik <- function(model, y, x = NULL, init = NULL, scaled = FALSE,
                      filtered = FALSE) {
  fun <- "ms_loglik"
  if (missing(model)) model <- NULL
  check_model(model, fun)
  if (missing(y)) y <- NULL
  d <- model$dims
  obs <- as_observations(y, d[["ny"]], fun)
  nt <- nrow(obs$y)
  x <- as_inputs(x, nt, d[["nx"]], fun)
  init <- resolve_init(init, model, fun)
  for (arg in c("scaled", "filtered")) {
    val <- get(arg)
    if (!is.logical(val) || length(val) != 1L || is.na(val)) {
      arg_error(fun, arg, sprintf("must be TRUE or FALSE; got %s", describe(val)))
    }
  }
  dims <- as.integer(c(nt, d[["nm"]], d[["ne"]], d[["ny"]], d[["nx"]]))
  # The compiled entry reads double vectors of the right lengths; arrays that
  # are double already go as they are, without a copy.
  dbl <- function(a) if (is.double(a)) a else as.double(a)
  arrays <- lapply(model[c("c", "H", "B", "K", "G", "R", "W", "p")], dbl)
  start <- list(pr = dbl(init$prob), auc = dbl(init$state), Puc = dbl(init$cov))
  # one column per time point; a single series or input needs no transpose
  by_time <- function(m) if (ncol(m) == 1L) dbl(m) else as.double(t(m))
  xt <- if (d[["nx"]] == 0L) double(0) else by_time(x)
  out <- .Call(C_dravon_loglik, dims, arrays, start, by_time(obs$y), xt,
               scaled, filtered)
  if (!filtered) return(out)
  colnames(out$filtered) <- model$regimes
  if (!is.null(obs$tsp)) out$filtered <- stats::ts(out$filtered,
                                                   start = obs$tsp[1L],
                                                   frequency = obs$tsp[3L])
  out
}
