// A S A' for large states: the product A S once, then its product with A',
// symmetric by construction. Fixed order, no fused multiply-add, the same
// bits on every machine; not those of the specified sum over (m, q).
#include "kernels/products.h"

namespace dravon {

void congruence_rows_fast(index_t n, const double* A, const double* S,
                          double* rows, double* work) {
  double* AS = work;
  double* X = work + n * n;
  mul_AB(n, n, n, A, S, AS);
  mul_ABt(n, n, n, AS, A, X);
  for (index_t a = 0; a < n; ++a)
    for (index_t b = 0; b < n; ++b)
      rows[b + n * a] = a <= b ? X[a + n * b] : X[b + n * a];
}

}  // namespace dravon
