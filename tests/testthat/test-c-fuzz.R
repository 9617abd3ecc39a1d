# Property tests of kfilter_timeloop on random input (helper-fuzz.R): random
# dimensions, models, observations and starting values with NA, other NaN
# payloads, infinities, 1e300 and 1e-300 mixed in, garbage in every output
# array and random trace values. For every case:
#   - the call returns (no crash) and writes nothing outside the declared
#     arrays (CBoundsCheck; under `make sanitize` also AddressSanitizer);
#   - the arrays it only reads come back unchanged;
#   - every output is bit-identical with the trace on and off, and does not
#     depend on what the output arrays held before, except v and jd at a
#     missing time point, which keep exactly that content;
#   - ne = 0 with a traced time point ends in the bound error on auc.
# Invalid dimensions must end in the dimension error and print nothing, and
# the same cases through ms_model() and ms_filter() must either fail with an
# argument error or filter, with the same bits traced and untraced.
# DRAVON_FUZZ_N sets the number of cases (`make fuzz N=100000`),
# DRAVON_FUZZ_SEED the base seed; case k runs with seed base + k, which is
# what a failure report names.

fuzz_setting <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.integer(v) else as.integer(default)
}
fuzz_n <- fuzz_setting("DRAVON_FUZZ_N", 300)
fuzz_seed <- fuzz_setting("DRAVON_FUZZ_SEED", 20250101)
sanitized <- nzchar(Sys.getenv("DRAVON_SANITIZE"))

# What is wrong with one case, or "" when nothing is.
fuzz_check <- function(case, trace, a, b, g1, g2) {
  d <- case$dims
  traced_bound <- d$ne == 0 && d$nm >= 1 && d$nt >= 1 && !is.na(trace) &&
    trace > 0
  if (a$error != "") return(paste("untraced call failed:", a$error))
  if (a$printed > 0) return("untraced call printed")
  if (traced_bound) {
    if (b$error != "\nout of bound: auc, index 1 = 0") {
      return(paste("expected the auc bound error, got:",
                   encodeString(b$error)))
    }
  } else if (b$error != "") {
    return(paste("traced call failed:", b$error))
  } else if (b$printed == 0) {
    return("traced call printed nothing")
  }

  # Arrays that are only read come back as they went in.
  args <- fz_args(case, g1, 0L)
  read_only <- setdiff(names(args), fz_outputs)
  for (nme in read_only) {
    x <- a$out[[nme]]; y <- args[[nme]]
    same <- if (is.integer(y)) identical(x, y)
            else identical(fz_bytes(x), fz_bytes(y))
    if (!same) {
      return(paste("input", nme, "was written"))
    }
  }
  if (!identical(fz_bytes(a$out$spare), fz_bytes(g1$spare)))
    return("spare was touched")
  nm <- max(d$nm, 0); ne <- max(d$ne, 0)
  start <- list(pr = nm, auc = ne * nm, Puc = ne * ne * nm)
  for (nme in names(start)) {
    if (!identical(fz_bytes(a$out[[nme]][seq_len(start[[nme]])]),
                   fz_bytes(args[[nme]][seq_len(start[[nme]])])))
      return(paste("the start slice of", nme, "was written"))
  }
  if (traced_bound) return("")

  # Outputs: the same bits with the trace on and off and other garbage in;
  # v and jd at missing time points keep their garbage.
  miss <- fz_missing(args$y, d$ny, d$nt)
  for (nme in setdiff(fz_outputs, "spare")) {
    x <- a$out[[nme]]; y <- b$out[[nme]]
    if (nme %in% c("v", "jd") && any(miss)) {
      per_t <- length(x) / d$nt
      keep <- rep(miss, each = per_t)
      if (!identical(fz_bytes(x[keep]), fz_bytes(g1[[nme]][keep])) ||
          !identical(fz_bytes(y[keep]), fz_bytes(g2[[nme]][keep])))
        return(paste(nme, "was written at a missing time point"))
      x <- x[!keep]; y <- y[!keep]
    }
    if (!identical(fz_bytes(x), fz_bytes(y))) {
      k <- which(!vapply(seq_along(x), function(q)
        identical(fz_bytes(x[q]), fz_bytes(y[q])), logical(1)))[1]
      return(sprintf("%s[%d] differs: %.17g untraced, %.17g traced", nme, k,
                     x[k], y[k]))
    }
  }
  if (d$nt == 0 && !identical(a$out$loglik, 0))
    return("loglik is not 0 without time points")
  ""
}

