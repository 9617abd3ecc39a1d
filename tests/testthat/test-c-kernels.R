kernel <- function(name) get(paste0("C_", name), envir = asNamespace("dravon"))

# Output filler that no kernel result reproduces, to see what was written.
untouched <- function(len) -(seq_len(len)) - 0.25

test_that("addmat, mmataddAB and mmataddABt add element by element", {
  set.seed(11)
  # n, m; the last case has n * m = 6 > 0 from two negative sizes
  dims <- list(c(1, 1), c(3, 4), c(4, 3), c(1, 5), c(5, 1),
               c(0, 3), c(3, 0), c(0, 0), c(-1, 2), c(2, -1), c(-2, -3))
  for (d in dims) {
    n <- as.integer(d[1]); m <- as.integer(d[2])
    len <- max(abs(n * m), 1)
    A <- rough(len); B <- rough(len); Z <- untouched(len)
    info <- sprintf("n = %d, m = %d", n, m)
    for (name in c("addmat", "mmataddAB")) {
      out <- dotC(kernel(name), n, m, A, B, Z)[[5]]
      expect_bits(out, ref_addmat(n, m, A, B, Z))
      if (n <= 0 || m <= 0) expect_bits(out, Z)
    }
    out <- dotC(kernel("mmataddABt"), n, m, A, B, Z)[[5]]
    expect_bits(out, ref_mmataddABt(n, m, A, B, Z))
    if (n <= 0 || m <= 0) expect_bits(out, Z)
  }

  # B is read as the m x n matrix: Z[1, 2] = A[1, 2] + B[2, 1], position 7
  A <- rough(12); B <- rough(12)
  out <- dotC(kernel("mmataddABt"), 3L, 4L, A, B, double(12))[[5]]
  expect_bits(out[8], A[8] + B[7])
  expect_bits(matrix(out, 3, 4), matrix(A, 3, 4) + t(matrix(B, 4, 3)))
})

test_that("the element-wise sums may write over an input", {
  # .C copies every argument, so aliasing needs a direct call through a small
  # compiled shim that looks the kernels up in the loaded library.
  skip_on_cran()
  skip_if(.Platform$OS.type != "unix")
  dir <- tempfile("inplace")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  src <- file.path(dir, "inplace.c")
  writeLines(c(
    "#include <dlfcn.h>",
    "#include <R.h>",
    "#include <Rinternals.h>",
    "typedef void (*sum_fn)(int *, int *, double *, double *, double *);",
    "SEXP inplace(SEXP path, SEXP name, SEXP n, SEXP m, SEXP A, SEXP B,",
    "             SEXP onto) {",
    "  void *h = dlopen(CHAR(STRING_ELT(path, 0)), RTLD_NOW | RTLD_NOLOAD);",
    "  if (!h) error(\"library not loaded\");",
    "  sum_fn f = (sum_fn) dlsym(h, CHAR(STRING_ELT(name, 0)));",
    "  dlclose(h);",
    "  if (!f) error(\"no such routine\");",
    "  SEXP a = PROTECT(duplicate(A)), b = PROTECT(duplicate(B));",
    "  int nn = asInteger(n), mm = asInteger(m);",
    "  int to_a = asInteger(onto) == 1;",
    "  f(&nn, &mm, REAL(a), REAL(b), to_a ? REAL(a) : REAL(b));",
    "  UNPROTECT(2);",
    "  return to_a ? a : b;",
    "}"), src)
  so <- file.path(dir, paste0("inplace", .Platform$dynlib.ext))
  built <- suppressWarnings(system2(
    file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(so),
                                     shQuote(src)),
    stdout = TRUE, stderr = TRUE, env = "PKG_LIBS=-ldl"))
  skip_if(!file.exists(so), "no compiler for the aliasing shim")
  dll <- dyn.load(so)
  on.exit(dyn.unload(so), add = TRUE)
  path <- getLoadedDLLs()[["dravon"]][["path"]]
  call <- function(name, n, m, A, B, onto)
    .Call(getNativeSymbolInfo("inplace", dll), path, name, as.integer(n),
          as.integer(m), A, B, as.integer(onto))

  set.seed(12)
  n <- 3; m <- 4
  A <- rough(12); B <- rough(12)
  for (name in c("addmat", "mmataddAB")) {
    expect_bits(call(name, n, m, A, B, 1), ref_addmat(n, m, A, B, double(12)))
    expect_bits(call(name, n, m, A, B, 2), ref_addmat(n, m, A, B, double(12)))
  }
  expect_bits(call("mmataddABt", n, m, A, B, 1),
              ref_mmataddABt(n, m, A, B, double(12)))
})

