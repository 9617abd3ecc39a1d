// Smoothed regime probabilities. The joint probability of j at slice t and
// k at slice t+1 given all the data is
//   P(S_t = j, S_{t+1} = k | all) = P(S_{t+1} = k | all) w[j, k] / sum_j w[j, k]
// with w[j, k] one of two pair weights of the filter:
// - Kim (1994): the prior weight w = tpr[k, j, t] = p[k, j] P(S_t = j | up to t),
//   which takes P(S_t | S_{t+1}, all) as P(S_t | S_{t+1}, up to t). That is
//   the approximation of the general model, and exact when the density of
//   y[t+1] does not depend on S_t given S_{t+1}.
// - pair: the posterior weight w = utpr[j, k, t] = P(S_t = j, S_{t+1} = k |
//   up to t+1). Exact when the filter is, and the data after t+1 depend on
//   S_t only through S_{t+1} even though y[t+1] depends on the pair (a
//   switching autoregression in composite regimes).
// P(S_t = j | all) = sum_k joint. A pair of prior weight exactly 0 (a
// transition of probability 0, or a regime ruled out at t) has joint 0 and
// is skipped: the sums started at 0.0 are the same without it.
#include "kernels/products.h"
#include "smoother/steps.h"

namespace dravon {
namespace smoother {
namespace {

// The pair weight w[j, k] of time point t.
inline double pair_weight(const Dims& d, const Filtered& f, index_t t,
                          index_t j, index_t k) {
  const index_t nm = d.nm;
  if (f.utpr == nullptr) return f.tpr[k + nm * (j + nm * t)];
  return f.utpr[j + nm * (k + nm * t)];
}

inline bool ruled_out(const Dims& d, const Filtered& f, index_t t, index_t j,
                      index_t k) {
  return f.tpr[k + d.nm * (j + d.nm * t)] == 0.0;
}

}  // namespace

void smooth_probabilities(const Dims& d, const Filtered& f, const Smoothed& s,
                          index_t t, const Work& w) {
  const index_t nm = d.nm;
  const double* next = s.prob + nm * (t + 1);
  double* joint = s.joint + nm * nm * t;    // joint[j, k] at j + nm k
  double* prob = s.prob + nm * t;
  // ratio[k] = P(k at t+1 | all) / sum_j w[j, k]; a regime that the filter
  // gives weight 0 carries none back either
  for (index_t k = 0; k < nm; ++k) {
    double sum = 0.0;
    for (index_t j = 0; j < nm; ++j)
      if (!ruled_out(d, f, t, j, k)) sum = sum + pair_weight(d, f, t, j, k);
    w.ratio[k] = sum == 0.0 ? 0.0 : next[k] / sum;
  }
  zero(nm, prob);
  for (index_t k = 0; k < nm; ++k) {
    double* col = joint + nm * k;
    for (index_t j = 0; j < nm; ++j)
      col[j] = ruled_out(d, f, t, j, k) ? 0.0
                                        : pair_weight(d, f, t, j, k) * w.ratio[k];
    add_scaled(nm, 1.0, col, prob);
  }
}

}  // namespace smoother
}  // namespace dravon
