# Console trace of kfilter_timeloop: exact text against golden files built
# from the trace's item formats (helper-trace.R, golden/make_golden.R), the
# trace gate, and the trace's independence from every result.

test_that("the trace text matches the golden files line by line", {
  cases <- trace_cases()
  for (name in names(cases)) {
    case <- cases[[name]]
    file <- test_path("golden", paste0(name, ".txt"))
    # the golden file is what the helper builds for this case
    expect_identical(readChar(file, file.size(file), useBytes = TRUE),
                     trace_expected(case$model, case$trace), label = name)
    got <- trace_run(case$model, case$trace)$text
    expect_identical(got, readLines(file), label = name)
  }
})

# Two regimes, full matrices, NA at t = 1 (traced for trace >= 2) and at t = 3.
trace_random_model <- function(nt = 5) {
  set.seed(20240611)
  nm <- 2; ne <- 2; ny <- 2; nx <- 2
  spd <- function(n, k) {
    out <- numeric(0)
    for (m in seq_len(k)) {
      A <- matrix(round(runif(n * n, -1, 1), 2), n)
      out <- c(out, as.double(A %*% t(A) + diag(n)))
    }
    out
  }
  pm <- matrix(runif(nm * nm, 0.1, 1), nm)
  pm <- sweep(pm, 2, colSums(pm), "/")
  y <- round(rnorm(ny * nt), 2)
  y[2 + ny * 1] <- NA
  y[1 + ny * 3] <- NA
  trace_model(
    nt = nt, nm = nm, ne = ne, ny = ny, nx = nx,
    c = round(rnorm(ne * nm), 2), H = round(runif(ne * ne * nm, -0.6, 0.6), 2),
    B = round(rnorm(ny * nx * nm), 2), K = spd(ne, nm),
    G = round(runif(ne * ne * nm, -1, 1), 2), R = spd(ny, nm),
    W = round(rnorm(ny * ne * nm), 2), p = as.double(pm), y = y,
    x = round(rnorm(nx * nt), 2), pr0 = c(0.3, 0.7),
    auc0 = round(rnorm(ne * nm), 2), Puc0 = spd(ne, nm), fill = 7)
}

test_that("the trace gate: 0 is silent, n traces time points 0 .. n-1", {
  m <- trace_random_model(nt = 5)
  expect_identical(trace_run(m, 0)$text, character(0))

  two <- trace_run(m, 2)$text
  expect_identical(grep("^t = ", two, value = TRUE), c("t = 0", "t = 1"))
  expect_identical(two, trace_lines(trace_expected(m, 2)))
  # a trace value beyond nt traces every time point
  all <- trace_run(m, 10)$text
  expect_identical(grep("^t = ", all, value = TRUE), paste("t =", 0:4))
  expect_identical(all, trace_lines(trace_expected(m, 10)))
})

test_that("tracing changes no output array", {
  m <- trace_random_model(nt = 5)
  off <- trace_run(m, 0)$out
  for (tr in c(-1L, 2L, 10L)) {
    on <- trace_run(m, tr)$out
    on[[30]] <- off[[30]]
    expect_identical(on, off, label = paste("trace =", tr))
  }
})

# ne = 0: the collapse trace reads the first component of auc[, j, t+1].
trace_ne0_model <- function(ny) {
  R <- diag(ny) + 0.1
  trace_model(nt = 1, nm = 1, ne = 0, ny = ny, nx = 1,
              c = double(0), H = double(0), B = rep(0.5, ny), K = double(0),
              G = double(0), R = R, W = double(0), p = 1,
              y = seq_len(ny) / 4, x = 1, pr0 = 1, auc0 = double(0),
              Puc0 = double(0))
}

test_that("a traced time point with ne = 0 ends with the bound message for auc", {
  err <- tryCatch(trace_run(trace_ne0_model(2), 1), error = function(e) e)
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), "\nout of bound: auc, index 1 = 0")
})

# The loop runs in a fresh R process, where the resident size depends on
# nothing but these calls. R's own heap settles within the first 2000 calls
# (its collector's trigger grows with them); after that the size stays flat
# unless every failing call leaves scratch behind.
test_that("repeated bound errors in a traced call do not grow memory", {
  skip_if_not(file.exists("/proc/self/status"))
  model <- tempfile(fileext = ".rds")
  result <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(model, result, script)))
  saveRDS(trace_ne0_model(16), model)
  writeLines(c(
    sprintf("m <- readRDS(%s)", deparse(model)),
    sprintf("source(%s)", deparse(normalizePath(test_path("helper-kfilter.R")))),
    "rss_kb <- function() {",
    "  gc()",
    "  line <- grep('^VmRSS:', readLines('/proc/self/status'), value = TRUE)",
    "  as.numeric(gsub('[^0-9]', '', line))",
    "}",
    "call_once <- function()",
    "  tryCatch(kfilter_dotC(kfilter_args(m, trace = 1L)),",
    "           error = function(e) conditionMessage(e))",
    "sink(nullfile())",
    "for (k in 1:2000) call_once()",
    "before <- rss_kb()",
    "for (k in 1:3000) msg <- call_once()",
    "growth <- rss_kb() - before",
    "sink()",
    sprintf("saveRDS(list(msg = msg, growth = growth), %s)", deparse(result))),
    script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  res <- readRDS(result)
  expect_identical(res$msg, "\nout of bound: auc, index 1 = 0")
  # scratch left behind by each failing call (some 2 kB at ny = 16) adds
  # about 6 MB
  expect_lt(res$growth, 3000)
})
