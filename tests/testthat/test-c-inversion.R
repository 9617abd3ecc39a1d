A3 <- matrix(c(4, 2, 0.6,
               2, 5, 1,
               0.6, 1, 3), 3, 3, byrow = TRUE)
# third pivot fails: 0.6^2/4 + 0.7^2/4 = 17/80 >= 0.05
A4 <- matrix(c(4, 2, 0.6, 0.1,
               2, 5, 1, 0.2,
               0.6, 1, 0.05, 0.3,
               0.1, 0.2, 0.3, 2), 4, 4, byrow = TRUE)
ones <- matrix(1, 2, 2)
indef <- matrix(c(-1, 0.5, 0.5, 2), 2, 2)

test_that("cholesk factors in place and leaves rp and det alone where it stops", {
  # A, n, the caller's rp and det (their pre-values show what was written)
  cases <- list(
    spd3 = list(A3, 3, rep(-7, 3), -3),
    fails_row2 = list(A4, 4, rep(-7, 4), -3),
    ones = list(ones, 2, c(-7, -7), -3),
    zero_lead = list(matrix(c(0, 1, 1, 2), 2), 2, c(-7, -7), -3),
    negzero_lead = list(matrix(c(-0, 1, 1, 2), 2), 2, c(-7, -7), -3),
    neg_lead = list(indef, 2, c(-7, -7), -3),
    nine = list(matrix(9), 1, -7, -3),
    n_zero = list(A3, 0, rep(-7, 3), -3),
    n_negative = list(A3, -2, rep(-7, 3), -3),
    leading_block = list(A4, 2, rep(-7, 4), -3),
    nan_pivot = list(matrix(c(NaN, 1, 1, 2), 2), 2, c(-7, -7), -3))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    got <- rp_cholesk(cs[[1]], cs[[2]], cs[[3]], cs[[4]])
    expect_bits(got, ref_cholesk(cs[[1]], cs[[2]], cs[[3]], cs[[4]]))
  }

  r <- rp_cholesk(A3, 3, double(3), -3)
  expect_equal(r$a[upper.tri(r$a)], c(1, 0.3, 0.35))
  expect_bits(diag(r$a), c(4, 5, 3))
  expect_bits(r$a[lower.tri(r$a)], A3[lower.tri(A3)])
  expect_equal(r$rp, c(0.5, 0.5, 1 / sqrt(223 / 80)))
  expect_equal(r$det, 44.6)

  # only the first row and the part below the diagonal are read as input
  B <- A3
  B[2, 1] <- 100; B[3, 1] <- -50; B[2, 3] <- 1e6
  rb <- rp_cholesk(B, 3, double(3), -3)
  expect_bits(rb$rp, r$rp)
  expect_bits(rb$det, r$det)
  expect_bits(rb$a[upper.tri(rb$a)], r$a[upper.tri(r$a)])

  # [[1, 1], [1, 1]] stops at row 1
  r <- rp_cholesk(ones, 2, c(-7, -7), -3)
  expect_bits(r$rp, c(1, -7))
  expect_bits(r$a, ones)
  expect_bits(r$det, -3)

  # a first pivot of 0, -0.0 or below writes nothing at all
  for (lead in c(0, -0, -1)) {
    M <- matrix(c(lead, 1, 1, 2), 2)
    expect_bits(rp_cholesk(M, 2, c(-7, -7), -3),
                list(a = M, rp = c(-7, -7), det = -3))
  }

  # failure at row 2 of a 4 x 4 matrix
  r <- rp_cholesk(A4, 4, rep(-7, 4), -3)
  expect_bits(r$rp[3:4], c(-7, -7))
  expect_bits(r$a[3:4, ], A4[3:4, ])
  expect_bits(r$det, -3)
  expect_false(identical(r$a[1:2, ], A4[1:2, ]))

  r <- rp_cholesk(matrix(9), 1, 0, -3)
  expect_bits(r, list(a = matrix(9), rp = 1 / 3, det = (1 * 3) * 3))
  expect_identical(r$det, 9)

  # a dimension below 1 touches nothing and reports 1
  for (n in c(0, -2))
    expect_bits(rp_cholesk(A3, n, rep(-7, 3), -3),
                list(a = A3, rp = rep(-7, 3), det = 1))

  # a NaN pivot does not stop the factorisation
  r <- rp_cholesk(matrix(c(NaN, 1, 1, 2), 2), 2, c(-7, -7), -3)
  expect_true(is.nan(r$det))
  expect_true(all(is.nan(r$rp)))
})

