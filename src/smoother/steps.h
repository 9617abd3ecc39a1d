// The steps of one backward slice of the smoother, and the scratch they
// share. Slice t is smoothed from slice t+1 and the pairs of time point t.
#ifndef DRAVON_SMOOTHER_STEPS_H
#define DRAVON_SMOOTHER_STEPS_H

#include "smoother/smoother.h"

namespace dravon {
namespace smoother {

// Scratch of one call, sized once (views into one block).
struct Work {
  double* ratio;   // nm: P(k at t+1 | all) / P(k at t+1 | up to t)
  double* weight;  // nm: P(k at t+1 | j at t, all)
  double* pair;    // ne x nm: a_{t|T} of each pair (j, k), k = 0 .. nm-1
  double* gain;    // ne x ne: P_{t|t}^j H_k' (P_{t+1|t}^{(j,k)})^+
  double* cross;   // ne x ne: P_{t|t}^j H_k', then gain (P^k_{t+1|T} - P_{t+1|t})
  double* inverse; // ne x ne: (P_{t+1|t}^{(j,k)})^+
  double* diff;    // ne x ne: P^k_{t+1|T} - P_{t+1|t}^{(j,k)}, then its congruence
  double* gap;     // ne: a^k_{t+1|T} - a_{t+1|t}^{(j,k)}, then a spread
  double* pinv;    // scratch of pseudo_inverse
};

index_t work_size(const Dims& d);
Work carve(const Dims& d, double* block);

// prob and joint of slice t from prob of slice t+1.
void smooth_probabilities(const Dims& d, const Filtered& f, const Smoothed& s,
                          index_t t, const Work& w);

// state and cov of each regime at slice t.
void smooth_states(const Dims& d, const Filtered& f, const Smoothed& s,
                   index_t t, const Work& w);

// mixed_state and mixed_cov of slice t.
void mix(const Dims& d, const Smoothed& s, index_t t);

}  // namespace smoother
}  // namespace dravon

#endif
