// Time points of a state-free model at a zero state in the likelihood-only
// filter. There v and F of a pair depend only on its regime j, so the
// density's factors e_j = exp(-v_j' F_j^-1 v_j / 2) and sqrt|F_j| are formed
// once per regime and time point; each pair with p[j, i] != 0 adds only
// ((tpr g) e_j) / sqrt|F_j| in the order of the full filter.
#ifndef DRAVON_FILTER_STATE_FREE_H
#define DRAVON_FILTER_STATE_FREE_H

#include "filter/state.h"

namespace dravon {
namespace filter {

struct StateFree {
  explicit StateFree(const State& s);
  // For regime j, the regimes i with p[j, i] != 0: from[start[j] ..
  // start[j + 1] - 1], ascending.
  void list_pairs(const double* p);

  index_t nm;
  host::Block<index_t> start, from;  // nm + 1, nm^2
  host::Block<double> jd;            // the listed pairs' densities, in order
};

// Time point t from the zero state of slice t. True when it is done and
// slice t+1 is the zero state again, with the log-likelihood and the
// probabilities of the full recursion; false, having changed nothing the
// time point reads, when the full recursion would leave the zero state or
// meet a non-finite value: the caller then runs the general time point.
bool state_free_time_point(State& s, StateFree& f, int t);

}  // namespace filter
}  // namespace dravon

#endif
