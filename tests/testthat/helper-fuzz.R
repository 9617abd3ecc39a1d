# Random inputs for the property tests of kfilter_timeloop (test-c-fuzz.R,
# test-c-load.R): dimensions, models, observations and starting values drawn
# from a few styles, with IEEE special values and NaN payloads mixed in, and
# the thirty .C arguments built at exactly their declared sizes.

# A double from its 16 hex digits (sign and exponent first).
fz_hex <- function(hex) {
  bytes <- strtoi(substring(hex, seq(1, 15, 2), seq(2, 16, 2)), 16L)
  readBin(rev(as.raw(bytes)), "double")
}

# The bytes of a double vector: identical() on these compares NaN payloads
# and the sign of zero, which identical(num.eq = FALSE) does not.
fz_bytes <- function(x) writeBin(as.double(x), raw())

# Values that break naive arithmetic. R's NA is the NaN whose low word is
# 1954, whatever its high word; the others are NaNs that are not NA.
fz_specials <- c(
  NA_real_, fz_hex("7ff80000000007a2"), fz_hex("fff00000000007a2"),
  fz_hex("7ff12345000007a2"),
  NaN, -NaN, fz_hex("7ff8000000000001"), fz_hex("7ff0000000000001"),
  fz_hex("fff8dead0000beef"),
  Inf, -Inf, 1e300, -1e300, 1e-300, -1e-300, 0, -0, 5e-324, -5e-324,
  2.2250738585072014e-308, .Machine$double.xmax, -.Machine$double.xmax,
  1, -1, 0.5)

# n values spread over six orders of magnitude, each replaced by a special
# value with probability p.
fz_values <- function(n, p = 0) {
  if (n <= 0) return(double(0))
  v <- stats::rnorm(n) * 10^stats::runif(n, -3, 3)
  hit <- stats::runif(n) < p
  v[hit] <- fz_specials[sample.int(length(fz_specials), sum(hit), TRUE)]
  v
}

# k symmetric positive-definite n x n matrices, stacked.
fz_spd <- function(n, k, scale = 1) {
  out <- double(0)
  for (m in seq_len(k)) {
    a <- matrix(stats::rnorm(n * n), n, n)
    out <- c(out, scale * (crossprod(a) + diag(0.1, n)))
  }
  out
}

# k probability vectors of length n, stacked (columns of a transition
# matrix when k = n).
fz_prob <- function(n, k) {
  out <- double(0)
  for (m in seq_len(k)) {
    u <- stats::runif(n)
    if (n > 1 && stats::runif(1) < 0.2) u[sample.int(n, 1)] <- 0
    out <- c(out, u / sum(u))
  }
  out
}

fz_inputs <- c("c", "H", "B", "K", "G", "R", "W", "p", "y", "x", "pr0",
               "auc0", "Puc0")

