// Gauss-Jordan inverse of a general row-pointer matrix, in place, no pivoting.
#include <cmath>

#include "host/host.h"
#include "inversion/inversion.h"

namespace dravon {

double gauss_jordan_inverse(double** a, int n, double tol) {
  if (n <= 0) host::fail("Invalid input in inv.");
  if (tol == 0) tol = 1.49e-08;
  double d = 1;
  for (int i = 0; i < n; ++i) {
    const double q = a[i][i];
    a[i][i] = 1;
    if (tol > std::fabs(q)) return 0;
    // row i /= q, one division per element
    for (int j = 0; j < n; ++j) a[i][j] = a[i][j] / q;
    // row k -= f * row i, with column i of row k replaced by 0 first
    for (int k = 0; k < n; ++k) {
      if (k == i) continue;
      const double f = a[k][i];
      a[k][i] = 0;
      for (int l = 0; l < n; ++l) a[k][l] = a[k][l] - a[i][l] * f;
    }
    d = d * q;
  }
  return d;
}

}  // namespace dravon
