// Sums and products as R's sum(), prod(), colSums() and rowSums() give them:
// accumulated in long double, rounded once to double, +-Inf beyond its range.
#ifndef DRAVON_ENTRIES_R_SUMS_H
#define DRAVON_ENTRIES_R_SUMS_H

#include <Rinternals.h>

#include <cfloat>

namespace dravon {
namespace entries {

inline double r_rounded(long double s) {
  return s > DBL_MAX ? R_PosInf : s < -DBL_MAX ? R_NegInf : static_cast<double>(s);
}

// sum(a) of n doubles
inline double r_sum(const double* a, R_xlen_t n) {
  long double s = 0.0;
  for (R_xlen_t k = 0; k < n; ++k) s += a[k];
  return r_rounded(s);
}

}  // namespace entries
}  // namespace dravon

#endif
