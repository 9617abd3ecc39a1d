# Compiled callers: another package's C code through dravonAPI.h and
# R_GetCCallable, and a plain dyn.load() of the library.

test_that("dravonAPI.h reaches the routines through R_GetCCallable", {
  skip_on_cran()
  skip_if(Sys.which("gcc") == "" && Sys.which("cc") == "", "no C compiler")
  include <- system.file("include", package = "dravon")
  skip_if(!file.exists(file.path(include, "dravonAPI.h")), "headers not installed")
  dir <- tempfile("api")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines(c(
    "#include <R.h>",
    "#include <Rinternals.h>",
    "#include <dravonAPI.h>",
    "/* det and inverse of a 2 x 2 matrix through _inv, and bla's value */",
    "SEXP api_inv(SEXP A) {",
    "  double r0[2] = {REAL(A)[0], REAL(A)[2]}, r1[2] = {REAL(A)[1], REAL(A)[3]};",
    "  double *a[2] = {r0, r1};",
    "  int n = 2;",
    "  double det = _inv(&n, a);",
    "  SEXP out = PROTECT(allocVector(REALSXP, 6));",
    "  REAL(out)[0] = det; REAL(out)[1] = a[0][0]; REAL(out)[2] = a[1][0];",
    "  REAL(out)[3] = a[0][1]; REAL(out)[4] = a[1][1]; REAL(out)[5] = bla();",
    "  UNPROTECT(1);",
    "  return out;",
    "}"), file.path(dir, "api.c"))
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "api.c"),
                 stdout = TRUE, stderr = TRUE,
                 env = paste0("PKG_CPPFLAGS=-I", shQuote(include)))
  so <- file.path(dir, paste0("api", .Platform$dynlib.ext))
  expect_true(file.exists(so), label = paste(out, collapse = "\n"))
  dll <- dyn.load(so)
  on.exit(dyn.unload(so), add = TRUE)
  A <- matrix(c(4, 2, 2, 5), 2)
  printed <- capture.output(res <- .Call("api_inv", A, PACKAGE = "api"))
  expect_identical(printed, "binnen")
  expect_equal(res[1], 16)
  expect_equal(matrix(res[2:5], 2), solve(A), tolerance = 1e-14)
  expect_identical(res[6], 1234)
})

test_that("dyn.load of the library alone serves .C(\"kfilter_timeloop\")", {
  skip_on_cran()
  so <- system.file("libs", paste0("dravon", .Platform$dynlib.ext), package = "dravon")
  skip_if(so == "", "no shared library")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf("dyn.load(%s)", deparse(so)),
    "r <- .C('kfilter_timeloop', 1L, 1L, 1L, 1L, 1L, 1, 0.5, 0, 1, 1, 1, 2,",
    "        v = 0, F = 0, pr = c(1, 0), tpr = 0, utpr = 0, jd = 0, 0,",
    "        auc = c(2, 0), au = 0, ap = 0, 1, Puc = c(1, 0), Pu = 0, Pp = 0, 3, 0,",
    "        loglik = 0, 0L)",
    "cat(r$ap, r$Pp, r$v, r$F, '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                 stdout = TRUE, stderr = TRUE)
  expect_identical(trimws(tail(out, 1)), "2 1.25 -1 6")
})