# One random case: dimensions and inputs. Styles:
#   sane       a proper model (probabilities, positive-definite covariances),
#              some observations NA;
#   wild       every input element random, specials at a random rate;
#   mixed      sane, then specials sprinkled into one to three inputs;
#   degenerate sane, then one input zeroed or scaled by 1e300 or 1e-300
#              (singular F, zero densities, overflow, underflow).
# `big` draws shapes whose arrays exceed 16 doubles, which R allocates one
# by one, so that AddressSanitizer sees a read or write past their end.
fz_case <- function(big = FALSE, style = NULL) {
  d <- if (big) {
    list(nt = sample(8:30, 1), nm = sample(2:4, 1), ne = sample(5:8, 1),
         ny = sample(5:8, 1), nx = sample(0:8, 1))
  } else {
    list(nt = sample(0:6, 1), nm = sample(0:6, 1), ne = sample(0:6, 1),
         ny = sample(1:6, 1), nx = sample(0:6, 1))
  }
  if (is.null(style)) {
    style <- sample(c("sane", "wild", "mixed", "degenerate"), 1,
                    prob = c(0.3, 0.25, 0.3, 0.15))
  }
  nt <- d$nt; nm <- d$nm; ne <- d$ne; ny <- d$ny; nx <- d$nx
  v <- if (style == "wild") {
    rate <- stats::runif(1, 0.02, 0.5)
    list(c = fz_values(ne * nm, rate), H = fz_values(ne * ne * nm, rate),
         B = fz_values(ny * nx * nm, rate), K = fz_values(ne * ne * nm, rate),
         G = fz_values(ne * ne * nm, rate), R = fz_values(ny * ny * nm, rate),
         W = fz_values(ny * ne * nm, rate), p = fz_values(nm * nm, rate),
         y = fz_values(ny * nt, rate), x = fz_values(nx * nt, rate),
         pr0 = fz_values(nm, rate), auc0 = fz_values(ne * nm, rate),
         Puc0 = fz_values(ne * ne * nm, rate))
  } else {
    y <- stats::rnorm(ny * nt)
    y[stats::runif(ny * nt) < 0.1] <- NA_real_
    list(c = 0.1 * stats::rnorm(ne * nm),
         H = stats::rnorm(ne * ne * nm) * 0.5 / max(ne, 1),
         B = stats::rnorm(ny * nx * nm), K = fz_spd(ne, nm),
         G = stats::rnorm(ne * ne * nm), R = fz_spd(ny, nm, 0.5),
         W = stats::rnorm(ny * ne * nm), p = fz_prob(nm, nm),
         y = y, x = stats::rnorm(nx * nt), pr0 = fz_prob(nm, 1),
         auc0 = stats::rnorm(ne * nm), Puc0 = fz_spd(ne, nm))
  }
  if (style == "mixed") {
    for (nme in sample(fz_inputs, sample(1:3, 1))) {
      n <- length(v[[nme]])
      hit <- stats::runif(n) < 0.3
      v[[nme]][hit] <- fz_specials[sample.int(length(fz_specials), sum(hit),
                                              TRUE)]
    }
  }
  if (style == "degenerate") {
    nme <- sample(fz_inputs, 1)
    v[[nme]] <- v[[nme]] * sample(c(0, 1e300, 1e-300, -1), 1)
  }
  list(dims = d, style = style, big = big, inputs = v)
}

fz_outputs <- c("v", "F", "pr", "tpr", "utpr", "jd", "spare", "auc", "au",
                "ap", "Puc", "Pu", "Pp", "loglik")

# Garbage for every output array (and the spare argument), specials
# included; the slice-0 start values of pr, auc and Puc are put in front
# when the arguments are assembled.
fz_garbage <- function(d) {
  z <- kfilter_sizes(d)
  nm <- max(d$nm, 0); ne <- max(d$ne, 0)
  lens <- c(z[c("v", "F", "tpr", "utpr", "jd", "spare", "au", "ap", "Pu",
                "Pp", "loglik")],
            pr = z[["pr"]] - nm, auc = z[["auc"]] - ne * nm,
            Puc = z[["Puc"]] - ne * ne * nm)
  lapply(as.list(lens), function(n) fz_values(n, 0.3))
}

# The thirty arguments of kfilter_timeloop, named, in order. `dims`
# replaces dimensions (for the invalid ones), inputs are cut or padded to
# their declared sizes.
fz_args <- function(case, garbage, trace, dims = case$dims) {
  d <- dims
  z <- kfilter_sizes(d)
  v <- case$inputs
  fit <- function(x, n) rep_len(c(x, 0), n)[seq_len(n)]
  nm <- max(d$nm, 0); ne <- max(d$ne, 0)
  kfilter_args(list(nt = d$nt, nm = d$nm, ne = d$ne,
       ny = d$ny, nx = d$nx,
       c = fit(v$c, z[["c"]]), H = fit(v$H, z[["H"]]), B = fit(v$B, z[["B"]]),
       K = fit(v$K, z[["K"]]), G = fit(v$G, z[["G"]]), R = fit(v$R, z[["R"]]),
       W = fit(v$W, z[["W"]]), v = garbage$v, F = garbage$F,
       pr = c(fit(v$pr0, nm), garbage$pr), tpr = garbage$tpr,
       utpr = garbage$utpr, jd = garbage$jd, spare = garbage$spare,
       auc = c(fit(v$auc0, ne * nm), garbage$auc), au = garbage$au,
       ap = garbage$ap, p = fit(v$p, z[["p"]]),
       Puc = c(fit(v$Puc0, ne * ne * nm), garbage$Puc), Pu = garbage$Pu,
       Pp = garbage$Pp, y = fit(v$y, z[["y"]]), x = fit(v$x, z[["x"]]),
       loglik = garbage$loglik), trace = as.integer(trace))
}

