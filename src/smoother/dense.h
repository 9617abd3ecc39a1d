// Small dense loops of the smoother, column-major, with independent output
// elements in the innermost loop so that they may share vector lanes.
#ifndef DRAVON_SMOOTHER_DENSE_H
#define DRAVON_SMOOTHER_DENSE_H

#include "smoother/smoother.h"

namespace dravon {
namespace smoother {

inline void zero(index_t n, double* y) {
  for (index_t k = 0; k < n; ++k) y[k] = 0.0;
}

inline void copy(index_t n, const double* __restrict x, double* __restrict y) {
  for (index_t k = 0; k < n; ++k) y[k] = x[k];
}

// y = y + s x
inline void add_scaled(index_t n, double s, const double* __restrict x,
                       double* __restrict y) {
  for (index_t k = 0; k < n; ++k) y[k] = y[k] + s * x[k];
}

// out = A B for A n x k, B k x m.
inline void mul_AB(index_t n, index_t k, index_t m, const double* __restrict A,
                   const double* __restrict B, double* __restrict out) {
  for (index_t c = 0; c < m; ++c) {
    double* col = out + n * c;
    zero(n, col);
    for (index_t q = 0; q < k; ++q) add_scaled(n, B[q + k * c], A + n * q, col);
  }
}

// out = A B' for A n x k, B m x k.
inline void mul_ABt(index_t n, index_t k, index_t m, const double* __restrict A,
                    const double* __restrict B, double* __restrict out) {
  for (index_t c = 0; c < m; ++c) {
    double* col = out + n * c;
    zero(n, col);
    for (index_t q = 0; q < k; ++q) add_scaled(n, B[c + m * q], A + n * q, col);
  }
}

// out = out + s d d' for a vector d of length n.
inline void add_outer(index_t n, double s, const double* __restrict d,
                      double* __restrict out) {
  for (index_t c = 0; c < n; ++c) add_scaled(n, s * d[c], d, out + n * c);
}

}  // namespace smoother
}  // namespace dravon

#endif