test_that("cholinv, _inv and a_inv give the worked inverses", {
  expected <- list(
    spd3 = list(A3, 44.6, matrix(c(14, -5.4, -1,
                                   -5.4, 11.64, -2.8,
                                   -1, -2.8, 16), 3, 3) / 44.6),
    fails_row2 = list(A4, 0, rbind(c(5 / 16, -1 / 8, 0, 0),
                                   c(-1 / 8, 1 / 4, 0, 0), 0, 0)),
    neg_lead = list(indef, 0, matrix(0, 2, 2)),
    ones = list(ones, 0, matrix(c(1, 0, 0, 0), 2)),
    nine = list(matrix(9), 9, matrix((1 / 3) * (1 / 3))),
    minus_nine = list(matrix(-9), 0, matrix(0)))
  for (nm in names(expected)) {
    e <- expected[[nm]]
    M <- e[[1]]
    n <- nrow(M)
    ref <- ref_inv_chol(M, n)
    got <- rp_inv_chol(M)
    expect_bits(got, ref)
    expect_equal(got$det, e[[2]], tolerance = 1e-14)
    expect_equal(got$a, e[[3]], tolerance = 1e-14)
    expect_bits(got$a, t(got$a))
    if (e[[2]] == 0) expect_bits(got$det, 0)
    # the exact cases: every element not in the leading block is +0.0
    if (nm %in% c("fails_row2", "neg_lead", "ones", "nine", "minus_nine"))
      expect_bits(got$a, e[[3]])
    # a_inv: the same in column-major order, det through its 4th argument
    expect_bits(c_a_inv(M), list(a = got$a, det = got$det))
    # cholinv with a zero-filled rp: same matrix, rp ends as the diagonal
    ci <- rp_cholinv(M, n, double(n), 5)
    expect_bits(ci, list(a = got$a, rp = diag(got$a), det = got$det))
  }

  # the factor of the worked 3 x 3 matrix, as cholinv leaves it
  expect_bits(rp_cholinv(A3, 3, double(3), 5),
              ref_cholinv(A3, 3, double(3)))

  # cholinv works the caller's leftover rp values into a failed inverse
  rp0 <- c(-7, 3, 0.25, 2)
  got <- rp_cholinv(A4, 4, rp0, 5)
  expect_bits(got, ref_cholinv(A4, 4, rp0))
  expect_false(identical(got$a, rp_inv_chol(A4)$a))
  expect_bits(got$det, 0)

  # a dimension of 0 touches no element and gives det 1
  expect_bits(rp_cholinv(A3, 0, rep(-7, 3), 5),
              list(a = A3, rp = rep(-7, 3), det = 1))
  expect_bits(rp_inv_chol(A3, 0), list(a = A3, rp = NULL, det = 1))
  expect_bits(dotC(dravon:::C_a_inv, 0L, double(0), double(1), -99)[[4]], 1)
})

test_that("the Cholesky inverse of random SPD matrices is exact to the reference", {
  set.seed(41)
  for (n in 1:12) {
    S <- random_spd(n)
    got <- rp_inv_chol(S)
    expect_bits(got, ref_inv_chol(S, n))
    expect_bits(got$a, t(got$a))
    expect_equal(got$a %*% S, diag(n), tolerance = 1e-10)
    expect_equal(got$det, det(S), tolerance = 1e-10)
    expect_bits(c_a_inv(S), list(a = got$a, det = got$det))
  }
})

test_that("inv is Gauss-Jordan without pivoting with a strict tolerance", {
  # A, tol, and the expected determinant where it is exact
  cases <- list(
    worked = list(matrix(c(1, 2, 3, 4, 5, 6, 7, 8, 10), 3, byrow = TRUE), 0),
    zero_lead = list(matrix(c(0, 1, 1, 0), 2), 0),
    default_tol = list(matrix(1.49e-08), 0),
    above_default = list(matrix(1.4901e-08), 0),
    below_default = list(matrix(1.49e-08 * (1 - 2^-52)), 0),
    negzero_tol = list(matrix(2), -0),
    negzero_tol_fails = list(matrix(1e-9), -0),
    tol_1e8 = list(matrix(1e-9), 1e-8),
    tol_1e12 = list(matrix(1e-9), 1e-12),
    equal_tol = list(matrix(1e-8), 1e-8),
    negative_tol = list(matrix(c(0, 1, 1, 0), 2), -1),
    nan_tol = list(matrix(c(0, 1, 1, 0), 2), NaN),
    nan_pivot = list(matrix(c(NaN, 1, 1, 2), 2), 0),
    second_fails = list(matrix(c(2, 4, 1, 1, 2, 3, 5, 1, 1), 3, byrow = TRUE), 0),
    general4 = list(matrix(c(4, 1, -2, 0.5, 3, 6, 1, -1, 0.2, -3, 5, 2,
                             1, 0.7, -0.4, 3), 4), 0))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_bits(rp_inv(cs[[1]], nrow(cs[[1]]), cs[[2]]),
                ref_inv(cs[[1]], nrow(cs[[1]]), cs[[2]]))
  }

  r <- rp_inv(cases$worked[[1]])
  expect_equal(r$det, -3, tolerance = 1e-14)
  expect_equal(r$a, rbind(c(-2, -4, 3) / 3, c(-2, 11, -6) / 3, c(1, -2, 1)),
               tolerance = 1e-14)
  r <- rp_inv(cases$general4[[1]])
  expect_equal(r$a %*% cases$general4[[1]], diag(4), tolerance = 1e-12)

  # only the failing pivot's element has changed
  expect_bits(rp_inv(matrix(c(0, 1, 1, 0), 2)),
              list(a = matrix(1, 2, 2) - diag(c(0, 1)), rp = NULL, det = 0))
  # part-way: step 0 applied in full, the zero second pivot replaced by 1
  M <- cases$second_fails[[1]]
  r <- rp_inv(M)
  expect_bits(r$det, 0)
  step0 <- rbind(c(1 / 2, 4 / 2, 1 / 2),
                 c(0 - 1 / 2 * 1, 1, 3 - 1 / 2 * 1),
                 c(0 - 1 / 2 * 5, 1 - 2 * 5, 1 - 1 / 2 * 5))
  expect_bits(r$a, step0)

  expect_bits(rp_inv(matrix(1.49e-08)),
              list(a = matrix(1 / 1.49e-08), rp = NULL, det = 1.49e-08))
  # the default is the decimal 1.49e-08, not sqrt(.Machine$double.eps)
  expect_bits(rp_inv(matrix(1.4901e-08))$det, 1.4901e-08)
  expect_bits(rp_inv(matrix(1.49e-08 * (1 - 2^-52)))$det, 0)
  expect_bits(rp_inv(matrix(2), tol = -0),
              list(a = matrix(0.5), rp = NULL, det = 2))
  expect_bits(rp_inv(matrix(1e-9), tol = -0)$det, 0)
  expect_bits(rp_inv(matrix(1e-9), tol = 1e-8)$det, 0)
  expect_bits(rp_inv(matrix(1e-9), tol = 1e-12)$det, 1e-9)
  expect_bits(rp_inv(matrix(1e-8), tol = 1e-8)$det, 1e-8)
  # a negative or NaN tolerance never stops it
  expect_false(is.finite(rp_inv(matrix(c(0, 1, 1, 0), 2), tol = -1)$det))
})

