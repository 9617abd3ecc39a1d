// A S A' one row at a time: for row a, each product A[a, m] S[m, q] is formed
// once and scales column q of A into the n sums of the row, so every element
// is one running sum over (m, q), m outer, in exactly the specified order.
// Processors with AVX2 take the vector loops of congruence_avx2.cpp, where
// it is compiled (kernels/simd.h); both give the same bits.
#include "kernels/products.h"
#include "kernels/simd.h"

namespace dravon {

void congruence_rows_portable(index_t a0, index_t a1, index_t n,
                              const double* A, const double* S, double* rows) {
  for (index_t a = a0; a < a1; ++a) {
    double* r = rows + n * a;
    zero(n, r);
    for (index_t m = 0; m < n; ++m)
      for (index_t q = 0; q < n; ++q)
        add_scaled(n, A[a + n * m] * S[m + n * q], A + n * q, r);
  }
}

void congruence_rows_part(index_t a0, index_t a1, index_t n, const double* A,
                          const double* S, double* rows) {
#if DRAVON_AVX2
  if (has_avx2()) {
    congruence_rows_avx2(a0, a1, n, A, S, rows);
    return;
  }
#endif
  congruence_rows_portable(a0, a1, n, A, S, rows);
}

void congruence_rows(index_t n, const double* A, const double* S,
                     double* rows) {
  congruence_rows_part(0, n, n, A, S, rows);
}

}  // namespace dravon
