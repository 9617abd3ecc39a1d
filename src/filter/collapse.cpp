// Collapse of the pairs ending in regime j to one mean and covariance by
// matching the first two moments, with weights utpr[i, j, t] / pr[j, t+1].
#include "kernels/products.h"
#include "filter/pair_step.h"
#include "filter/trace.h"

namespace dravon {
namespace filter {

void collapse(State& s, int j, int t) {
  const index_t ne = s.d.ne, nm = s.d.nm;
  Scratch& w = s.w();
  const double* utpr = s.o[out::utpr].at(t) + nm * j;  // utpr[., j, t]
  const double* au = s.o[out::au].at(t) + ne * nm * j;  // au[., ., j, t]
  const double* Pu = s.o[out::Pu].at(t) + ne * ne * nm * j;
  // the lean filter skipped the pairs with p[j, i] = 0, whose terms are 0
  const double* p = s.lean ? s.transition(t) : nullptr;
  const auto skipped = [&](index_t i) {
    return p != nullptr && p[j + nm * i] == 0.0;
  };
  // pr[j, t+1] = sum_i utpr[i, j, t]; a skipped pair's utpr = 0 adds
  // nothing. The pairs kept, in order, for the moments.
  double pr = 0.0;
  index_t* kept = w.kept.get();
  index_t n = 0;
  for (index_t i = 0; i < nm; ++i) {
    const bool skip = skipped(i);
    if (!skip) kept[n++] = i;
    if (!skip || utpr[i] != 0.0) pr = pr + utpr[i];
  }
  s.o[out::pr].at(t + 1)[j] = pr;
  trace::regime_probability(s, t);
  if (s.opt.scaled && pr == 0.0) {
    // a regime that has become impossible: its moments would be 0/0, and
    // its zero weight keeps any finite estimate out of the likelihood
    zero(ne, s.o[out::auc].at(t + 1) + ne * j);
    zero(ne * ne, s.o[out::Puc].at(t + 1) + ne * ne * j);
    return;
  }
  // as = sum_i (au_ij utpr_ij) / pr_j
  zero(ne, w.as.get());
  zero(ne * ne, w.Ps.get());
  for (index_t l = 0; l < n; ++l) {
    const index_t i = kept[l];
    for (index_t k = 0; k < ne; ++k)
      w.as[k] = w.as[k] + (au[k + ne * i] * utpr[i]) / pr;
  }
  trace::collapsed_mean(s, j, t);
  double* auc = s.o[out::auc].at(t + 1) + ne * j;
  for (index_t k = 0; k < ne; ++k) auc[k] = w.as[k];
  // Ps = sum_i (((auc - au_ij)(auc - au_ij)' + Pu_ij) utpr_ij) / pr_j
  for (index_t l = 0; l < n; ++l) {
    const index_t i = kept[l];
    const double* au_i = au + ne * i;
    const double* Pu_i = Pu + ne * ne * i;
    spread_rows(ne, auc, au_i, Pu_i, utpr[i], pr, w.Ps.get());
    trace::collapse_term(s, static_cast<int>(i), j, t);
  }
  trace::collapsed_covariance(s, j, t);
  double* Puc = s.o[out::Puc].at(t + 1) + ne * ne * j;
  for (index_t k = 0; k < ne * ne; ++k) Puc[k] = w.Ps[k];
}

}  // namespace filter
}  // namespace dravon
