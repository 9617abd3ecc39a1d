// The forward pass for the gradient: the filter's own recursion, keeping a
// window of consecutive time points (their pair arrays, collapsed estimates
// and log-likelihood terms) for the backward pass. A long series is taken
// in segments: the first pass keeps, at the start of each segment, the
// collapsed estimates and the running log-likelihood, and the backward pass
// recomputes each earlier segment from there when it reaches it, which gives
// the same bits as keeping every time point.
#ifndef DRAVON_GRADIENT_TAPE_H
#define DRAVON_GRADIENT_TAPE_H

#include "filter/run.h"
#include "host/host.h"

namespace dravon {
namespace gradient {

using filter::index_t;
namespace out = filter::out;

// Time points per segment: the whole series when its tape takes at most
// `budget` bytes, else the larger of sqrt(nt) and what fits in the budget.
int segment_length(const filter::Dims& d, const filter::Model& m,
                   double budget);

// Every output's storage, as the table's tape column says: the time point's
// slice, that slice and the pairs the forward computes (p[j, i] != 0) one
// after another (slot says where), or every slice; of the window of time
// points [t0, t0 + len), each addressed by its own number.
struct Tape {
  Tape(const filter::Dims& d, const filter::Model& m, int len);

  // Where pair i + nm j of time point t is kept, or -1 when it is skipped.
  index_t at(int t, index_t pair) const {
    return slot[pair + z.pairs * index_t{t - t0}];
  }
  double Lt_at(int t) const { return Lt[t - t0]; }
  // G K G' of time point t, ne x ne x nm.
  const double* GKG_at(int t) const { return GKG.get() + GKG_step * (t - t0); }
  // Slice t of an output kept in every slice.
  const double* slice(int k, int t) const { return o[k].at(t); }
  // Kept pair number `kept_at` of an output kept so.
  const double* pair(int k, index_t kept_at) const {
    return pairs_of[k] + element[k] * kept_at;
  }

  filter::Dims d;
  filter::Sizes z;
  int len, t0 = 0;                       // the window
  index_t kept;                          // pairs kept, at most
  index_t GKG_step;                      // ne^2 nm where G or K change, else 0
  host::Block<index_t> slot;             // nm^2 x len
  host::Block<double> block;             // of every output
  filter::Tracks o;                      // the filter's tracks over it
  double* pairs_of[filter::out::count];  // the kept pairs, else null
  index_t element[filter::out::count];   // elements of one pair's slice
  host::Block<double> Lt;       // len: log jm of each time point (0 if missing)
  host::Block<char> missing;    // nt: some y[., t] is NA
  // The forward skips the pairs with p[j, i] = 0: the backward forms what
  // it needs of them from regime j's model, G K G' and its source (the
  // first regime with the same H, G K G', W and R, whose pairs share
  // their covariances).
  // Where the model's arrays change over time no regime is a source of
  // another, and where G or K change G K G' is kept for each time point of
  // the window.
  host::Block<double> GKG;      // ne x ne x nm (x len)
  host::Block<int> source;      // nm
};

// The forward pass over `in` into `tape`, one segment at a time.
class Recorder {
 public:
  Recorder(const filter::Input& in, const filter::Options& options, Tape& tape);

  // Every time point, keeping each segment's start; the last segment stays
  // on the tape. The log-likelihood.
  double run();
  // The segment of time point t onto the tape, recomputed from its start
  // unless it is there.
  void hold(int t);

 private:
  void start_window(int t0);
  void run_window();

  const filter::Input& in_;
  Tape& tape_;
  filter::State s_;
  index_t segments_;
  host::Block<double> start_;   // pr, auc, Puc of each segment's first slice
  host::Block<double> L_;       // the running log-likelihood there
};

}  // namespace gradient
}  // namespace dravon

#endif
