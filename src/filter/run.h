// What the full filter and the likelihood-only filter share: the dimension
// check, the slice sizes, the per-call preparation and the time point.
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

// The full filter over the caller's arrays; kfilter_timeloop runs it with
// the default options.
struct Options {
  bool scaled = false;  // log-sum-exp of the pair densities
  index_t p_step = 0;   // 0: one transition matrix; nm^2: one per time point
  Model steps{};        // the time steps of the other system arrays
  int burn = 0;         // time points filtered but not summed
  double* terms = nullptr;  // nt: each time point's log-likelihood term
};
void run(const Args& args, const Options& options);

// The likelihood-only filter: the same recursion, keeping one time point's
// pair arrays and two slices of the collapsed estimates, so that memory does
// not grow with nt.
struct LoglikInput {
  Dims d;
  Model m;
  const double *y, *x;             // ny x nt, nx x nt
  const double *pr0, *auc0, *Puc0;  // the starting slice
  bool scaled;                      // log-sum-exp of the pair densities
  bool exact = true;                // false: H Puc H' in O(ne^3) flops
  int burn = 0;                     // time points filtered but not summed
};

// The log-likelihood; when probs is not null, the filtered regime
// probabilities into it (nt x nm, column-major).
double loglik_only(const LoglikInput& in, double* probs);

}  // namespace filter
}  // namespace dravon

#endif
