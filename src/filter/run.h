// The engine's runs over a decoded Input: the full filter, which writes
// every output, and the likelihood-only filter; what they share: the
// dimension check, the slice sizes, the per-call preparation and the time
// point.
#ifndef DRAVON_FILTER_RUN_H
#define DRAVON_FILTER_RUN_H

#include "filter/state.h"

namespace dravon {
namespace filter {

// A negative dimension, or no observed variable, is rejected with a message
// naming the routine, before anything is written.
Dims read_dims(int nt, int nm, int ne, int ny, int nx, const char* routine);

// Elements of one time point's slice of each array.
struct Sizes {
  explicit Sizes(const Dims& d);
  index_t v, F, pairs, au, Pu, pr, auc, Puc;
};

// Every time point's slices of the outputs in `arrays`, one per row of the
// table, each of its full shape.
Tracks full_tracks(const Dims& d, double* const* arrays);

// The full filter over tracks of every time point (in.pr0, auc0 and Puc0
// into slice 0, in place for kfilter_timeloop): the trace, the scratch, the
// time loop; the log-likelihood. When terms is not null, each time point's
// log-likelihood term into it (nt, 0 where missing).
double run(const Input& in, const Tracks& tracks, const Options& options,
           double* terms = nullptr);

// The likelihood-only filter: the same recursion, keeping one time point's
// pair arrays and two slices of the collapsed estimates, so that memory does
// not grow with nt. The log-likelihood; when probs is not null, the filtered
// regime probabilities into probs (nt x nm, column-major).
double loglik_only(const Input& in, const Options& options, double* probs);

}  // namespace filter
}  // namespace dravon

#endif
