// Element-wise sums.
#include "kernels/index.h"
#include "kernels/matrix.h"

namespace dravon {
namespace kernels {

void add(index_t n, index_t m, const double* A, const double* B, double* Z) {
  // Tested before multiplying, because two negative sizes would give a positive count: -2 * -3 is
  // 6.
  if (n <= 0 || m <= 0) return;
  const index_t count = n * m;
  for (index_t q = 0; q < count; ++q) Z[q] = A[q] + B[q];
}

// B is m x n. Z may be A but not B, whose elements could be overwritten before they are read.
void add_transposed(index_t n, index_t m, const double* A, const double* B,
                    double* Z) {
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) Z[at(i, j, n)] = A[at(i, j, n)] + B[at(j, i, m)];
}

}  // namespace kernels
}  // namespace dravon
