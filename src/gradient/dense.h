// Dense loops of the backward pass, column-major, each adding s times a
// product into its output: the adjoint of a product is a product with the
// other factor transposed.
#ifndef DRAVON_GRADIENT_DENSE_H
#define DRAVON_GRADIENT_DENSE_H

#include <cstring>

#include "filter/kernels.h"

namespace dravon {
namespace gradient {

using filter::index_t;
using filter::zero;

#if defined(__GNUC__)
// Four lanes of separate multiplications and additions: the same roundings
// as the scalar loop, on any processor the compiler targets.
typedef double lanes __attribute__((vector_size(32)));
#endif

// y[k] += x[k] s for k < n
inline void add_scaled(index_t n, double s, const double* __restrict x,
                       double* __restrict y) {
  index_t k = 0;
#if defined(__GNUC__)
  const lanes sv = {s, s, s, s};
  for (; k + 4 <= n; k += 4) {
    lanes xv, yv;
    std::memcpy(&xv, x + k, sizeof xv);
    std::memcpy(&yv, y + k, sizeof yv);
    yv = yv + xv * sv;
    std::memcpy(y + k, &yv, sizeof yv);
  }
#endif
  for (; k < n; ++k) y[k] = y[k] + x[k] * s;
}

// C += s A B for A n x k, B k x m
inline void add_AB(index_t n, index_t k, index_t m, double s, const double* A,
                   const double* B, double* C) {
  for (index_t c = 0; c < m; ++c)
    for (index_t q = 0; q < k; ++q)
      add_scaled(n, s * B[q + k * c], A + n * q, C + n * c);
}

// C += s A B' for A n x k, B m x k
inline void add_ABt(index_t n, index_t k, index_t m, double s,
                    const double* A, const double* B, double* C) {
  for (index_t c = 0; c < m; ++c)
    for (index_t q = 0; q < k; ++q)
      add_scaled(n, s * B[c + m * q], A + n * q, C + n * c);
}

// T = A' for A k x n
inline void transpose(index_t k, index_t n, const double* __restrict A,
                      double* __restrict T) {
  for (index_t q = 0; q < k; ++q)
    for (index_t r = 0; r < n; ++r) T[r + n * q] = A[q + k * r];
}

// C += s A' B for A k x n, B k x m, through the transpose in T (n k doubles)
// so that the loops run down columns
inline void add_AtB(index_t n, index_t k, index_t m, double s, const double* A,
                    const double* B, double* C, double* T) {
  transpose(k, n, A, T);
  add_AB(n, k, m, s, T, B, C);
}

// C += s x y' for x of length n, y of length m
inline void add_outer(index_t n, index_t m, double s, const double* x,
                      const double* y, double* C) {
  for (index_t c = 0; c < m; ++c) add_scaled(n, s * y[c], x, C + n * c);
}

inline double dot(index_t n, const double* x, const double* y) {
  double d = 0.0;
  for (index_t k = 0; k < n; ++k) d = d + x[k] * y[k];
  return d;
}

}  // namespace gradient
}  // namespace dravon

#endif
