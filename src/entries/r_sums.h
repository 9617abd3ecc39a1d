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

// is.finite(sum(a)): every value finite and the sum within the double
// range, which n times the largest magnitude bounds; the sum itself is
// taken only where that bound passes the range.
inline bool r_sum_finite(const double* a, R_xlen_t n) {
  double big = 0.0;
  bool finite = true;
  for (R_xlen_t k = 0; k < n; ++k) {
    const double m = a[k] < 0 ? -a[k] : a[k];
    finite &= m <= DBL_MAX;  // false for an infinity or NaN
    big = m > big ? m : big;
  }
  if (!finite) return false;
  if (big <= DBL_MAX / 2 / static_cast<double>(n)) return true;
  const double s = r_sum(a, n);
  return s - s == 0.0;
}

}  // namespace entries
}  // namespace dravon

#endif
