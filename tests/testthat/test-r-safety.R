# Nothing the user can edit reaches compiled code unchecked: model objects,
# the arrays handed to the .Call entries, the sizes of the outputs.

safety_model <- function()
  ms_model(p = matrix(c(0.9, 0.1, 0.3, 0.7), 2), B = list(0, 1),
           R = list(0.5, 1))

edited_models <- function() {
  m <- safety_model()
  edit <- function(f) { e <- m; f(e) }
  list(
    R_scalar = edit(function(e) { e$R <- 0.5; e }),
    K_empty = edit(function(e) { e$K <- numeric(0); e }),
    ne_40 = edit(function(e) { e$dims[["ne"]] <- 40L; e }),
    ny_0 = edit(function(e) { e$dims[["ny"]] <- 0L; e }),
    dims_gone = edit(function(e) { e$dims <- NULL; e }),
    p_short = edit(function(e) { e$p <- 0.5; e }),
    B_text = edit(function(e) { e$B <- c("a", "b"); e }),
    H_nan = edit(function(e) { e$H[1] <- NaN; e }),
    regimes_short = edit(function(e) { e$regimes <- "one"; e }))
}

test_that("edited model objects are refused before the filter reads them", {
  y <- c(0.1, 0.9, 1.2, -0.3); x <- rep(1, 4)
  good <- ms_filter(safety_model(), y, x)
  for (nme in names(edited_models())) {
    m <- edited_models()[[nme]]
    expect_error(ms_filter(m, y, x), "`model`", class = "dravon_argument_error",
                 info = nme)
    # the likelihood of an optimiser's inner loop is left to its compiled
    # entry's length checks
    if (nme %in% c("R_scalar", "K_empty", "ne_40")) {
      expect_error(ms_loglik(m, y, x), "dravon_loglik: ", info = nme)
    }
    # a filter result whose model was edited afterwards
    f <- good
    f$model <- m
    expect_error(predict(f, 1, newx = 1), "`model`",
                 class = "dravon_argument_error", info = nme)
    expect_error(ms_smooth(f), "`model`", class = "dravon_argument_error",
                 info = nme)
  }
})

test_that("the .Call entries check every array against the dimensions", {
  m <- safety_model()
  dims <- as.integer(c(4, 2, 1, 1, 1))
  model <- dravon:::model_arrays(m)
  init <- list(pr = c(0.5, 0.5), auc = c(0, 0), Puc = c(1, 1))
  y <- c(0.1, 0.9, 1.2, -0.3); x <- rep(1, 4)
  full <- list(dims = dims, model = model, init = init, y = y, x = x)
  run <- function(entry, ...) {
    a <- full
    a[names(list(...))] <- list(...)
    if (entry == "filter") {
      .Call(dravon:::C_dravon_filter, a$dims, a$model, a$init, a$y, a$x,
            list(scaled = TRUE, trace = 0L))
    } else {
      .Call(dravon:::C_dravon_loglik, a$dims, a$model, a$init, a$y, a$x,
            list(scaled = TRUE, filtered = FALSE, exact = TRUE))
    }
  }
  short <- function(what) {
    l <- if (what %in% names(model)) model else init
    l[[what]] <- l[[what]][-1L]
    l
  }
  cases <- list(
    list(model = short("R"), msg = "R must have 2 elements, got 1"),
    list(model = short("K"), msg = "K must have 2 elements, got 1"),
    list(model = short("p"), msg = "p must have 4 elements (nm x nm) or 16 (nm x nm x nt), got 3"),
    list(model = {mm <- model; mm$c <- 1:2; mm}, msg = "c must be a double vector"),
    list(model = model[-1L], msg = "element 'c' is missing"),
    list(init = short("Puc"), msg = "init$Puc must have 2 elements, got 1"),
    list(y = y[-1L], msg = "y must have 4 elements, got 3"),
    list(x = double(0), msg = "x must have 4 elements, got 0"),
    list(dims = as.integer(c(4, 2, 40, 1, 1)), msg = "c must have 80 elements, got 2"),
    list(dims = as.integer(c(4, 2, 1, 1)), msg = "dims must be an integer vector"))
  for (entry in c("filter", "loglik")) for (case in cases) {
    args <- c(list(entry = entry), case[setdiff(names(case), "msg")])
    expect_error(do.call(run, args), paste0("dravon_", entry, ": ", case$msg),
                 fixed = TRUE)
  }
  expect_error(.Call(dravon:::C_dravon_filter, dims, model, init, y, x,
                     list(scaled = TRUE, trace = NA_integer_)),
               "trace must be one integer")
  expect_true(is.finite(run("filter")$loglik))
})

