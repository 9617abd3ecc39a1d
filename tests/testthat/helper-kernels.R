# Plain-R reference versions of the matrix kernels and the inversion routines.
#
# Every value is built from scalar operations in the loop order and grouping
# that the compiled code is meant to use, so results can be compared with
# identical(). No vectorised arithmetic, sum(), %*% or solve() is used for a
# compared value. Indices are counted from 0 (`ix()`) and shifted by one at
# each access, so that the loops read like the C++ code they model.

# 0 .. n-1, or nothing for n <= 0 (seq_len() refuses negative n).
ix <- function(n) if (n > 0) seq_len(n) - 1L else integer(0)

# from .. to, or nothing when to < from.
ix_range <- function(from, to) if (to >= from) from:to else integer(0)

# identical() down to the sign of zero and NaN payloads.
expect_bits <- function(object, expected) {
  lab <- paste(deparse(substitute(object)), collapse = "")
  # identical() takes NaNs with different payloads as equal; the bytes do not
  ok <- identical(object, expected, num.eq = FALSE) &&
    (!is.double(object) || identical(writeBin(as.vector(object), raw()),
                                     writeBin(as.vector(expected), raw())))
  detail <- ""
  if (!ok && is.numeric(object) && is.numeric(expected) &&
      length(object) == length(expected)) {
    same <- mapply(identical, as.vector(object), as.vector(expected),
                   MoreArgs = list(num.eq = FALSE))
    if (!all(same)) {
      k <- which(!same)[1]
      detail <- sprintf("\nfirst differing element %d: %.17g vs %.17g",
                        k, object[k], expected[k])
    }
  }
  expect(ok, sprintf("`%s` is not bitwise identical to the reference.%s",
                     lab, detail))
  invisible(object)
}

# .C call with bounds checking of the argument arrays switched on; NaN and
# infinite values are legitimate inputs of the kernels.
dotC <- function(sym, ...) {
  op <- options(CBoundsCheck = TRUE)
  on.exit(options(op))
  .C(sym, ..., NAOK = TRUE)
}

# Values with a wide spread of magnitudes and signs, so that any change of
# summation order or grouping shows in the last bits.
rough <- function(len) {
  if (len <= 0) return(double(0))
  signif(stats::rnorm(len) * 10^stats::runif(len, -3, 3), 17)
}

# ---------------------------------------------------------------------------
# Sums

ref_addmat <- function(n, m, A, B, Z) {
  if (n <= 0 || m <= 0) return(Z)
  count <- n * m
  for (q in ix(count)) Z[q + 1] <- A[q + 1] + B[q + 1]
  Z
}

ref_mmataddABt <- function(n, m, A, B, Z) {
  for (i in ix(n))
    for (j in ix(m))
      Z[i + n * j + 1] <- A[i + n * j + 1] + B[j + m * i + 1]
  Z
}

# ---------------------------------------------------------------------------
# Products

ref_mmatmulAB <- function(n, k, A, B, m, Z) {
  for (i in ix(n))
    for (j in ix(m)) {
      s <- 0
      for (q in ix(k)) s <- s + A[i + n * q + 1] * B[q + k * j + 1]
      Z[i + n * j + 1] <- s
    }
  Z
}

ref_mmatmulABt <- function(n, k, A, B, m, Z) {
  for (i in ix(n))
    for (j in ix(m)) {
      s <- 0
      for (q in ix(k)) s <- s + A[i + n * q + 1] * B[j + m * q + 1]
      Z[i + n * j + 1] <- s
    }
  Z
}

ref_mmatmulAtB <- function(k, n, A, B, m, Z) {
  for (i in ix(n))
    for (j in ix(m)) {
      s <- 0
      for (q in ix(k)) s <- s + A[q + k * i + 1] * B[q + k * j + 1]
      Z[i + n * j + 1] <- s
    }
  Z
}

