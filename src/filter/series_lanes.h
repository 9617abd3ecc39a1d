// Time points of the likelihood-only filter for one observed series and a
// state of three to eight elements, regime pairs side by side in vector
// lanes.
//
// Each lane runs one pair's operations in the order of the pair step of one
// series (series_step.cpp), and the collapse's in the order of collapse.cpp;
// a lane rounds as the scalar operation does, so the bits are the general
// time point's. The pairs of origin i whose regimes share H, G K G', W and R
// share their prediction and update (a "unit": i and that source regime),
// formed once, kLanes units to a block. The collapse runs kLanes regimes j
// to a block, lane by lane over their kept pairs; the collapsed estimates
// stay in the lanes' layout from one time point to the next.
#ifndef DRAVON_FILTER_SERIES_LANES_H
#define DRAVON_FILTER_SERIES_LANES_H

#include <optional>

#include "filter/state.h"
#include "filter/structure.h"
#include "kernels/simd.h"

namespace dravon {
namespace filter {

// Lanes per block: two AVX2 registers (two independent chains of each
// operation) or one AVX-512 register.
constexpr int kLanes = 4;

// Where each block's lanes read and write, fixed while p's zeros are; the
// offsets count doubles into the blocks' storage, where element e of a
// block's lane k is at kLanes e + k from the block's start.
struct LanePlan {
  int ne;
  // unit blocks: the source regime, the state's offsets of the lanes'
  // origins, whether they are one state block in order
  index_t units;
  const index_t *unit_source, *unit_from;
  const unsigned char* unit_in_order;
  // regime blocks: their pair blocks (block_start[b] .. block_start[b + 1]
  // - 1, the kept pairs' ranks)
  index_t blocks;
  const index_t* block_start;
  // pair blocks: the unit's offset, p's index j + nm i, the origin i and
  // the lane's mask (-1 for a pair, 0 for none) of each lane, whether the
  // units are one unit block in order
  const index_t *pair_unit, *pair_p, *pair_from;
  const long long* pair_mask;
  const unsigned char* pair_in_order;
  // regime blocks' lanes of c_j and W_j (ne x kLanes each)
  const double *block_c, *block_W;
  // the model: H, G K G', W and R of regime j at j times their size; the
  // largest |H_j|; H_j's pattern; whether H_j is a companion matrix (row 1
  // without zeros, below it only the subdiagonal, none of it zero)
  const double *H, *GKG, *W, *R, *H_max;
  const Pattern* const* pattern;
  const unsigned char* companion;
};

// One time point's storage and data.
struct LaneStep {
  const double* state;  // slice t: auc, Puc of each regime block
  double* next;         // slice t+1
  double* units;        // ap - c, K, F^-1, sqrt|F|, Pu of each unit block
  double* pairs;        // au and jd of each pair block
  double* pr;           // pr of each regime block at t+1
  const double* Bx;     // B_j x[t] of each regime block
  const double* p;      // p of time point t
  const double* pr_t;   // pr at t, by regime
  double y, g;
  double r;             // 1 / jm, for the collapse
};

// Every unit block's prediction and update, then every pair block's
// innovation, update and density; false where a lane's auc or Puc could
// make a dropped term of H auc or H Puc H' other than +-0.
bool lanes_predict(const LanePlan& T, const LaneStep& w);
// Every regime block's collapse into w.next and w.pr; false where a NaN
// appears.
bool lanes_collapse(const LanePlan& T, const LaneStep& w);
#if DRAVON_AVX2
bool lanes_predict_avx2(const LanePlan& T, const LaneStep& w);
bool lanes_collapse_avx2(const LanePlan& T, const LaneStep& w);
#endif

// Whether the lanes apply to the likelihood-only run s: one observed
// series, three to eight state elements, exact sums in the unscaled form,
// arrays other than p, c and B constant, no state-free shortcut.
bool series_lanes_apply(const State& s);

// The plan's tables and the lanes' storage, taken for one plan.
struct LaneStorage {
  LaneStorage(index_t indices, index_t masks, index_t flags, index_t values, index_t nm);

  host::Block<index_t> index;
  host::Block<long long> mask;
  host::Block<unsigned char> flag;
  host::Block<double> value;
  host::Block<const Pattern*> pattern;  // nm
  LanePlan plan;
  index_t pairs;              // the kept pairs
  index_t *block_regime;      // the regime of each regime block's lane
  index_t *slot;              // regime j's lane in the state blocks, by j
  index_t *jd_at;             // each kept pair's jd, in the pair order
  double *state[2], *units, *pairs_out, *pr, *Bx, *c;
};

class SeriesLanes {
 public:
  explicit SeriesLanes(const State& s);
  // Time point t. False where it does not apply (a missing observation, a
  // failed guard, a NaN, a likelihood term that is not finite), having
  // written slice t back into the filter's arrays and changed nothing else
  // that the general time point reads: the caller then runs that.
  bool time_point(State& s, int t);

 private:
  void plan(const State& s, const double* p);
  void into_lanes(const State& s, int t);
  void out_of_lanes(State& s, int t);

  index_t ne_, nm_;
  bool avx2_;
  bool usable_ = true;
  bool in_lanes_ = false;  // slice t's estimates are in the lanes (only)
  int current_ = 0;        // the state blocks that hold slice t
  host::Block<unsigned char> zeros_;  // p's zeros the plan is for
  std::optional<LaneStorage> store_;
};

}  // namespace filter
}  // namespace dravon

#endif
