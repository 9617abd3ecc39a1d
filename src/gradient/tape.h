// The forward pass for the gradient: the filter's own recursion, keeping
// every time point's pair arrays and collapsed estimates for the backward
// pass, and the log-likelihood term of each time point.
#ifndef DRAVON_GRADIENT_TAPE_H
#define DRAVON_GRADIENT_TAPE_H

#include "filter/run.h"
#include "host/host.h"

namespace dravon {
namespace gradient {

using filter::index_t;

// The pairs the forward computes (p[j, i] != 0) keep their v, F, au, ap,
// Pu and Pp, one after another; slot says where.
struct Tape {
  Tape(const filter::Dims& d, const filter::Model& m);

  filter::Tracks tracks() const;
  // Where pair i + nm j of time point t is kept, or -1 when it is skipped.
  index_t at(int t, index_t pair) const { return slot[pair + z.pairs * t]; }

  filter::Sizes z;
  index_t kept;                                             // pairs kept
  host::Block<index_t> slot;                                // nm^2 x nt
  host::Block<double> v, F, au, ap, Pu, Pp;                 // kept pairs
  host::Block<double> v1, F1, au1, ap1, Pu1, Pp1;           // one time point
  host::Block<double> tpr, utpr;                            // nt slices
  host::Block<double> jd;             // one time point: the backward reads utpr
  host::Block<double> pr, auc, Puc;                         // nt + 1 slices
  host::Block<double> Lt;       // log jm of each time point (0 if missing)
  host::Block<char> missing;    // some y[., t] is NA
  // The forward skips the pairs with p[j, i] = 0: the backward forms what
  // it needs of them from regime j's model, G K G' and its source (the
  // first regime with the same H, G K G', W and R, whose pairs share
  // their covariances).
  // Both per time point where the model's arrays change over time, G K G'
  // then kept for every t (where G or K change) and no regime shares.
  host::Block<double> GKG;      // ne x ne x nm (x nt)
  host::Block<int> source;      // nm
};

// Runs the filter over in, keeping everything in tape; the log-likelihood.
double record(const filter::LoglikInput& in, Tape& tape);

}  // namespace gradient
}  // namespace dravon

#endif
