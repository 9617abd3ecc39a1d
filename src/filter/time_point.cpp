// One time point of the filter, and the per-call set-up both entries share.
#include <cmath>

#include "kernels/products.h"
#include "filter/pair_step.h"
#include "filter/run.h"
#include "filter/structure.h"
#include "filter/trace.h"
#include "host/host.h"
#include "inversion/inversion.h"

namespace dravon {
namespace filter {
namespace {

// One NA in y[., t] makes the whole time point missing.
bool scan_missing(const State& s, int t) {
  const double* y = s.y + index_t{s.d.ny} * t;
  for (int r = 0; r < s.d.ny; ++r)
    if (std::isnan(y[r]) && host::is_na(y[r])) {
      trace::missing_time_point(s, t);
      return true;
    }
  return false;
}

// The pairs of time point t. The likelihood-only filter skips those with
// p[j, i] = 0, which add nothing. At an untraced time point a pair whose
// regime shares its covariances with an earlier pair's of the same i copies
// them, and a state-free model at a zero state takes the shortcut; both
// write every output of the pair as the full step does.
void pairs(State& s, int t) {
  const index_t nm = s.d.nm, ne = s.d.ne;
  const double* p = s.transition(t);
  const bool quick = !s.traced;
  // with a v_j that is not finite, the general step forms every pair, so
  // that a NaN carries the bits of the traced filter
  const bool zero_state = quick && s.no_state &&
                          all_zero(ne * nm, s.o[out::auc].at(t)) &&
                          all_zero(ne * ne * nm, s.o[out::Puc].at(t)) &&
                          (s.missing || no_state_innovations(s, t));
  const bool share = quick && s.shared;
  if (share) s.shared->clear();
  // a skipped pair: tpr = 0 and, at a complete time point, jd = 0 (a log
  // density of -Inf), which leave jm unchanged
  double* tpr = s.o[out::tpr].at(t);
  double* jd = s.missing ? nullptr : s.o[out::jd].at(t);
  const double no_density = s.opt.scaled ? -HUGE_VAL : 0.0;
  trace::transition(s);
  for (int j = 0; j < s.d.nm; ++j)
    for (int i = 0; i < s.d.nm; ++i) {
      if (s.lean && p[j + nm * i] == 0.0) {
        tpr[j + nm * i] = 0.0;
        if (jd != nullptr) jd[j + nm * i] = no_density;
        continue;
      }
      const Pair q = pair_slices(s, i, j, t);
      if (zero_state) {
        no_state_pair(s, q);
        no_state_contribution(s, q);
        s.pacer.spend(s.pair_work);
        continue;
      }
      if (share) {
        const index_t from = s.shared->done[i + nm * s.structure->source(j)];
        if (from >= 0) {
          shared_pair_step(s, q, pair_slices(s, i, static_cast<int>(from), t));
        } else {
          pair_step(s, q);
          remember_pair(s, q);
        }
      } else {
        pair_step(s, q);
      }
      pair_contribution(s, q);
      // the host's check costs more than a small model's time point, and a
      // large model's time point is too long to wait for
      s.pacer.spend(s.pair_work);
    }
}

}  // namespace

Sizes::Sizes(const Dims& d) {
  const index_t ne = d.ne, ny = d.ny, nm = d.nm;
  pairs = nm * nm;
  v = ny * pairs;
  F = ny * ny * pairs;
  au = ne * pairs;
  Pu = ne * ne * pairs;
  pr = nm;
  auc = ne * nm;
  Puc = ne * ne * nm;
}

Scratch::Scratch(const Dims& d)
    : HPucH(count(index_t{d.ne} * d.ne)),
      GKG(count(index_t{d.ne} * d.ne * d.nm)),
      PpW(count(index_t{d.ne} * d.ny)),
      PpWFinv(count(index_t{d.ne} * d.ny)),
      F_(d.ny),
      Finv(count(index_t{d.ny} * d.ny)),
      vtFinvv(1),
      Ps(count(index_t{d.ne} * d.ne)),
      v1(count(d.ny)),
      as(count(d.ne)),
      rp(count(d.ny)),
      HPuc(count(2 * index_t{d.ne} * d.ne)),
      kept(count(d.nm)),
      lanes(spd_inverse_work(d.ny)) {}

void prepare(State& s) {
  s.all = s.m;
  s.varying = Varying(s.m);
  prepare_noise(s);
  // (2 pi)^(-ny/2)
  s.g = std::pow(6.283185307179586, -static_cast<double>(s.d.ny) * 0.5);
  const Dims& d = s.d;
  const double* GKG = s.w().GKG.get();
  s.structure.emplace(d, s.m.H, GKG, s.m.W, s.m.R);
  // H Puc H', the F products and inverse, the update and the collapse
  const double ne = d.ne, ny = d.ny;
  s.pair_work = 2 * ne * ne * ne * ne + 2 * ne * ne * ny + ny * ny * ny + 1;
  // where the arrays change over time, the shortcuts are decided anew at
  // every time point; the no-state form needs its state arrays constant
  if (s.structure->shares() || s.varying.structure) s.shared.emplace(d);
  if (!s.varying.state && state_free(d, s.m.c, s.m.H, GKG, s.m.W))
    prepare_no_state(s);
}

void model_views(Views& v, const Model& m, const Dims& d) {
  v.H = Array(m.H, "H", true, {d.ne, d.ne, d.nm});
  v.B = Array(m.B, "B", true, {d.ny, d.nx, d.nm});
  v.R = Array(m.R, "R", true, {d.ny, d.ny, d.nm});
  v.W = Array(m.W, "W", true, {d.ny, d.ne, d.nm});
  v.K = Array(m.K, "K", false, {d.ne, d.ne, d.nm});
  v.G = Array(m.G, "G", false, {d.ne, d.ne, d.nm});
  v.c = Array(m.c, "c", false, {d.ne, d.nm});
}

void select_time(State& s, int t) {
  if (!s.varying.any || s.selected == t) return;
  s.selected = t;
  s.m = at_time(s.all, t);
  if (s.trace_on()) model_views(s.views, s.m, s.d);
  if (s.varying.noise) prepare_noise(s);
  if (s.varying.structure)
    s.structure->find(s.d, s.m.H, s.w().GKG.get(), s.m.W, s.m.R,
                      s.all.H_step != 0);
}

void run_time_point(State& s, int t) {
  select_time(s, t);
  if (s.T > t)
    trace::time_point(s, t);
  else
    s.T = 0;
  s.missing = scan_missing(s, t);
  s.traced = s.T != 0;
  s.jm = 0.0;
  if (s.structure->any_sparse()) s.structure->check_Puc(s.d.ne, s.o[out::Puc].at(t));
  pairs(s, t);
  time_point_step(s, t);
  for (int j = 0; j < s.d.nm; ++j) collapse(s, j, t);
}

}  // namespace filter
}  // namespace dravon
