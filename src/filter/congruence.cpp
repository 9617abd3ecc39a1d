// A S A' one row at a time: for row a, each product A[a, m] S[m, q] is formed
// once and scales column q of A into the n sums of the row, so every element
// is one running sum over (m, q), m outer, in exactly the specified order.
// Four rows are taken at a time: each loaded column of A then feeds four
// independent sums per lane, which keeps the vector units busy.
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")

#include "filter/kernels.h"

namespace dravon {
namespace filter {
namespace {

// r[k] += col * w[k] for the four rows k, element by element.
inline void add_scaled4(index_t n, const double* __restrict col,
                        const double* w, double* __restrict r0,
                        double* __restrict r1, double* __restrict r2,
                        double* __restrict r3) {
  const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (index_t b = 0; b < n; ++b) {
    const double c = col[b];
    r0[b] = r0[b] + c * w0;
    r1[b] = r1[b] + c * w1;
    r2[b] = r2[b] + c * w2;
    r3[b] = r3[b] + c * w3;
  }
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
void congruence_rows(index_t n, const double* A, const double* S,
                     double* rows) {
  index_t a = 0;
  for (; a + 4 <= n; a += 4) {
    double* r = rows + n * a;
    zero(4 * n, r);
    for (index_t m = 0; m < n; ++m)
      for (index_t q = 0; q < n; ++q) {
        const double s = S[m + n * q];
        const double w[4] = {A[a + n * m] * s, A[a + 1 + n * m] * s,
                             A[a + 2 + n * m] * s, A[a + 3 + n * m] * s};
        add_scaled4(n, A + n * q, w, r, r + n, r + 2 * n, r + 3 * n);
      }
  }
  for (; a < n; ++a) {
    double* r = rows + n * a;
    zero(n, r);
    for (index_t m = 0; m < n; ++m)
      for (index_t q = 0; q < n; ++q)
        add_scaled(n, A[a + n * m] * S[m + n * q], A + n * q, r);
  }
}

}  // namespace filter
}  // namespace dravon
