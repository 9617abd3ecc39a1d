// The likelihood-only filter for optimisers.
#include <optional>

#include "kernels/products.h"
#include "filter/run.h"
#include "filter/series_lanes.h"
#include "filter/state_free.h"
#include "filter/structure.h"
#include "host/host.h"

namespace dravon {
namespace filter {
namespace {

// Storage of one time point, and of the slices t and t+1 of the outputs
// carried from one time point to the next (pr, auc, Puc), in one block:
// one request to the host per call.
index_t lean_slices(int k) { return outputs[k].index == Index::regime ? 2 : 1; }

index_t lean_size(const Dims& d) {
  index_t n = 0;
  for (int k = 0; k < out::count; ++k) n += lean_slices(k) * shape_of(k, d).slice;
  return n;
}

struct Lean {
  explicit Lean(const Dims& d) : block(count(lean_size(d))) {
    double* next = block.get();
    for (int k = 0; k < out::count; ++k) {
      const index_t size = shape_of(k, d).slice;
      tracks[k] = Track{next, size, lean_slices(k) - 1};
      next += lean_slices(k) * size;
    }
  }

  host::Block<double> block;
  Tracks tracks;
};

// Slice t's collapsed estimates all zero.
bool at_zero_state(const State& s, int t) {
  const index_t ne = s.d.ne, nm = s.d.nm;
  return all_zero(ne * nm, s.o[out::auc].at(t)) && all_zero(ne * ne * nm, s.o[out::Puc].at(t));
}

}  // namespace

double loglik_only(const Input& in, const Options& options, double* probs) {
  const Dims& d = in.d;
  const Sizes z(d);
  const Lean lean(d);
  copy(z.pr, in.pr0, lean.tracks[out::pr].base);
  copy(z.auc, in.auc0, lean.tracks[out::auc].base);
  copy(z.Puc, in.Puc0, lean.tracks[out::Puc].base);
  Options lean_options = options;
  lean_options.trace = 0;
  State s(in, lean.tracks, lean_options);
  s.lean = true;
  s.work.emplace(d);
  prepare(s);
  // a state-free model: its own time points while the state stays zero
  std::optional<StateFree> free;
  if (s.no_state) free.emplace(s);
  // one observed series: the pairs in vector lanes
  std::optional<SeriesLanes> lanes;
  if (series_lanes_apply(s)) lanes.emplace(s);
  for (int t = 0; t < d.nt; ++t) {
    select_time(s, t);
    const bool done = lanes ? lanes->time_point(s, t)
                            : free && at_zero_state(s, t) && state_free_time_point(s, *free, t);
    if (!done) run_time_point(s, t);
    if (probs != nullptr)
      for (index_t j = 0; j < d.nm; ++j)
        probs[t + index_t{d.nt} * j] = s.o[out::pr].at(t + 1)[j];
  }
  return s.L;
}

}  // namespace filter
}  // namespace dravon
