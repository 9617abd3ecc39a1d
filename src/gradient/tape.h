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

struct Tape {
  explicit Tape(const filter::Dims& d);

  filter::Tracks tracks() const;

  filter::Sizes z;
  host::Block<double> v, F, tpr, utpr, jd, au, ap, Pu, Pp;  // nt slices
  host::Block<double> pr, auc, Puc;                         // nt + 1 slices
  host::Block<double> Lt;       // log jm of each time point (0 if missing)
  host::Block<char> missing;    // some y[., t] is NA
  // The forward skips the pairs with p[j, i] = 0: the backward forms what
  // it needs of them from regime j's model, G K G' and its source (the
  // first regime with the same H, G K G', W and R, whose pairs share
  // their covariances).
  host::Block<double> GKG;      // ne x ne x nm
  host::Block<int> source;      // nm
};

// Runs the filter over in, keeping everything in tape; the log-likelihood.
double record(const filter::LoglikInput& in, Tape& tape);

}  // namespace gradient
}  // namespace dravon

#endif
