// The gradient of the log-likelihood with respect to every model array and
// the starting values, by reverse-mode (adjoint) differentiation of the
// filter's recursion: one forward pass that keeps each time point, then one
// backward pass over the time points.
#ifndef DRAVON_GRADIENT_GRADIENT_H
#define DRAVON_GRADIENT_GRADIENT_H

#include "filter/run.h"

namespace dravon {
namespace gradient {

using filter::index_t;

// The caller's zero-filled output arrays, each shaped as its model array:
// c ne x nm, H K G ne x ne x nm, W ny x ne x nm, B ny x nx x nm,
// R ny x ny x nm, p nm x nm (x nt when the model's p has a time
// dimension); pr nm, auc ne x nm, Puc ne x ne x nm.
struct Gradient {
  double *c, *H, *B, *K, *G, *R, *W, *p, *pr, *auc, *Puc;
};

// Why the gradient is NaN, if it is.
enum class Outcome {
  ok,
  not_finite,   // the log-likelihood is infinite or NaN
  zero_regime,  // a regime of probability exactly 0 feeds the likelihood
};

struct Result {
  double loglik;
  Outcome outcome;
  int regime, time;  // zero_regime: the regime and the slice (t + 1)
};

// The log-likelihood (bit for bit the likelihood-only filter's) and its
// gradient into g; every element of g is NaN unless the outcome is ok.
// With options.zero_p the pairs the forward skipped (p[j, i] = 0) get no backward
// work at all and those elements of g.p are 0, not d log L / d p[j, i]:
// for a caller whose p has structural zeros; every other element is the
// same as without it. The forward keeps options.segment time points at a
// time (0: the whole series when its tape fits in tape_budget bytes, else
// segments of that size or of sqrt(nt) time points, the larger) and
// recomputes the earlier segments; the bits do not depend on it.
constexpr double tape_budget = 32e6;
Result loglik_gradient(const filter::Input& in, const filter::Options& options,
                       const Gradient& g);

// The same for a model whose observations never see the state (W = 0, the
// state zero from a zero start, as in a switching regression), by the
// Hamilton filter's own reverse pass: true with the result, g zero but for
// B, R, p and pr; false, g untouched, where the model is not of that kind
// (B and p may change over time, its other arrays not) or the filter
// leaves its state-free path.
bool state_free_gradient(const filter::Input& in, const filter::Options& options,
                         const Gradient& g, Result& result);

}  // namespace gradient
}  // namespace dravon

#endif
