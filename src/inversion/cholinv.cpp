// Inverse of a symmetric positive-definite row-pointer matrix from its
// Cholesky factor, with the caller's pivots, fresh ones, or on a
// column-major matrix.
#include <cstddef>

#include "host/host.h"
#include "inversion/inversion.h"
#include "inversion/row_matrix.h"
#include "kernels/simd.h"

namespace dravon {

// A^-1 = Z'Z with Z = (U')^-1 lower triangular
void cholesky_inverse_portable(double** a, int n, double* det, double* rp) {
  double d = 0;
  cholesky_factor_portable(n, a, rp, &d);
  // Z_ii = rp[i], zeros below the diagonal
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k <= i; ++k) a[i][k] = 0;
    a[i][i] = rp[i];
  }
  // Z_rc = -sum_{m=c}^{r-1} (U_mr Z_mc) rp[r]
  for (int c = 0; c < n - 1; ++c)
    for (int r = c + 1; r < n; ++r) {
      double s = 0;
      for (int m = c; m < r; ++m) s = s - (a[m][r] * a[m][c]) * rp[r];
      a[r][c] = s;
    }
  // (A^-1)_lj = sum_{m=j}^{n-1} Z_mj Z_ml, strict upper triangle
  for (int l = 0; l < n - 1; ++l)
    for (int j = l + 1; j < n; ++j) {
      double s = 0;
      for (int m = j; m < n; ++m) s += a[m][j] * a[m][l];
      a[l][j] = s;
    }
  // (A^-1)_jj = sum_{m=j}^{n-1} Z_mj^2
  for (int j = 0; j < n; ++j) {
    double s = 0;
    for (int m = j; m < n; ++m) s += a[m][j] * a[m][j];
    a[j][j] = s;
    rp[j] = s;
  }
  // lower triangle := upper triangle, bit for bit
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) a[i][k] = a[k][i];
  *det = d;
}

void cholesky_inverse(double** a, int n, double* det, double* rp) {
#if DRAVON_AVX2
  if (n >= 4 && has_avx2()) {
    cholesky_inverse_avx2(a, n, det, rp);
    return;
  }
#endif
  cholesky_inverse_portable(a, n, det, rp);
}

double cholesky_inverse(int n, double** a) {
  host::Block<double> rp(n > 0 ? static_cast<std::size_t>(n) : 0);
  double det;
  cholesky_inverse(a, n, &det, rp.get());
  return det;
}

void column_major_inverse(int n, double* A, double* det) {
  const std::ptrdiff_t N = n;
  RowMatrix a(n);
  host::Block<double> rp(n > 0 ? static_cast<std::size_t>(n) : 0);
  double** rows = a.get();
  for (std::ptrdiff_t i = 0; i < N; ++i)
    for (std::ptrdiff_t j = 0; j < N; ++j) rows[i][j] = A[i + N * j];
  cholesky_inverse(rows, n, det, rp.get());
  for (std::ptrdiff_t i = 0; i < N; ++i)
    for (std::ptrdiff_t j = 0; j < N; ++j) A[i + N * j] = rows[i][j];
  a.free();
  rp.free();
}

}  // namespace dravon
