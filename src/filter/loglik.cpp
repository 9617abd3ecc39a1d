// The likelihood-only filter for optimisers.
#include <optional>

#include "filter/kernels.h"
#include "filter/run.h"
#include "filter/state_free.h"
#include "filter/structure.h"
#include "host/host.h"

namespace dravon {
namespace filter {
namespace {

// Storage of one time point, and of the slices t and t+1 of pr, auc, Puc,
// in one block: one request to the host per call.
struct Lean {
  explicit Lean(const Sizes& z)
      : block(count(z.v + z.F + 3 * z.pairs + 2 * z.au + 2 * z.Pu +
                    2 * (z.pr + z.auc + z.Puc))) {
    double* next = block.get();
    const auto take = [&](index_t n) {
      double* at = next;
      next += n;
      return at;
    };
    tracks = Tracks{{take(z.v), z.v, 0},         {take(z.F), z.F, 0},
                    {take(z.pairs), z.pairs, 0}, {take(z.pairs), z.pairs, 0},
                    {take(z.pairs), z.pairs, 0}, {take(z.au), z.au, 0},
                    {take(z.au), z.au, 0},       {take(z.Pu), z.Pu, 0},
                    {take(z.Pu), z.Pu, 0},       {take(2 * z.pr), z.pr, 1},
                    {take(2 * z.auc), z.auc, 1}, {take(2 * z.Puc), z.Puc, 1}};
  }

  host::Block<double> block;
  Tracks tracks;
};


// Slice t's collapsed estimates all zero.
bool at_zero_state(const State& s, int t) {
  const index_t ne = s.d.ne, nm = s.d.nm;
  return all_zero(ne * nm, s.o.auc.at(t)) && all_zero(ne * ne * nm, s.o.Puc.at(t));
}

}  // namespace

double loglik_only(const LoglikInput& in, double* probs) {
  const Dims& d = in.d;
  const Sizes z(d);
  const Lean lean(z);
  copy(z.pr, in.pr0, lean.tracks.pr.base);
  copy(z.auc, in.auc0, lean.tracks.auc.base);
  copy(z.Puc, in.Puc0, lean.tracks.Puc.base);
  State s{d, in.m, in.y, in.x, lean.tracks, Views{}, nullptr};
  s.scaled = in.scaled;
  s.lean = true;
  s.exact = in.exact;
  s.burn = in.burn;
  s.work.emplace(d);
  prepare(s);
  // a state-free model: its own time points while the state stays zero
  std::optional<StateFree> free;
  if (s.no_state) free.emplace(s);
  for (int t = 0; t < d.nt; ++t) {
    select_time(s, t);
    if (!free || !at_zero_state(s, t) || !state_free_time_point(s, *free, t))
      run_time_point(s, t);
    if (probs != nullptr)
      for (index_t j = 0; j < d.nm; ++j)
        probs[t + index_t{d.nt} * j] = s.o.pr.at(t + 1)[j];
  }
  return s.L;
}

}  // namespace filter
}  // namespace dravon
