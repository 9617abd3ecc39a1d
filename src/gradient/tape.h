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
namespace out = filter::out;

// Every output's storage, as the table's tape column says: the time point's
// slice, that slice and the pairs the forward computes (p[j, i] != 0) one
// after another (slot says where), or every slice.
struct Tape {
  Tape(const filter::Dims& d, const filter::Model& m);

  // Where pair i + nm j of time point t is kept, or -1 when it is skipped.
  index_t at(int t, index_t pair) const { return slot[pair + z.pairs * t]; }
  // Slice t of an output kept in every slice.
  const double* slice(int k, int t) const { return o[k].at(t); }
  // Kept pair number `kept_at` of an output kept so.
  const double* pair(int k, index_t kept_at) const {
    return pairs_of[k] + element[k] * kept_at;
  }

  filter::Dims d;
  filter::Sizes z;
  index_t kept;                          // pairs kept
  host::Block<index_t> slot;             // nm^2 x nt
  host::Block<double> block;             // of every output
  filter::Tracks o;                      // the filter's tracks over it
  double* pairs_of[filter::out::count];  // the kept pairs, else null
  index_t element[filter::out::count];   // elements of one pair's slice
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
double record(const filter::Input& in, const filter::Options& options,
              Tape& tape);

}  // namespace gradient
}  // namespace dravon

#endif