test_that("products match the reference sums, in order from 0.0", {
  set.seed(21)
  # n, k, m: 1x1, the 2 x 3 times 3 x 4 shapes, non-square, empty sums
  # (zeros) and empty outputs (untouched)
  dims <- list(c(1, 1, 1), c(2, 3, 4), c(4, 3, 2), c(3, 1, 5), c(1, 6, 1),
               c(5, 5, 5), c(2, 0, 3), c(2, -1, 3), c(0, 3, 2), c(2, 3, 0),
               c(-1, 2, 2), c(2, 2, -1))
  for (d in dims) {
    n <- as.integer(d[1]); k <- as.integer(d[2]); m <- as.integer(d[3])
    pn <- max(n, 0); pk <- max(k, 0); pm <- max(m, 0)
    Z <- untouched(max(n, 1) * max(m, 1))
    A <- rough(pn * pk); B <- rough(pk * pm)   # A n x k (or k x n); B k x m
    Bt <- rough(pm * pk)                        # B m x k for A B'
    At <- rough(pk * pn)
    res <- list(
      AB = dotC(kernel("mmatmulAB"), n, k, A, B, m, Z)[[6]],
      ABt = dotC(kernel("mmatmulABt"), n, k, A, Bt, m, Z)[[6]],
      AtB = dotC(kernel("mmatmulAtB"), k, n, At, B, m, Z)[[6]])
    expect_bits(res$AB, ref_mmatmulAB(n, k, A, B, m, Z))
    expect_bits(res$ABt, ref_mmatmulABt(n, k, A, Bt, m, Z))
    expect_bits(res$AtB, ref_mmatmulAtB(k, n, At, B, m, Z))
    for (r in res) {
      if (n <= 0 || m <= 0) expect_bits(r, Z)
      else if (k <= 0) expect_bits(r, double(n * m))
    }
  }

  # Z[1, 3] of the 2 x 4 product, position 7
  A <- rough(6); B <- rough(12)
  out <- dotC(kernel("mmatmulAB"), 2L, 3L, A, B, 4L, double(8))[[6]]
  expect_bits(out[8], ((0 + A[2] * B[10]) + A[4] * B[11]) + A[6] * B[12])
  # A' B for a 3 x 2 A: column i of A dotted with column j of B
  out <- dotC(kernel("mmatmulAtB"), 3L, 2L, A, B, 4L, double(8))[[6]]
  expect_bits(out[3], ((0 + A[1] * B[4]) + A[2] * B[5]) + A[3] * B[6])

  # The sum starts at +0.0: products that are all -0.0 give +0.0
  for (name in c("mmatmulAB", "mmatmulABt"))
    expect_bits(dotC(kernel(name), 1L, 2L, c(-0, -0), c(1, 1), 1L, 7)[[6]], 0)
  expect_bits(dotC(kernel("mmatmulAtB"), 2L, 1L, c(-0, -0), c(1, 1), 1L, 7)[[6]],
              0)
})

test_that("congruence products A S A' group as (A S) A' and mirror exactly", {
  set.seed(22)
  sym <- function(m) {
    S <- matrix(rough(m * m), m, m)
    S[lower.tri(S)] <- t(S)[lower.tri(S)]
    as.vector(S)
  }
  # n, m
  dims <- list(c(1, 1), c(2, 3), c(3, 2), c(4, 4), c(6, 3),
               c(3, 0), c(2, -1), c(0, 2), c(-1, 2))
  for (d in dims) {
    n <- as.integer(d[1]); m <- as.integer(d[2])
    A <- rough(max(n, 0) * max(m, 0)); S <- sym(max(m, 0))
    Z <- untouched(max(n, 1)^2)
    abat <- dotC(kernel("mmatmulABAt"), n, m, A, S, Z)[[5]]
    asat <- dotC(kernel("mmatmulASAt"), n, m, A, S, Z)[[5]]
    expect_bits(abat, ref_mmatmulABAt(n, m, A, S, Z))
    expect_bits(asat, ref_mmatmulASAt(n, m, A, S, Z))
    if (n <= 0) {
      expect_bits(abat, Z)
      expect_bits(asat, Z)
    } else if (m <= 0) {
      expect_bits(abat, double(n * n))
      expect_bits(asat, double(n * n))
    }
  }

  # Symmetric S: A S A' from mmatmulASAt is symmetric to the last bit and
  # shares its upper triangle with mmatmulABAt, whose lower triangle is
  # summed in another order and differs for this fixture.
  n <- 6L; m <- 5L
  A <- rough(n * m); S <- sym(m)
  abat <- matrix(dotC(kernel("mmatmulABAt"), n, m, A, S, double(n * n))[[5]], n)
  asat <- matrix(dotC(kernel("mmatmulASAt"), n, m, A, S, double(n * n))[[5]], n)
  expect_bits(asat, t(asat))
  up <- upper.tri(asat, diag = TRUE)
  expect_bits(asat[up], abat[up])
  expect_false(identical(abat, t(abat)))
  # the fixture tells the two groupings of a term apart
  expect_false(identical(as.vector(abat),
                         ref_mmatmulABAt(n, m, A, S, double(n * n), "right")))

  # Non-symmetric S: the upper triangle of A S A', mirrored
  S <- rough(m * m)
  abat <- matrix(dotC(kernel("mmatmulABAt"), n, m, A, S, double(n * n))[[5]], n)
  asat <- matrix(dotC(kernel("mmatmulASAt"), n, m, A, S, double(n * n))[[5]], n)
  expect_bits(as.vector(asat), ref_mmatmulASAt(n, m, A, S, double(n * n)))
  expect_bits(asat[up], abat[up])
  expect_bits(t(asat)[up], abat[up])
  expect_false(isTRUE(all.equal(asat[lower.tri(asat)], abat[lower.tri(abat)])))
})

