// The likelihood of a model whose regime fixes its state, as a Hamilton
// filter over the pairs' densities without the state's covariances.
//
// A model of one observed variable with c = 0, R = 0, W = (1, 0, ..., 0),
// G K G' = s e1 e1' (s > 0), H a companion matrix (rows below the first the
// shift a[l + 1] = a[l]) and a start of zero covariances keeps Pu = 0: each
// pair predicts Pp = s e1 e1', F = s and updates to
//   au[i, j] = (y[t] - B_j x[t], a_i[1], ..., a_i[ne - 1]).
// When every regime i that can precede j holds the same a_i[1 .. ne - 1]
// (as the composites of a switching autoregression do), the collapse is
// exact and the filter is
//   f[i, j] = N(y[t]; H_j[1, ] a_i + B_j x[t], s_j),
//   pr[j, t] = sum_i p[j, i] pr[i, t-1] f[i, j] / (their sum over i, j),
// the value of the full recursion in exact arithmetic (not to its last bit:
// it skips the covariances' roundings, so it is opt-in).
#ifndef DRAVON_FILTER_FIXED_STATE_H
#define DRAVON_FILTER_FIXED_STATE_H

#include "filter/state.h"

namespace dravon {
namespace filter {

// What keeps a model's state from being fixed by its regime; ok when nothing.
enum class Unfixed { ok, observations, varying, c, W, R, noise, H, start, missing, lags };

// The reason in words, for the caller's message.
const char* unfixed_reason(Unfixed why);

// The model's structure and start, as above.
Unfixed fixed_structure(const Input& in);

// The log-likelihood over the time points from `burn` on, in log-sum-exp
// form; on a model that fixed_structure accepts. `why` is lags, with `at`
// the time point (from 0), when two regimes that can precede one regime
// hold different lagged states; the value is then NaN.
double fixed_state_loglik(const Input& in, int burn, Unfixed& why, int& at);

}  // namespace filter
}  // namespace dravon

#endif
