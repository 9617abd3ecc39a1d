// The steps of one time point, in the order the time loop runs them:
// for every pair (j outer, i inner) pair_step then pair_contribution; then
// time_point_step; then for every regime j regime_probability and collapse.
#ifndef DRAVON_BASELINE_STEPS_H
#define DRAVON_BASELINE_STEPS_H

#include "state.h"

namespace dravon {
namespace baseline {

// Kalman prediction and update of pair (i, j) at t.
void pair_step(State& s, int i, int j, int t);

// tpr, and at a complete time point the joint density jd, added to jm.
void pair_contribution(State& s, int i, int j, int t);

// L += log jm at a complete time point; the posterior pair weights utpr.
void time_point_step(State& s, int t);

// pr[j, t+1] = sum_i utpr[i, j, t].
void regime_probability(State& s, int j, int t);

// Moment-matched mean and covariance of regime j into slice t+1.
void collapse(State& s, int j, int t);

}  // namespace baseline
}  // namespace dravon

#endif
