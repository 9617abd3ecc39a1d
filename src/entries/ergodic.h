// The ergodic distribution of a chain of two regimes, as ergodic_or_null
// gives it in R.
#ifndef DRAVON_ENTRIES_ERGODIC_H
#define DRAVON_ENTRIES_ERGODIC_H

namespace dravon {
namespace entries {

// pi_1 = p[1, 2] / (p[1, 2] + p[2, 1]); false where the sum is not positive.
inline bool ergodic2(const double* p, double* pi) {
  const double out = p[2] + p[1];
  if (!(out > 0.0)) return false;
  pi[0] = p[2] / out;
  pi[1] = p[1] / out;
  return true;
}

}  // namespace entries
}  // namespace dravon

#endif
