// Element-wise sums. No checks, no host calls.
#include <cstdint>

#include "dravon.h"
#include "kernels/index.h"

namespace {

// Z[q] = A[q] + B[q] over the n*m elements; Z may be A or B.
void add_flat(const int* n, const int* m, const double* A, const double* B,
              double* Z) {
  if (*n <= 0 || *m <= 0) return;
  const std::int64_t count = std::int64_t{*n} * std::int64_t{*m};
  for (std::int64_t q = 0; q < count; ++q) Z[q] = A[q] + B[q];
}

}  // namespace

extern "C" void addmat(int* n, int* m, double* A, double* B, double* Z) {
  add_flat(n, m, A, B, Z);
}

extern "C" void mmataddAB(int* n, int* m, double* A, double* B, double* Z) {
  add_flat(n, m, A, B, Z);
}

// Z = A + B', A and Z n x m, B m x n; Z may be A.
extern "C" void mmataddABt(int* n_, int* m_, double* A, double* B, double* Z) {
  const std::ptrdiff_t n = *n_, m = *m_;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t j = 0; j < m; ++j)
      Z[dravon::at(i, j, n)] = A[dravon::at(i, j, n)] + B[dravon::at(j, i, m)];
}
