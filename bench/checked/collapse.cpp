// Collapse of the pairs ending in regime j to one mean and covariance by
// matching the first two moments, weights utpr[i, j, t] / pr[j, t+1].
#include "state.h"
#include "steps.h"

namespace dravon {
namespace baseline {

void collapse(State& s, int j, int t) {
  const int ne = s.d.ne, nm = s.d.nm;
  Scratch& w = s.w();
  for (int k = 0; k < ne; ++k) w.as[k] = 0.0;
  for (int a = 0; a < ne; ++a)
    for (int b = 0; b < ne; ++b) at(w.Ps, b, a, ne) = 0.0;
  const double pr = s.o.pr(j, t + 1);
  // as = sum_i (au_ij utpr_ij) / pr_j
  for (int i = 0; i < nm; ++i)
    for (int k = 0; k < ne; ++k)
      w.as[k] = w.as[k] + (s.o.au(k, i, j, t) * s.o.utpr(i, j, t)) / pr;
  for (int k = 0; k < ne; ++k) s.o.auc(k, j, t + 1) = w.as[k];
  // Ps = sum_i (((auc - au_ij)(auc - au_ij)' + Pu_ij) utpr_ij) / pr_j
  for (int i = 0; i < nm; ++i) {
    for (int a = 0; a < ne; ++a)
      for (int b = 0; b < ne; ++b) {
        const double db = s.o.auc(b, j, t + 1) - s.o.au(b, i, j, t);
        const double da = s.o.auc(a, j, t + 1) - s.o.au(a, i, j, t);
        at(w.Ps, b, a, ne) = at(w.Ps, b, a, ne) +
            (((db * da) + s.o.Pu(b, a, i, j, t)) * s.o.utpr(i, j, t)) / pr;
      }
  }
  for (int a = 0; a < ne; ++a)
    for (int b = 0; b < ne; ++b) s.o.Puc(b, a, j, t + 1) = at(w.Ps, b, a, ne);
}

}  // namespace baseline
}  // namespace dravon
