// Dense loops of the backward pass, column-major, each adding s times a
// product into its output: the adjoint of a product is a product with the
// other factor transposed.
#ifndef DRAVON_GRADIENT_DENSE_H
#define DRAVON_GRADIENT_DENSE_H

#include "filter/kernels.h"

namespace dravon {
namespace gradient {

using filter::add_scaled;
using filter::index_t;
using filter::zero;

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

// C += s A' B for A k x n, B k x m
inline void add_AtB(index_t n, index_t k, index_t m, double s,
                    const double* __restrict A, const double* __restrict B,
                    double* __restrict C) {
  for (index_t c = 0; c < m; ++c)
    for (index_t r = 0; r < n; ++r) {
      double d = 0.0;
      for (index_t q = 0; q < k; ++q) d = d + A[q + k * r] * B[q + k * c];
      C[r + n * c] = C[r + n * c] + s * d;
    }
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
