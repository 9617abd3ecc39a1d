// The series lanes (series_lanes.h): the plan of blocks and lanes, the time
// point around the lanes' steps, and the portable steps.
#include "filter/series_lanes.h"

#include <algorithm>
#include <cmath>

#include "filter/series_lanes_kernel.h"
#include "kernels/dense.h"
#include "kernels/index.h"

namespace dravon {
namespace filter {

bool lanes_predict(const LanePlan& T, const LaneStep& w) {
  DRAVON_LANES_SIZES(lanes::predict, T, w)
}

bool lanes_collapse(const LanePlan& T, const LaneStep& w) {
  DRAVON_LANES_SIZES(lanes::collapse, T, w)
}

bool series_lanes_apply(const State& s) {
  const Dims& d = s.d;
  return s.lean && s.opt.trace == 0 && s.opt.exact && !s.opt.scaled && d.ny == 1 &&
         d.ne >= 3 && d.ne <= 8 && s.structure && !s.varying.structure && !s.no_state;
}

LaneStorage::LaneStorage(index_t indices, index_t masks, index_t flags, index_t values,
                         index_t nm)
    : index(count(indices)), mask(count(masks)), flag(count(flags)), value(count(values)),
      pattern(count(nm)) {}

namespace {

constexpr index_t W = kLanes;

// The kept pairs of each regime j (p[j, i] != 0), ascending i: from[start[j]
// .. start[j + 1] - 1].
struct Kept {
  Kept(index_t nm, const double* p) : start(count(nm + 1)), from(count(nm * nm)) {
    index_t k = 0;
    for (index_t j = 0; j < nm; ++j) {
      start[j] = k;
      for (index_t i = 0; i < nm; ++i)
        if (p[at(j, i, nm)] != 0.0) from[k++] = i;
    }
    start[nm] = k;
  }
  index_t count_of(index_t j) const { return start[j + 1] - start[j]; }
  index_t origin(index_t j, index_t l) const { return from[start[j] + l]; }

  host::Block<index_t> start, from;
};

// Offset of lane `pos` (block pos / W, lane pos % W) in blocks of `size`
// doubles per lane.
index_t lane_offset(index_t pos, index_t size) { return W * size * (pos / W) + pos % W; }

// Whether W positions are one block's lanes in order.
bool in_order(const index_t* pos) {
  bool ok = pos[0] % W == 0;
  for (index_t k = 1; k < W; ++k) ok = ok && pos[k] == pos[0] + k;
  return ok;
}

// The units of the kept pairs: the pairs' distinct (source regime, origin),
// by source and then origin, W to a unit block (the last block of a source
// repeats its last unit); the position of each kept pair's unit, and each
// unit block's source and lanes' origins.
struct Units {
  Units(const Structure& st, const Kept& kept, index_t nm);
  index_t at(const Kept& kept, index_t j, index_t l) const { return position[kept.start[j] + l]; }