# One raw .C call with the console output sent to a file (much faster than
# capture.output for a long trace). Returns the outputs, the number of
# characters printed and the error message ("" when none).
fz_run <- function(args, bounds = TRUE) {
  path <- tempfile("fz_trace")
  con <- file(path, open = "wt")
  sink(con)
  out <- NULL
  msg <- tryCatch({
    out <- kfilter_dotC(args, bounds)
    ""
  }, error = conditionMessage, finally = {
    sink()
    close(con)
  })
  printed <- file.size(path)
  unlink(path)
  list(out = out, printed = printed, error = msg)
}

# Time points whose observation is missing: some y[., t] is R's NA.
fz_missing <- function(y, ny, nt) {
  if (nt <= 0) return(logical(0))
  ym <- matrix(y, ny, nt)
  apply(is.na(ym) & !is.nan(ym), 2, any)
}

# Trace values, never 0: echo only (negative; NA_integer_ is INT_MIN), a
# few time points, all of them and more. Large shapes trace at most two.
fz_trace_value <- function(nt, big = FALSE) {
  cand <- c(-1L, -7L, 1L, 2L, NA_integer_)
  if (!big) cand <- c(cand, max(as.integer(nt), 1L), as.integer(nt) + 3L,
                      .Machine$integer.max)
  cand[sample.int(length(cand), 1)]
}

fz_describe <- function(case, trace = NULL) {
  d <- case$dims
  s <- sprintf("style %s, nt %d nm %d ne %d ny %d nx %d", case$style, d$nt,
               d$nm, d$ne, d$ny, d$nx)
  if (!is.null(trace)) s <- paste0(s, sprintf(", trace %d", trace))
  s
}

# The same case as arguments of ms_model() and ms_filter(): one matrix per
# regime in a list (ne = 0 becomes a model without a state, a switching
# regression), y and x with time in rows, and the start values as ms_init().
fz_interface_args <- function(case) {
  d <- case$dims
  v <- case$inputs
  nm <- d$nm; ne <- d$ne; ny <- d$ny; nx <- d$nx; nt <- d$nt
  per_regime <- function(x, r, k) {
    lapply(seq_len(nm), function(m) {
      matrix(x[(m - 1) * r * k + seq_len(r * k)], r, k)
    })
  }
  model <- list(p = matrix(v$p, nm, nm), R = per_regime(v$R, ny, ny))
  if (ne > 0) {
    model <- c(model, list(c = lapply(per_regime(v$c, ne, 1), as.vector),
                           H = per_regime(v$H, ne, ne),
                           G = per_regime(v$G, ne, ne),
                           K = per_regime(v$K, ne, ne),
                           W = per_regime(v$W, ny, ne)))
  }
  if (nx > 0) model$B <- per_regime(v$B, ny, nx)
  init <- if (stats::runif(1) < 0.5) NULL else {
    ms_init(prob = v$pr0,
            state = if (ne > 0) lapply(per_regime(v$auc0, ne, 1), as.vector),
            cov = if (ne > 0) per_regime(v$Puc0, ne, ne))
  }
  list(model = model,
       y = t(matrix(v$y, ny, nt)),
       x = if (nx > 0) t(matrix(v$x, nx, nt)),
       init = init)
}
