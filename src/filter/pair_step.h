// One regime pair's slices and its Kalman step.
#ifndef DRAVON_FILTER_PAIR_STEP_H
#define DRAVON_FILTER_PAIR_STEP_H

#include "filter/state.h"

namespace dravon {
namespace filter {

// Regime j's model, regime i's collapsed estimate at t, the observation of
// t and the pair's output slices.
struct Pair {
  int i, j, t;
  const double *c, *H, *B, *W, *R, *GKG;
  const double *auc, *Puc;
  const double *y, *x;
  double *ap, *Pp, *v, *F, *au, *Pu;
};

Pair pair_slices(const State& s, int i, int j, int t);

// Prediction, innovation and its covariance, inverse and update of a pair.
void pair_step(State& s, const Pair& q);

// G K G' of every regime, once per call.
void prepare_noise(State& s);

// tpr, and at a complete time point the joint density jd, added to jm.
void pair_contribution(State& s, const Pair& q);

// L += log jm at a complete time point; the posterior pair weights utpr.
void time_point_step(State& s, int t);

// pr[j, t+1] = sum_i utpr[i, j, t], then the moment-matched mean and
// covariance of regime j into slice t+1.
void collapse(State& s, int j, int t);

}  // namespace filter
}  // namespace dravon

#endif
