// The forward pass for the gradient: the filter's own recursion, keeping a
// window of consecutive time points (their pair arrays, collapsed estimates
// and log-likelihood terms) for the backward pass. A long series is taken
// in segments: the first pass keeps, at the start of each segment, the
// collapsed estimates and the running log-likelihood, and the backward pass
// recomputes each earlier segment from there when it reaches it, which gives
// the same bits as keeping every time point.
#ifndef DRAVON_GRADIENT_TAPE_H
#define DRAVON_GRADIENT_TAPE_H

#include <optional>

#include "filter/run.h"
#include "host/host.h"

namespace dravon {
namespace gradient {

using filter::index_t;

// Time points per segment: the whole series when its tape takes at most
// `budget` bytes, else the larger of sqrt(nt) and what fits in the budget.
int segment_length(const filter::Dims& d, double budget);

// The pairs the forward computes (p[j, i] != 0) keep their v, F, au, ap,
// Pu and Pp, one after another; slot says where. Every time point t is
// addressed by its own number; the arrays hold those of the window
// [t0, t0 + len) only.
struct Tape {
  Tape(const filter::Dims& d, const filter::Model& m, int len);

  // Where pair i + nm j of time point t is kept, or -1 when it is skipped.
  index_t at(int t, index_t pair) const {
    return slot[pair + z.pairs * index_t{t - t0}];
  }
  const double* pr_at(int t) const { return pr.get() + z.pr * index_t{t - t0}; }
  const double* auc_at(int t) const { return auc.get() + z.auc * index_t{t - t0}; }
  const double* Puc_at(int t) const { return Puc.get() + z.Puc * index_t{t - t0}; }
  const double* tpr_at(int t) const { return tpr.get() + z.pairs * index_t{t - t0}; }
  const double* utpr_at(int t) const { return utpr.get() + z.pairs * index_t{t - t0}; }
  double Lt_at(int t) const { return Lt[t - t0]; }

  filter::Sizes z;
  int nt, len, t0 = 0;                                      // the window
  index_t kept;                                             // pairs kept, at most
  host::Block<index_t> slot;                                // nm^2 x len
  host::Block<double> v, F, au, ap, Pu, Pp;                 // kept pairs
  host::Block<double> v1, F1, au1, ap1, Pu1, Pp1;           // one time point
  host::Block<double> tpr, utpr;                            // len slices
  host::Block<double> jd;             // one time point: the backward reads utpr
  host::Block<double> pr, auc, Puc;                         // len + 1 slices
  host::Block<double> Lt;       // log jm of each time point (0 if missing)
  host::Block<char> missing;    // nt: some y[., t] is NA
  // The forward skips the pairs with p[j, i] = 0: the backward forms what
  // it needs of them from regime j's model, G K G' and its source (the
  // first regime with the same H, G K G', W and R, whose pairs share
  // their covariances).
  host::Block<double> GKG;      // ne x ne x nm
  host::Block<int> source;      // nm
};

// The forward pass over `in` into `tape`, one segment at a time.
class Recorder {
 public:
  Recorder(const filter::LoglikInput& in, Tape& tape);

  // Every time point, keeping each segment's start; the last segment stays
  // on the tape. The log-likelihood.
  double run();
  // The segment of time point t onto the tape, recomputed from its start
  // unless it is there.
  void hold(int t);

 private:
  void start_window(int t0);
  void run_window();

  const filter::LoglikInput& in_;
  Tape& tape_;
  filter::State s_;
  index_t segments_;
  host::Block<double> start_;   // pr, auc, Puc of each segment's first slice
  host::Block<double> L_;       // the running log-likelihood there
};

}  // namespace gradient
}  // namespace dravon

#endif
