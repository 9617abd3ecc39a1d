// A S A' one row at a time: for row a, each product A[a, m] S[m, q] is formed
// once and scales column q of A into the n sums of the row. Rows are taken
// two at a time so that their independent sums keep the vector units busy;
// each lane adds its own terms in the order of (m, q).
#include "filter/kernels.h"

namespace dravon {
namespace filter {
namespace {

// r0 += col q0 and r1 += col q1, element by element.
inline void add_scaled2(index_t n, const double* __restrict col, double q0,
                        double q1, double* __restrict r0,
                        double* __restrict r1) {
  for (index_t b = 0; b < n; ++b) {
    r0[b] = r0[b] + col[b] * q0;
    r1[b] = r1[b] + col[b] * q1;
  }
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
void congruence_rows(index_t n, const double* A, const double* S,
                     double* rows) {
  index_t a = 0;
  for (; a + 1 < n; a += 2) {
    double* r0 = rows + n * a;
    double* r1 = r0 + n;
    zero(n, r0);
    zero(n, r1);
    for (index_t m = 0; m < n; ++m)
      for (index_t q = 0; q < n; ++q) {
        const double s = S[m + n * q];
        add_scaled2(n, A + n * q, A[a + n * m] * s, A[a + 1 + n * m] * s, r0,
                    r1);
      }
  }
  for (; a < n; ++a) {
    double* r0 = rows + n * a;
    zero(n, r0);
    for (index_t m = 0; m < n; ++m)
      for (index_t q = 0; q < n; ++q)
        add_scaled(n, A[a + n * m] * S[m + n * q], A + n * q, r0);
  }
}

}  // namespace filter
}  // namespace dravon
