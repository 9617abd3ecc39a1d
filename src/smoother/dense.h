// Small dense loops of the smoother, column-major. The products and scaled
// sums are the filter's own loops (one running sum per element, ascending);
// only what the filter has no use for is written here.
#ifndef DRAVON_SMOOTHER_DENSE_H
#define DRAVON_SMOOTHER_DENSE_H

#include "filter/kernels.h"
#include "smoother/smoother.h"

namespace dravon {
namespace smoother {

using filter::add_scaled;
using filter::mul_AB;
using filter::mul_ABt;
using filter::zero;

inline void copy(index_t n, const double* __restrict x, double* __restrict y) {
  for (index_t k = 0; k < n; ++k) y[k] = x[k];
}

// out = out + s d d' for a vector d of length n.
inline void add_outer(index_t n, double s, const double* __restrict d,
                      double* __restrict out) {
  for (index_t c = 0; c < n; ++c) add_scaled(n, s * d[c], d, out + n * c);
}

}  // namespace smoother
}  // namespace dravon

#endif