test_that("inv refuses a dimension below 1", {
  for (n in c(0L, -1L)) {
    msg <- tryCatch(rp_inv(diag(2), n), error = conditionMessage)
    expect_identical(msg, "Invalid input in inv.")
  }
})

test_that("Err raises the bounds message and bla prints its probe line", {
  msg <- function(...) tryCatch(.Call(dravon:::C_dravon_call_Err, ...),
                                error = conditionMessage)
  expect_identical(msg("W", 1L, 5L), "\nout of bound: W, index 1 = 5")
  expect_identical(msg("Puc", 3L, -2L), "\nout of bound: Puc, index 3 = -2")

  value <- NULL
  out <- capture.output(value <- .Call(dravon:::C_dravon_call_bla))
  expect_identical(out, "binnen")
  expect_identical(value, 1234L)
  out <- capture.output(invisible(
    c(.Call(dravon:::C_dravon_call_bla), .Call(dravon:::C_dravon_call_bla))))
  expect_identical(out, c("binnen", "binnen"))
  expect_identical(capture.output(r <- .C(dravon:::C_bla)), "binnen")
  expect_identical(r, list())
})

test_that("repeated inversions and failed calls do not grow the process", {
  skip_on_cran()
  skip_if(is.na(vm_rss_kb()), "no /proc/self/status")
  # the sanitizer's allocator grows its own pools in steps unrelated to
  # leaks; the plain run of the suite measures this
  skip_if(nzchar(Sys.getenv("DRAVON_SANITIZE")), "resident size under the sanitizer")
  # A fresh R process, so that free heap left by earlier tests cannot absorb
  # a leak. It reports its resident size after each block of 2000 calls. R's
  # own heap grows in occasional jumps; a leak grows it in every block, so the
  # median step tells the two apart. The smallest scratch block here, a
  # pointer array or pivot vector of 32 doubles, would add 500 kB per block.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "suppressPackageStartupMessages(library(dravon))",
    sprintf("sys.source(%s, envir = globalenv())",
            deparse(normalizePath(test_path("helper-kernels.R")))),
    "set.seed(42)",
    "S32 <- random_spd(32); S64 <- random_spd(64)",
    "calls <- list(",
    "  inv_error = function() tryCatch(rp_inv(diag(2), 0L), error = function(e) 0),",
    "  a_inv = function() c_a_inv(S32),",
    "  inv_chol = function() rp_inv_chol(S64))",
    "for (nm in names(calls)) {",
    "  rss <- numeric(6)",
    "  for (b in seq_along(rss)) {",
    "    for (i in 1:2000) calls[[nm]]()",
    "    invisible(gc())",
    "    rss[b] <- vm_rss_kb()",
    "  }",
    "  cat(nm, median(diff(rss)), '\\n')",
    "}"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
                 stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  steps <- utils::read.table(text = out, col.names = c("routine", "kB"))
  expect_setequal(steps$routine, c("inv_error", "a_inv", "inv_chol"))
  for (k in seq_len(nrow(steps)))
    expect_lt(steps$kB[k], 256,
              label = sprintf("median RSS step over 2000 %s calls (kB)",
                              steps$routine[k]))
})
