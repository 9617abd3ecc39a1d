// Smoothed regime probabilities (Kim 1994):
//   P(S_t = j, S_{t+1} = k | all)
//     = P(S_{t+1} = k | all) p[k, j] P(S_t = j | up to t) / P(S_{t+1} = k | up to t)
// where p[k, j] P(S_t = j | up to t) is the filter's tpr[k, j, t] and its
// sum over j the predicted probability of k; P(S_t = j | all) = sum_k joint.
#include "smoother/dense.h"
#include "smoother/steps.h"

namespace dravon {
namespace smoother {

void smooth_probabilities(const Dims& d, const Filtered& f, const Smoothed& s,
                          index_t t, const Work& w) {
  const index_t nm = d.nm;
  const double* tpr = f.tpr + nm * nm * t;  // tpr[k, j] at k + nm j
  const double* next = s.prob + nm * (t + 1);
  double* joint = s.joint + nm * nm * t;    // joint[j, k] at j + nm k
  double* prob = s.prob + nm * t;
  // ratio[k] = P(k at t+1 | all) / sum_j tpr[k, j]; a regime that the
  // filter predicts with probability 0 carries none forward either
  zero(nm, w.ratio);
  for (index_t j = 0; j < nm; ++j) add_scaled(nm, 1.0, tpr + nm * j, w.ratio);
  for (index_t k = 0; k < nm; ++k)
    w.ratio[k] = w.ratio[k] == 0.0 ? 0.0 : next[k] / w.ratio[k];
  zero(nm, prob);
  for (index_t k = 0; k < nm; ++k) {
    double* col = joint + nm * k;
    for (index_t j = 0; j < nm; ++j) col[j] = tpr[k + nm * j] * w.ratio[k];
    add_scaled(nm, 1.0, col, prob);
  }
}

}  // namespace smoother
}  // namespace dravon
