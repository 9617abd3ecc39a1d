// Cholesky factorisation A = U'U in place on a row-pointer matrix.
#include <cmath>

#include "inversion/inversion.h"
#include "kernels/simd.h"

namespace dravon {
namespace {

// s = sum over m < i of a[m][j] * a[m][i], down the columns of the factor.
double column_dot(double** a, int i, int j) {
  double s = 0.0;
  for (int m = 0; m < i; ++m) s += a[m][j] * a[m][i];
  return s;
}

}  // namespace

void cholesky_factor_portable(int n, double** a, double* rp, double* det) {
  if (n >= 1) {
    if (a[0][0] <= 0) return;
    rp[0] = 1 / std::sqrt(a[0][0]);
    for (int j = 1; j < n; ++j) a[0][j] = rp[0] * a[0][j];
    for (int i = 1; i < n; ++i) {
      const double s = column_dot(a, i, i);
      if (s >= a[i][i]) return;
      rp[i] = 1 / std::sqrt(a[i][i] - s);
      // U_ij = (A_ij - sum_m U_mj U_mi) / U_ii, with A_ij from below the diagonal
      for (int j = i + 1; j < n; ++j)
        a[i][j] = (a[j][i] - column_dot(a, i, j)) * rp[i];
    }
  }
  // det = prod (1/rp[i]) * (1/rp[i]), two multiplications per pivot
  double d = 1;
  for (int i = 0; i < n; ++i) {
    const double e = 1 / rp[i];
    d = d * e;
    d = d * e;
  }
  *det = d;
}

void cholesky_factor(int n, double** a, double* rp, double* det) {
#if DRAVON_AVX2
  if (n >= 4 && has_avx2()) {
    cholesky_factor_avx2(n, a, rp, det);
    return;
  }
#endif
  cholesky_factor_portable(n, a, rp, det);
}

}  // namespace dravon