# (A S A')[r, s] with the terms (A[r,l] * S[l,q]) * A[s,q], l outer, q inner.
# `grouping = "right"` forms A[r,l] * (S[l,q] * A[s,q]) instead; it only
# serves to show that the test data tell the two groupings apart.
ref_congruence <- function(n, m, A, S, r, s, grouping = "left") {
  sum <- 0
  for (l in ix(m))
    for (q in ix(m)) {
      term <- if (grouping == "left") {
        (A[r + n * l + 1] * S[l + m * q + 1]) * A[s + n * q + 1]
      } else {
        A[r + n * l + 1] * (S[l + m * q + 1] * A[s + n * q + 1])
      }
      sum <- sum + term
    }
  sum
}

ref_mmatmulABAt <- function(n, m, A, S, Z, grouping = "left") {
  for (r in ix(n))
    for (s in ix(n))
      Z[r + n * s + 1] <- ref_congruence(n, m, A, S, r, s, grouping)
  Z
}

ref_mmatmulASAt <- function(n, m, A, S, Z) {
  for (r in ix(n))
    for (s in ix_range(r, n - 1)) {
      z <- ref_congruence(n, m, A, S, r, s)
      Z[r + n * s + 1] <- z
      Z[s + n * r + 1] <- z
    }
  Z
}

# ---------------------------------------------------------------------------
# Scaled accumulations: ((sum) * alpha) + x

ref_mx_plus_alpha_multAb <- function(x, n, alpha, A, m, b, y) {
  for (i in ix(n)) {
    s <- 0
    for (j in ix(m)) s <- s + A[i + n * j + 1] * b[j + 1]
    y[i + 1] <- (s * alpha) + x[i + 1]
  }
  y
}

ref_mX_plus_alpha_multAB <- function(X, n, m, alpha, A, k, B, Y) {
  for (i in ix(n))
    for (j in ix(m)) {
      s <- 0
      for (q in ix(k)) s <- s + A[i + n * q + 1] * B[q + k * j + 1]
      Y[i + n * j + 1] <- (s * alpha) + X[i + n * j + 1]
    }
  Y
}

ref_mX_plus_alpha_multABt <- function(X, n, m, alpha, A, k, B, Y) {
  for (i in ix(n))
    for (j in ix(m)) {
      s <- 0
      for (q in ix(k)) s <- s + A[i + n * q + 1] * B[j + m * q + 1]
      Y[i + n * j + 1] <- (s * alpha) + X[i + n * j + 1]
    }
  Y
}

# ---------------------------------------------------------------------------
# Inversion. `a` is an R matrix standing for the row-pointer matrix: a[i][j]
# is a[i + 1, j + 1]. Ordered comparisons go through isTRUE(), so that a NaN
# makes them false as in C.

# Cholesky factorisation A = U'U: U's off-diagonal into the strict upper
# triangle, rp[i] = 1/U_ii, det written only when every pivot is positive.
ref_cholesk <- function(a, n, rp, det) {
  done <- function() list(a = a, rp = rp, det = det)
  if (n >= 1) {
    if (isTRUE(a[1, 1] <= 0)) return(done())
    rp[1] <- 1 / sqrt(a[1, 1])
    for (j in ix_range(1, n - 1)) a[1, j + 1] <- rp[1] * a[1, j + 1]
    for (i in ix_range(1, n - 1)) {
      s <- 0
      for (m in ix(i)) s <- s + a[m + 1, i + 1] * a[m + 1, i + 1]
      if (isTRUE(s >= a[i + 1, i + 1])) return(done())
      rp[i + 1] <- 1 / sqrt(a[i + 1, i + 1] - s)
      for (j in ix_range(i + 1, n - 1)) {
        t <- 0
        for (m in ix(i)) t <- t + a[m + 1, j + 1] * a[m + 1, i + 1]
        a[i + 1, j + 1] <- (a[j + 1, i + 1] - t) * rp[i + 1]
      }
    }
  }
  d <- 1
  for (i in ix(n)) {
    e <- 1 / rp[i + 1]
    d <- d * e
    d <- d * e
  }
  det <- d
  done()
}

