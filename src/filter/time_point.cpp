// One time point of the filter, and the per-call set-up both entries share.
#include <cmath>

#include "filter/pair_step.h"
#include "filter/run.h"
#include "filter/trace.h"
#include "host/host.h"

namespace dravon {
namespace filter {
namespace {

std::size_t count(index_t n) { return static_cast<std::size_t>(n); }

// One NA in y[., t] makes the whole time point missing.
bool scan_missing(const State& s, int t) {
  const double* y = s.y + index_t{s.d.ny} * t;
  for (int r = 0; r < s.d.ny; ++r)
    if (host::is_na(y[r])) {
      trace::missing_time_point(s, t);
      return true;
    }
  return false;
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
      HPuc(count(4 * index_t{d.ne} * d.ne)) {}

void prepare(State& s) {
  prepare_noise(s);
  // (2 pi)^(-ny/2)
  s.g = std::pow(6.283185307179586, -static_cast<double>(s.d.ny) * 0.5);
  // H Puc H', the F products and inverse, the update and the collapse
  const double ne = s.d.ne, ny = s.d.ny;
  s.pair_work = 4 * ne * ne * ne + 6 * ne * ne * ny + 4 * ne * ny * ny +
                ny * ny * ny + 3 * ne * ne;
}

void run_time_point(State& s, int t) {
  if (s.T > t)
    trace::time_point(s, t);
  else
    s.T = 0;
  host::check_interrupt();
  s.missing = scan_missing(s, t);
  s.traced = s.T != 0;
  s.jm = 0.0;
  for (int j = 0; j < s.d.nm; ++j)
    for (int i = 0; i < s.d.nm; ++i) {
      if (i == 0 && j == 0) trace::transition(s);
      const Pair q = pair_slices(s, i, j, t);
      pair_step(s, q);
      pair_contribution(s, q);
      s.pacer.spend(s.pair_work);
    }
  time_point_step(s, t);
  for (int j = 0; j < s.d.nm; ++j) collapse(s, j, t);
}

}  // namespace filter
}  // namespace dravon