test_that("scaled accumulations scale the finished sum and add x last", {
  set.seed(31)
  # vector form y = x + alpha A b; n, m, alpha
  vcases <- list(c(1, 1, 2), c(3, 4, 2), c(4, 3, -1.5), c(2, 5, 0.1),
                 c(3, 2, 0), c(3, 0, 2), c(3, -2, 0.1), c(3, 0, Inf),
                 c(0, 4, 2), c(-1, 2, 2))
  for (v in vcases) {
    n <- as.integer(v[1]); m <- as.integer(v[2]); alpha <- v[3]
    x <- rough(max(n, 0)); if (n > 1) x[2] <- -0
    A <- rough(max(n, 0) * max(m, 0)); b <- rough(max(m, 0))
    y <- untouched(max(n, 1))
    out <- dotC(kernel("mx_plus_alpha_multAb"), x, n, alpha, A, m, b, y)[[7]]
    expect_bits(out, ref_mx_plus_alpha_multAb(x, n, alpha, A, m, b, y))
    if (n <= 0) expect_bits(out, y)
  }
  # n = 3, m = 4, alpha = 2, row by row
  A <- rough(12); b <- rough(4); x <- rough(3)
  out <- dotC(kernel("mx_plus_alpha_multAb"), x, 3L, 2, A, 4L, b, double(3))[[7]]
  for (i in 1:3) {
    s <- 0
    for (j in 1:4) s <- s + A[i + 3 * (j - 1)] * b[j]
    expect_bits(out[i], s * 2 + x[i])
  }

  # matrix forms Y = X + alpha A B and Y = X + alpha A B'; n, m, k, alpha
  mcases <- list(c(1, 1, 1, 2), c(2, 4, 3, 2), c(3, 2, 4, -0.7),
                 c(4, 4, 4, 0.1), c(2, 3, 0, 2), c(2, 3, -1, 0.3),
                 c(2, 2, 0, -Inf), c(0, 3, 2, 2), c(2, 0, 3, 2),
                 c(2, -1, 2, 2), c(-1, 2, 2, 2))
  for (v in mcases) {
    n <- as.integer(v[1]); m <- as.integer(v[2]); k <- as.integer(v[3])
    alpha <- v[4]
    pn <- max(n, 0); pm <- max(m, 0); pk <- max(k, 0)
    X <- rough(pn * pm); if (length(X) > 1) X[2] <- -0
    A <- rough(pn * pk); B <- rough(pk * pm); Bt <- rough(pm * pk)
    Y <- untouched(max(n, 1) * max(m, 1))
    ab <- dotC(kernel("mX_plus_alpha_multAB"), X, n, m, alpha, A, k, B, Y)[[8]]
    abt <- dotC(kernel("mX_plus_alpha_multABt"), X, n, m, alpha, A, k, Bt, Y)[[8]]
    expect_bits(ab, ref_mX_plus_alpha_multAB(X, n, m, alpha, A, k, B, Y))
    expect_bits(abt, ref_mX_plus_alpha_multABt(X, n, m, alpha, A, k, Bt, Y))
    if (n <= 0 || m <= 0) {
      expect_bits(ab, Y)
      expect_bits(abt, Y)
    }
  }

  # An empty sum still goes through the scaling: +0.0 over a -0.0 of X, and
  # NaN for an infinite alpha
  X <- c(-0, 1.5)
  out <- dotC(kernel("mX_plus_alpha_multAB"), X, 2L, 1L, 2, 0, 0L, 0, double(2))[[8]]
  expect_bits(out, c(0, 1.5))
  out <- dotC(kernel("mX_plus_alpha_multABt"), X, 2L, 1L, Inf, 0, 0L, 0, double(2))[[8]]
  expect_true(all(is.nan(out)))
  # alpha = 0 gives x back for finite sums, NaN for an infinite one
  out <- dotC(kernel("mx_plus_alpha_multAb"), c(1, 2), 2L, 0, c(3, Inf), 1L, 1,
              double(2))[[7]]
  expect_identical(out[1], 1)
  expect_true(is.nan(out[2]))
})
