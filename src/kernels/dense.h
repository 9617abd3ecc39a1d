// The small dense loops that the filter, the gradient and the smoother
// share, column-major, each written once.
#ifndef DRAVON_KERNELS_DENSE_H
#define DRAVON_KERNELS_DENSE_H

#include <cmath>
#include <cstddef>

namespace dravon {

using index_t = std::ptrdiff_t;

// n elements as the host's allocator counts them
inline std::size_t count(index_t n) { return static_cast<std::size_t>(n); }

// y[k] = value for k < n
inline void fill(index_t n, double value, double* y) {
  for (index_t k = 0; k < n; ++k) y[k] = value;
}

inline void zero(index_t n, double* y) { fill(n, 0.0, y); }

// to[k] = from[k] for k < n
inline void copy(index_t n, const double* from, double* to) {
  for (index_t k = 0; k < n; ++k) to[k] = from[k];
}

// y[k] = y[k] + x[k] * s for k < n: one more term of n independent sums.
inline void add_scaled(index_t n, double s, const double* __restrict x,
                       double* __restrict y) {
  for (index_t k = 0; k < n; ++k) y[k] = y[k] + x[k] * s;
}

// C = C + s x y' for x of length n, y of length m: column c adds x (s y[c]).
inline void add_outer(index_t n, index_t m, double s, const double* x,
                      const double* y, double* C) {
  for (index_t c = 0; c < m; ++c) add_scaled(n, s * y[c], x, C + n * c);
}

// x'y, one running sum in ascending order
inline double dot(index_t n, const double* x, const double* y) {
  double d = 0.0;
  for (index_t k = 0; k < n; ++k) d = d + x[k] * y[k];
  return d;
}

// Whether all n values are exactly zero; all finite.
inline bool all_zero(index_t n, const double* x) {
  for (index_t k = 0; k < n; ++k)
    if (x[k] != 0.0) return false;
  return true;
}

inline bool all_finite(index_t n, const double* x) {
  for (index_t k = 0; k < n; ++k)
    if (!std::isfinite(x[k])) return false;
  return true;
}

// Whether none of n values is NaN; branch-free over n.
inline bool no_nan(index_t n, const double* x) {
  bool ok = true;
  for (index_t k = 0; k < n; ++k) ok &= x[k] == x[k];
  return ok;
}

}  // namespace dravon

#endif