# Inverse from the factor: Z = (U')^-1 in the lower triangle, then Z'Z.
ref_cholinv <- function(a, n, rp) {
  f <- ref_cholesk(a, n, rp, 0)
  a <- f$a
  rp <- f$rp
  for (i in ix(n)) {
    for (k in ix_range(0, i)) a[i + 1, k + 1] <- 0
    a[i + 1, i + 1] <- rp[i + 1]
  }
  for (c in ix_range(0, n - 2))
    for (r in ix_range(c + 1, n - 1)) {
      s <- 0
      for (m in ix_range(c, r - 1))
        s <- s - (a[m + 1, r + 1] * a[m + 1, c + 1]) * rp[r + 1]
      a[r + 1, c + 1] <- s
    }
  for (l in ix_range(0, n - 2))
    for (j in ix_range(l + 1, n - 1)) {
      s <- 0
      for (m in ix_range(j, n - 1)) s <- s + a[m + 1, j + 1] * a[m + 1, l + 1]
      a[l + 1, j + 1] <- s
    }
  for (j in ix(n)) {
    s <- 0
    for (m in ix_range(j, n - 1)) s <- s + a[m + 1, j + 1] * a[m + 1, j + 1]
    a[j + 1, j + 1] <- s
    rp[j + 1] <- s
  }
  for (i in ix(n))
    for (k in ix_range(0, i)) a[i + 1, k + 1] <- a[k + 1, i + 1]
  list(a = a, rp = rp, det = f$det)
}

# _inv: cholinv with a fresh zero-filled pivot vector.
ref_inv_chol <- function(a, n) {
  r <- ref_cholinv(a, n, double(max(n, 0)))
  list(a = r$a, rp = NULL, det = r$det)
}

# Gauss-Jordan without pivoting; 0 at the first pivot below the tolerance.
ref_inv <- function(a, n, tol) {
  if (n <= 0) stop("Invalid input in inv.")
  if (isTRUE(tol == 0)) tol <- 1.49e-08
  d <- 1
  for (i in ix(n)) {
    q <- a[i + 1, i + 1]
    a[i + 1, i + 1] <- 1
    if (isTRUE(tol > abs(q))) return(list(a = a, rp = NULL, det = 0))
    for (j in ix(n)) a[i + 1, j + 1] <- a[i + 1, j + 1] / q
    for (k in ix(n)) {
      if (k == i) next
      f <- a[k + 1, i + 1]
      a[k + 1, i + 1] <- 0
      for (l in ix(n))
        a[k + 1, l + 1] <- a[k + 1, l + 1] - a[i + 1, l + 1] * f
    }
    d <- d * q
  }
  list(a = a, rp = NULL, det = d)
}

# ---------------------------------------------------------------------------
# Calls into the library for the inversion routines.

rp_cholesk <- function(A, n, rp, det)
  .Call(dravon:::C_dravon_rp_cholesk, A, as.integer(n), as.double(rp),
        as.double(det))
rp_cholinv <- function(A, n, rp, det)
  .Call(dravon:::C_dravon_rp_cholinv, A, as.integer(n), as.double(rp),
        as.double(det))
rp_inv_chol <- function(A, n = nrow(A))
  .Call(dravon:::C_dravon_rp_inv_chol, A, as.integer(n))
rp_inv <- function(A, n = nrow(A), tol = 0)
  .Call(dravon:::C_dravon_rp_inv, A, as.integer(n), as.double(tol))

# a_inv through .C: list(a = inverse as a matrix, det).
c_a_inv <- function(A, det = -99) {
  n <- nrow(A)
  r <- dotC(dravon:::C_a_inv, as.integer(n), as.double(A), double(1),
            as.double(det))
  list(a = matrix(r[[2]], n, n), det = r[[4]])
}

# A random symmetric positive-definite matrix, exactly symmetric.
random_spd <- function(n) {
  X <- matrix(stats::rnorm(n * n), n, n)
  S <- crossprod(X) + diag(n)
  S[lower.tri(S)] <- t(S)[lower.tri(S)]
  S
}

# Resident set size of this process in kB, or NA where /proc is missing.
vm_rss_kb <- function() {
  f <- "/proc/self/status"
  if (!file.exists(f)) return(NA_real_)
  line <- grep("^VmRSS:", readLines(f), value = TRUE)
  if (length(line) != 1) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line))
}