  host::Block<index_t> position, source, origin;
  index_t blocks = 0;
};

Units::Units(const Structure& st, const Kept& kept, index_t nm)
    : position(count(kept.start[nm])), source(count(kept.start[nm] + nm)),
      origin(count(W * (kept.start[nm] + nm))) {
  // of[source + nm i]: the unit's position, -1 for none
  host::Block<index_t> of(count(nm * nm));
  const auto key = [&](index_t j, index_t l) {
    return st.source(static_cast<int>(j)) + nm * kept.origin(j, l);
  };
  for (index_t k = 0; k < nm * nm; ++k) of[k] = -1;
  for (index_t j = 0; j < nm; ++j)
    for (index_t l = 0; l < kept.count_of(j); ++l) of[key(j, l)] = 0;
  for (index_t src = 0; src < nm; ++src) {
    index_t n = 0;
    for (index_t i = 0; i < nm; ++i) {
      if (of[src + nm * i] < 0) continue;
      of[src + nm * i] = W * blocks + n;
      source[blocks + n / W] = src;
      origin[W * blocks + n] = i;
      ++n;
    }
    for (index_t k = n; k % W != 0; ++k) origin[W * blocks + k] = origin[W * blocks + n - 1];
    blocks += (n + W - 1) / W;
  }
  for (index_t j = 0; j < nm; ++j)
    for (index_t l = 0; l < kept.count_of(j); ++l) position[kept.start[j] + l] = of[key(j, l)];
}

// The regime blocks into regime (lane k of block b: regime[W b + k]), their
// number: W regimes whose kept pairs' units follow each other in one unit
// block where they can, so that a pair block reads its units in one load;
// the others fill the blocks in order, the last block repeats its last
// regime.
index_t regime_blocks(const Kept& kept, const Units& units, index_t nm, index_t* regime) {
  // the regimes with pairs, listed by their first unit: by_first[start[q]
  // .. start[q + 1] - 1] for unit position q
  const index_t positions = W * units.blocks;
  host::Block<index_t> start(count(positions + 2)), by_first(count(nm)), assigned(count(nm));
  for (index_t q = 0; q <= positions + 1; ++q) start[q] = 0;
  for (index_t j = 0; j < nm; ++j)
    if (kept.count_of(j) > 0) ++start[units.at(kept, j, 0) + 2];
  for (index_t q = 2; q <= positions + 1; ++q) start[q] += start[q - 1];
  for (index_t j = 0; j < nm; ++j)
    if (kept.count_of(j) > 0) by_first[start[units.at(kept, j, 0) + 1]++] = j;
  const auto follows = [&](index_t j, index_t last) {
    if (kept.count_of(j) != kept.count_of(last)) return false;
    for (index_t l = 0; l < kept.count_of(j); ++l)
      if (units.at(kept, j, l) != units.at(kept, last, l) + 1) return false;
    return true;
  };
  for (index_t j = 0; j < nm; ++j) assigned[j] = 0;
  index_t blocks = 0;
  for (index_t j0 = 0; j0 < nm; ++j0) {
    if (assigned[j0]) continue;
    index_t* lane = regime + W * blocks;
    index_t n = 0;
    lane[n++] = j0;
    assigned[j0] = 1;
    while (n < W && kept.count_of(j0) > 0) {
      const index_t last = lane[n - 1], q = units.at(kept, last, 0) + 1;
      index_t found = -1;
      if (q % W != 0)
        for (index_t k = start[q]; k < start[q + 1] && found < 0; ++k)
          if (!assigned[by_first[k]] && follows(by_first[k], last)) found = by_first[k];
      if (found < 0) break;
      lane[n++] = found;
      assigned[found] = 1;
    }
    for (index_t j = j0 + 1; n < W && j < nm; ++j)
      if (!assigned[j]) {
        lane[n++] = j;
        assigned[j] = 1;
      }
    for (; n < W; ++n) lane[n] = lane[n - 1];
    ++blocks;
  }
  return blocks;
}

}  // namespace

SeriesLanes::SeriesLanes(const State& s)
    : ne_(s.d.ne), nm_(s.d.nm), avx2_(has_avx2()), zeros_(count(nm_ * nm_)) {
  plan(s, s.transition(0));
}

// The units, the regime blocks and their pair blocks for p's zeros, and the
// tables the lanes read.
void SeriesLanes::plan(const State& s, const double* p) {
  const index_t nm = nm_, N = ne_;
  store_.reset();
  in_lanes_ = false;
  for (index_t k = 0; k < nm * nm; ++k) zeros_[k] = p[k] == 0.0;
  const Kept kept(nm, p);
  const index_t pairs = kept.start[nm];
  usable_ = pairs > 0;
  if (!usable_) return;
  const Units units(*s.structure, kept, nm);
  const index_t chunks = units.blocks;
  const auto unit = [&](index_t j, index_t l) { return units.at(kept, j, l); };
  host::Block<index_t> regime(count(nm + W));
  const index_t blocks = regime_blocks(kept, units, nm, regime.get());
  index_t pair_blocks = 0;
  for (index_t b = 0; b < blocks; ++b) {
    index_t most = 0;
    for (index_t k = 0; k < W; ++k) most = std::max(most, kept.count_of(regime[W * b + k]));
    pair_blocks += most;
  }
  // the storage, in the order of the tables below
  const index_t ES = N + N * N, EU = 2 * N + 2 + N * N, EP = N + 1;
  store_.emplace(chunks * (1 + W) + (blocks + 1) + 3 * W * pair_blocks + W * blocks + nm + pairs,
                 W * pair_blocks, chunks + pair_blocks + nm,
                 nm + 2 * W * N * blocks + 2 * W * ES * blocks + W * EU * chunks +
                     W * EP * pair_blocks + 2 * W * blocks,
                 nm);
  LaneStorage& z = *store_;
  LanePlan& T = z.plan;
  T.ne = static_cast<int>(N);
  index_t* x = z.index.get();
  unsigned char* f = z.flag.get();
  double* v = z.value.get();
  const auto take_index = [&](index_t n) { index_t* r = x; x += n; return r; };
  const auto take_flag = [&](index_t n) { unsigned char* r = f; f += n; return r; };
  const auto take_value = [&](index_t n) { double* r = v; v += n; return r; };
  T.units = chunks;
  index_t* unit_source = take_index(chunks);
  index_t* unit_from = take_index(W * chunks);
  T.blocks = blocks;
  index_t* block_start = take_index(blocks + 1);
  index_t* pair_unit = take_index(W * pair_blocks);
  index_t* pair_p = take_index(W * pair_blocks);
  index_t* pair_from = take_index(W * pair_blocks);
  z.block_regime = take_index(W * blocks);
  z.slot = take_index(nm);
  z.jd_at = take_index(pairs);
  z.pairs = pairs;
  unsigned char* unit_in_order = take_flag(chunks);
  unsigned char* pair_in_order = take_flag(pair_blocks);
  unsigned char* companion = take_flag(nm);
  double* H_max = take_value(nm);
  z.c = take_value(W * N * blocks);
  double* block_W = take_value(W * N * blocks);
  z.state[0] = take_value(W * ES * blocks);
  z.state[1] = take_value(W * ES * blocks);
  z.units = take_value(W * EU * chunks);
  z.pairs_out = take_value(W * EP * pair_blocks);
  z.pr = take_value(W * blocks);
  z.Bx = take_value(W * blocks);
  // regime blocks and their pair blocks
  for (index_t k = 0; k < W * blocks; ++k) z.block_regime[k] = regime[k];
  for (index_t k = W * blocks; k-- > 0;) z.slot[regime[k]] = k;
  index_t pb = 0;
  for (index_t b = 0; b < blocks; ++b) {
    block_start[b] = pb;
    const index_t* lane = regime.get() + W * b;
    index_t most = 0;
    for (index_t k = 0; k < W; ++k) most = std::max(most, kept.count_of(lane[k]));
    for (index_t l = 0; l < most; ++l, ++pb) {
      index_t pos[W];
      for (index_t k = 0; k < W; ++k) {
        const index_t j = lane[k];
        const bool has = l < kept.count_of(j);
        pos[k] = has ? unit(j, l) : kept.count_of(j) > 0 ? unit(j, 0) : 0;
        pair_unit[W * pb + k] = lane_offset(pos[k], EU);
        pair_p[W * pb + k] = has ? at(j, kept.origin(j, l), nm) : 0;
        pair_from[W * pb + k] = has ? kept.origin(j, l) : 0;
        z.mask[W * pb + k] = has ? -1 : 0;
      }
      pair_in_order[pb] = in_order(pos);
    }
  }
  block_start[blocks] = pb;
  for (index_t j = 0, k = 0; j < nm; ++j)
    for (index_t l = 0; l < kept.count_of(j); ++l, ++k)
      z.jd_at[k] = W * EP * (block_start[z.slot[j] / W] + l) + W * N + z.slot[j] % W;
  // unit blocks: their origins' lanes in the state blocks
  for (index_t u = 0; u < chunks; ++u) {
    unit_source[u] = units.source[u];
    index_t pos[W];
    for (index_t k = 0; k < W; ++k) {
      pos[k] = z.slot[units.origin[W * u + k]];
      unit_from[W * u + k] = lane_offset(pos[k], ES);
    }
    unit_in_order[u] = in_order(pos);
  }
  // the source regimes' H: pattern (finite H), largest magnitude, companion
  // form; c and W in the lanes
  usable_ = true;
  for (index_t u = 0; u < chunks; ++u) {
    const index_t j = unit_source[u];
    if (u > 0 && unit_source[u - 1] == j) continue;
    z.pattern[j] = s.structure->finite_H(static_cast<int>(j));
    usable_ = usable_ && z.pattern[j] != nullptr;
    const double* H = s.m.H + N * N * j;
    double top = 0.0;
    for (index_t k = 0; k < N * N; ++k)
      if (std::fabs(H[k]) > top) top = std::fabs(H[k]);
    H_max[j] = top;
    companion[j] = 1;
    for (index_t r = 0; r < N; ++r)
      for (index_t m = 0; m < N; ++m)
        if ((H[at(r, m, N)] != 0.0) != (r == 0 || m == r - 1)) companion[j] = 0;
  }
  for (index_t b = 0; b < blocks; ++b)
    for (index_t e = 0; e < N; ++e)
      for (index_t k = 0; k < W; ++k) {
        const index_t j = z.block_regime[W * b + k];
        block_W[W * (N * b + e) + k] = s.m.W[N * j + e];
        z.c[W * (N * b + e) + k] = s.m.c[N * j + e];
      }
  T.unit_source = unit_source;
  T.unit_from = unit_from;
  T.unit_in_order = unit_in_order;
  T.block_start = block_start;
  T.pair_unit = pair_unit;
  T.pair_p = pair_p;
  T.pair_from = pair_from;
  T.pair_mask = z.mask.get();
  T.pair_in_order = pair_in_order;
  T.block_c = z.c;
  T.block_W = block_W;
  T.H_max = H_max;
  T.pattern = z.pattern.get();
  T.companion = companion;
}

// Slice t's estimates from the filter's arrays into the state blocks.
void SeriesLanes::into_lanes(const State& s, int t) {
  const LaneStorage& z = *store_;
  const index_t N = ne_, ES = N + N * N;
  const double* auc = s.o[out::auc].at(t);
  const double* Puc = s.o[out::Puc].at(t);
  double* state = z.state[current_];
  for (index_t b = 0; b < z.plan.blocks; ++b)
    for (index_t k = 0; k < W; ++k) {
      const index_t j = z.block_regime[W * b + k];
      double* lane = state + W * ES * b + k;
      for (index_t e = 0; e < N; ++e) lane[W * e] = auc[N * j + e];
      for (index_t e = 0; e < N * N; ++e) lane[W * (N + e)] = Puc[N * N * j + e];
    }
  in_lanes_ = true;
}

// The state blocks back into slice t of the filter's arrays.
void SeriesLanes::out_of_lanes(State& s, int t) {
  if (!in_lanes_) return;
  const LaneStorage& z = *store_;
  const index_t N = ne_, ES = N + N * N;
  double* auc = s.o[out::auc].at(t);
  double* Puc = s.o[out::Puc].at(t);
  const double* state = z.state[current_];
  for (index_t j = 0; j < nm_; ++j) {
    const double* lane = state + lane_offset(z.slot[j], ES);
    for (index_t e = 0; e < N; ++e) auc[N * j + e] = lane[W * e];
    for (index_t e = 0; e < N * N; ++e) Puc[N * N * j + e] = lane[W * (N + e)];
  }
  in_lanes_ = false;
}

bool SeriesLanes::time_point(State& s, int t) {
  const double y = s.y[t];
  const double* p = s.transition(t);
  bool same_zeros = true;
  if (s.m.p_step != 0)
    for (index_t k = 0; k < nm_ * nm_ && same_zeros; ++k) same_zeros = zeros_[k] == (p[k] == 0.0);
  if (!usable_ || (std::isnan(y) && host::is_na(y)) || !same_zeros) {
    out_of_lanes(s, t);
    if (!same_zeros) plan(s, p);
    return false;
  }
  if (!in_lanes_) into_lanes(s, t);
  LaneStorage& z = *store_;
  LanePlan& T = z.plan;
  const index_t N = ne_, nx = s.d.nx;
  T.H = s.m.H;
  T.GKG = s.w().GKG.get();
  T.W = s.m.W;
  T.R = s.m.R;
  const double* x = s.x + nx * t;
  for (index_t b = 0; b < T.blocks; ++b)
    for (index_t k = 0; k < W; ++k) {
      const index_t j = z.block_regime[W * b + k];
      if (s.m.c_step != 0)
        for (index_t e = 0; e < N; ++e) z.c[W * (N * b + e) + k] = s.m.c[N * j + e];
      // B x
      double Bx = 0.0;
      for (index_t l = 0; l < nx; ++l) Bx = Bx + s.m.B[nx * j + l] * x[l];
      z.Bx[W * b + k] = Bx;
    }
  const LaneStep w{z.state[current_], z.state[1 - current_], z.units, z.pairs_out, z.pr,
                   z.Bx, p, s.o[out::pr].at(t), y, s.g, 0.0};
#if DRAVON_AVX2
  const bool predicted = avx2_ ? lanes_predict_avx2(T, w) : lanes_predict(T, w);
#else
  const bool predicted = lanes_predict(T, w);
#endif
  // jm = sum of jd in the pair order; L += log jm
  double jm = 0.0;
  for (index_t k = 0; predicted && k < z.pairs; ++k) jm = jm + z.pairs_out[z.jd_at[k]];
  const double term = std::log(jm), r = 1.0 / jm;
  bool collapsed = false;
  if (predicted && std::isfinite(term) && std::isfinite(r)) {
    LaneStep wr = w;
    wr.r = r;
#if DRAVON_AVX2
    collapsed = avx2_ ? lanes_collapse_avx2(T, wr) : lanes_collapse(T, wr);
#else
    collapsed = lanes_collapse(T, wr);
#endif
  }
  if (!collapsed) {
    out_of_lanes(s, t);
    return false;
  }
  s.jm = jm;
  s.add_term(t, term);
  double* pr = s.o[out::pr].at(t + 1);
  for (index_t j = 0; j < nm_; ++j) pr[j] = z.pr[z.slot[j]];
  current_ = 1 - current_;
  s.pacer.spend(s.pair_work * static_cast<double>(z.pairs));
  return true;
}

}  // namespace filter
}  // namespace dravon