test_that("the row-pointer test entries compare n with the matrix", {
  cases <- list(
    quote(.Call(dravon:::C_dravon_rp_inv, diag(2), 50L, 0)),
    quote(.Call(dravon:::C_dravon_rp_inv_chol, diag(2), 3L)),
    quote(.Call(dravon:::C_dravon_rp_cholinv, diag(30), 31L, double(31), 0)),
    quote(.Call(dravon:::C_dravon_rp_cholesk, diag(3), 4L, double(4), 0)))
  for (call in cases) {
    expect_error(eval(call), "n must be at most the dimension of A")
  }
  expect_error(.Call(dravon:::C_dravon_rp_cholinv, diag(30), 30L, double(0), 0),
               "rp must be a double vector of at least n = 30 elements")
  expect_error(.Call(dravon:::C_dravon_rp_cholesk, diag(3), 3L, double(2), 0),
               "rp must be a double vector of at least n = 3 elements")
  # a smaller n works on the leading rows, as before
  expect_identical(.Call(dravon:::C_dravon_rp_inv, diag(c(2, 4)), 1L, 0)$det, 2)
})

test_that("outputs too large for the full filter are refused with their size", {
  big <- ms_model(p = matrix(0.01, 100, 100), R = 1)
  err <- tryCatch(ms_filter(big, rnorm(250000)), error = identity)
  expect_s3_class(err, "dravon_argument_error")
  expect_match(conditionMessage(err), "would need 181 GB (722 kB per time point)",
               fixed = TRUE)
  expect_match(conditionMessage(err), "ms_loglik()", fixed = TRUE)
  # the limit is an option; below it the filter runs
  m <- safety_model()
  op <- options(dravon.filter_max_bytes = 1000)
  on.exit(options(op))
  expect_error(ms_filter(m, rnorm(10), rep(1, 10)),
               "would need 3.41 kB (341 bytes per time point)", fixed = TRUE,
               class = "dravon_argument_error")
  expect_error(predict(suppressWarnings(ms_filter(m, 1, 1, scaled = TRUE)),
                       20, newx = rep(1, 20)),
               "more than options(dravon.filter_max_bytes) = 1 kB", fixed = TRUE)
  options(op)
  expect_true(is.finite(ms_filter(m, rnorm(10), rep(1, 10))$loglik))
  # sizes in double: no integer overflow on the way
  expect_equal(dravon:::filter_sizes(c(nm = 1000L, ne = 1000L, ny = 1L, nx = 0L), 1e4)[["Pp"]],
               1e16)
})

test_that("a long time point can be interrupted between its regime pairs", {
  skip_on_os("windows")
  skip_if_not(nzchar(Sys.which("sh")))
  # one time point: G K G' of both regimes, then four pairs whose dense
  # H Puc H' (2 ne^4 flops each) is nearly all the work. An interrupt sent at
  # 0.35 of the call is seen at the next check: between two pairs, well
  # before the end. Without checks between the pairs R would see it only
  # once the call had returned.
  ne <- 200
  dense <- function(a) matrix(a / ne, ne, ne) + diag(0.2, ne)
  m <- ms_model(p = matrix(0.5, 2, 2), H = list(dense(0.5), dense(0.4)),
                K = diag(ne), W = matrix(1 / ne, 1, ne), R = 1)
  whole <- min(replicate(2, system.time(ms_loglik(m, 1))[["elapsed"]]))
  t0 <- proc.time()[["elapsed"]]
  system2("sh", c("-c", shQuote(sprintf("sleep %.3f; kill -INT %d",
                                        0.35 * whole, Sys.getpid()))),
          wait = FALSE)
  out <- tryCatch(ms_loglik(m, 1), interrupt = function(e) "interrupted")
  taken <- proc.time()[["elapsed"]] - t0
  expect_identical(out, "interrupted")
  expect_lt(taken, 0.85 * whole)
})

test_that("a row-pointer matrix that cannot be taken whole gives back its rows", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status") && nzchar(Sys.which("sh")))
  # the address-space limit below is no place for the sanitizer's shadow
  skip_if(nzchar(Sys.getenv("DRAVON_SANITIZE")))
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  run <- function(limit_kb, code) {
    cmd <- sprintf("%sR_LIBS=%s %s -e %s",
                   if (is.null(limit_kb)) "" else sprintf("ulimit -v %.0f; ", limit_kb),
                   shQuote(libs), shQuote(rscript), shQuote(code))
    system2("sh", c("-c", shQuote(cmd)), stdout = TRUE, stderr = FALSE)
  }
  base <- as.numeric(run(NULL, paste(
    "library(dravon);",
    "cat(gsub('[^0-9]', '', grep('^VmSize:', readLines('/proc/self/status'), value = TRUE)))")))
  # about 1 GB of room: the 20000 rows of 160 kB (3.2 GB) fail part-way;
  # 10000 rows of 80 kB (0.8 GB) fit only if the rows taken were given back
  out <- run(base + 1e6, paste(
    "library(dravon);",
    "f <- function(n) tryCatch(is.null(.Call(dravon:::C_dravon_row_matrix, n)), error = function(e) FALSE);",
    "cat(f(20000L), f(10000L))"))
  expect_identical(out, "FALSE TRUE")
})
