// Kim's smoother: a backward recursion over the arrays that the
// regime-switching filter leaves, from the last slice back to the start.
//
// Slices follow the filter: slice s holds the estimates after time point
// s-1 (slice 0 is the start), and the pairs of time point t join regime j
// at slice t ("from") to regime k at slice t+1 ("to"), predicted with
// regime k's model from regime j's collapsed estimate.
#ifndef DRAVON_SMOOTHER_SMOOTHER_H
#define DRAVON_SMOOTHER_SMOOTHER_H

#include <cstddef>

namespace dravon {
namespace smoother {

using index_t = std::ptrdiff_t;

struct Dims {
  index_t nt, nm, ne;
};

// The filter's arrays that the smoother reads, in the filter's layouts.
struct Filtered {
  const double* H;    // ne x ne x nm (x nt): state transition of each regime
  index_t H_step;     // elements between time points' H: 0 or ne^2 nm
  const double* pr;   // nm x (nt+1): filtered regime probabilities
  const double* tpr;  // nm x nm x nt: tpr[k, j, t] = p[k, j] pr[j, t]
  const double* utpr; // nm x nm x nt: utpr[j, k, t], posterior pair weights,
                      // or nullptr for Kim's step (see probabilities.cpp)
  const double* auc;  // ne x nm x (nt+1): filtered state of each regime
  const double* Puc;  // ne x ne x nm x (nt+1): and its covariance
  const double* ap;   // ne x nm x nm x nt: ap[., j, k, t], pair prediction
  const double* Pp;   // ne x ne x nm x nm x nt: its covariance
};

// What the smoother writes, every slice given all the data.
struct Smoothed {
  double* prob;         // nm x (nt+1): P(S = j at slice s | all)
  double* joint;        // nm x nm x nt: [j, k, t], P(j at slice t, k at t+1 | all)
  double* state;        // ne x nm x (nt+1): E(a | S = j at slice s, all)
  double* cov;          // ne x ne x nm x (nt+1): and its covariance
  double* mixed_state;  // ne x (nt+1): the state mixed over the regimes
  double* mixed_cov;    // ne x ne x (nt+1): its covariance, spread included
};

void smooth(const Dims& d, const Filtered& f, const Smoothed& out);

// The regime probabilities alone (out.prob and out.joint; f's and out's
// states are not read or written): the bits of smooth()'s.
void smooth_regimes(const Dims& d, const Filtered& f, const Smoothed& out);

}  // namespace smoother
}  // namespace dravon

#endif