test_that("random inputs: no crash, no stray write, the trace changes no bit", {
  problems <- character(0)
  styles <- character(fuzz_n)
  for (k in seq_len(fuzz_n)) {
    set.seed(fuzz_seed + k)
    case <- fz_case(big = k %% 10 == 0)
    trace <- fz_trace_value(case$dims$nt, case$big)
    g1 <- fz_garbage(case$dims)
    g2 <- fz_garbage(case$dims)
    a <- fz_run(fz_args(case, g1, 0L))
    b <- fz_run(fz_args(case, g2, trace))
    # Under `make sanitize`, large shapes once more without R's guard bytes:
    # each array is then a heap block of its own, and AddressSanitizer sees
    # any access past its end (without it such a write could only corrupt
    # the heap, so this is left to the guard bytes).
    if (case$big && sanitized) {
      c0 <- fz_run(fz_args(case, g1, 0L), bounds = FALSE)
      if (!identical(lapply(c0$out, fz_bytes), lapply(a$out, fz_bytes))) {
        problems <- c(problems, sprintf(
          "seed %d (%s): results differ without bounds checking",
          fuzz_seed + k, fz_describe(case)))
      }
    }
    styles[k] <- case$style
    p <- fuzz_check(case, trace, a, b, g1, g2)
    if (nzchar(p)) {
      problems <- c(problems, sprintf("seed %d (%s): %s", fuzz_seed + k,
                                      fz_describe(case, trace), p))
    }
  }
  expect(length(problems) == 0,
         sprintf("%d of %d cases failed:\n%s", length(problems), fuzz_n,
                 paste(utils::head(problems, 10), collapse = "\n")))
  if (fuzz_n >= 100)
    expect_setequal(unique(styles), c("sane", "wild", "mixed", "degenerate"))
})

test_that("invalid dimensions are clean R errors, whatever the rest", {
  rules <- list(nt = 0L, nm = 0L, ne = 0L, ny = 1L, nx = 0L)
  problems <- character(0)
  for (k in seq_len(max(20, fuzz_n %/% 10))) {
    set.seed(fuzz_seed - k)
    case <- fz_case()
    d <- case$dims
    for (nme in sample(names(rules), sample(1:2, 1)))
      d[[nme]] <- rules[[nme]] - sample(c(1L, 2L, 1000L, .Machine$integer.max), 1)
    first <- names(rules)[vapply(names(rules), function(n) d[[n]] < rules[[n]],
                                 logical(1))][1]
    want <- sprintf("kfilter_timeloop: %s must be at least %d, got %d", first,
                    rules[[first]], d[[first]])
    trace <- fz_trace_value(max(d$nt, 0))
    r <- fz_run(fz_args(case, fz_garbage(d), trace, dims = d))
    if (r$error != want || r$printed > 0) {
      problems <- c(problems, sprintf(
        "seed %d (%s): got %s", fuzz_seed - k,
        fz_describe(list(dims = d, style = case$style), trace),
        encodeString(r$error, quote = "\"")))
    }
  }
  expect(length(problems) == 0,
         paste(utils::head(problems, 10), collapse = "\n"))
})

test_that("random inputs through ms_model() and ms_filter(): clean errors, the trace changes no bit", {
  problems <- character(0)
  filtered <- 0
  op <- options(CBoundsCheck = TRUE)
  on.exit(options(op))
  # serialize() keeps every bit of every double, NaN payloads included.
  bits <- function(f) {
    f$call <- NULL
    serialize(unclass(f), NULL)
  }
  for (k in seq_len(max(50, fuzz_n %/% 3))) {
    seed <- fuzz_seed + 1000000L + k
    set.seed(seed)
    case <- fz_case()
    trace <- fz_trace_value(case$dims$nt)
    if (is.na(trace)) trace <- -1L
    path <- tempfile("fz_trace")
    res <- tryCatch({
      ia <- fz_interface_args(case)
      mod <- do.call(ms_model, ia$model)
      # degenerate models warn about underflow and NaN; that is expected
      a <- suppressWarnings(ms_filter(mod, ia$y, x = ia$x, init = ia$init))
      utils::capture.output(
        b <- suppressWarnings(
          ms_filter(mod, ia$y, x = ia$x, init = ia$init, trace = trace)),
        file = path)
      filtered <- filtered + 1
      if (file.size(path) == 0) "the traced call printed nothing"
      else if (!identical(bits(a), bits(b))) "results differ with the trace on"
      else ""
    }, error = function(e) {
      if (inherits(e, "dravon_argument_error")) ""
      else paste("not an argument error:", conditionMessage(e))
    })
    unlink(path)
    if (nzchar(res))
      problems <- c(problems, sprintf("seed %d (%s): %s", seed,
                                      fz_describe(case, trace), res))
  }
  expect(length(problems) == 0,
         paste(utils::head(problems, 10), collapse = "\n"))
  expect_gt(filtered, 0)
})
