// The backward recursion: the last slice is the filter's own, then each
// slice t = nt-1 .. 0 from slice t+1 and the pairs of time point t.
#include "host/host.h"
#include "kernels/products.h"
#include "smoother/pseudo_inverse.h"
#include "smoother/steps.h"

namespace dravon {
namespace smoother {

// The total must match the offsets in carve: with nm = 2 and ne = 3 it is 4 + 6 + 36 + 3 + 18 = 67
// doubles, and pinv starts at 49, leaving its 18.
index_t work_size(const Dims& d) {
  const index_t ne = d.ne, nn = ne * ne;
  return 2 * d.nm + ne * d.nm + 4 * nn + ne + pseudo_inverse_work(ne);
}

Work carve(const Dims& d, double* block) {
  const index_t ne = d.ne, nn = ne * ne;
  Work w;
  w.ratio = block;
  w.weight = w.ratio + d.nm;
  w.pair = w.weight + d.nm;
  w.gain = w.pair + ne * d.nm;
  w.cross = w.gain + nn;
  w.inverse = w.cross + nn;
  w.diff = w.inverse + nn;
  w.gap = w.diff + nn;
  w.pinv = w.gap + ne;
  return w;
}

void smooth(const Dims& d, const Filtered& f, const Smoothed& s) {
  const index_t nm = d.nm, ne = d.ne, nt = d.nt;
  host::Block<double> block(static_cast<std::size_t>(work_size(d)));
  const Work w = carve(d, block.get());
  copy(nm, f.pr + nm * nt, s.prob + nm * nt);
  copy(ne * nm, f.auc + ne * nm * nt, s.state + ne * nm * nt);
  copy(ne * ne * nm, f.Puc + ne * ne * nm * nt, s.cov + ne * ne * nm * nt);
  mix(d, s, nt);
  // Slice t reads the smoothed slice t+1, so the loop runs downwards from the copied slice nt;
  // with nt = 0 that copy is the whole result.
  for (index_t t = nt - 1; t >= 0; --t) {
    if ((nt - t) % 256 == 0) host::check_interrupt();
    // Must come before smooth_states, which divides this slice's joint by its prob to get the pair
    // weights.
    smooth_probabilities(d, f, s, t, w);
    smooth_states(d, f, s, t, w);
    mix(d, s, t);
  }
}

void smooth_regimes(const Dims& d, const Filtered& f, const Smoothed& s) {
  const index_t nm = d.nm, nt = d.nt;
  host::Block<double> block(static_cast<std::size_t>(nm));
  // The views other than ratio stay null, so smooth_probabilities may use no other scratch.
  Work w{};
  w.ratio = block.get();
  copy(nm, f.pr + nm * nt, s.prob + nm * nt);
  for (index_t t = nt - 1; t >= 0; --t) {
    if ((nt - t) % 256 == 0) host::check_interrupt();
    smooth_probabilities(d, f, s, t, w);
  }
}

}  // namespace smoother
}  // namespace dravon
