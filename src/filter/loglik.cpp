// The likelihood-only filter for optimisers.
#include <cstring>

#include "filter/run.h"
#include "host/host.h"

namespace dravon {
namespace filter {
namespace {

std::size_t count(index_t n) { return static_cast<std::size_t>(n); }

// Storage of one time point, and of the slices t and t+1 of pr, auc, Puc.
struct Lean {
  explicit Lean(const Sizes& z)
      : v(count(z.v)), F(count(z.F)), tpr(count(z.pairs)),
        utpr(count(z.pairs)), jd(count(z.pairs)), au(count(z.au)),
        ap(count(z.au)), Pu(count(z.Pu)), Pp(count(z.Pu)),
        pr(count(2 * z.pr)), auc(count(2 * z.auc)), Puc(count(2 * z.Puc)) {}

  Tracks tracks(const Sizes& z) const {
    return Tracks{{v.get(), z.v, 0},      {F.get(), z.F, 0},
                  {tpr.get(), z.pairs, 0}, {utpr.get(), z.pairs, 0},
                  {jd.get(), z.pairs, 0}, {au.get(), z.au, 0},
                  {ap.get(), z.au, 0},    {Pu.get(), z.Pu, 0},
                  {Pp.get(), z.Pu, 0},    {pr.get(), z.pr, 1},
                  {auc.get(), z.auc, 1},  {Puc.get(), z.Puc, 1}};
  }

  host::Block<double> v, F, tpr, utpr, jd, au, ap, Pu, Pp, pr, auc, Puc;
};

void copy(const double* from, index_t n, double* to) {
  if (n > 0) std::memcpy(to, from, count(n) * sizeof(double));
}

}  // namespace

double loglik_only(const LoglikInput& in, double* probs) {
  const Dims& d = in.d;
  const Sizes z(d);
  Lean lean(z);
  copy(in.pr0, z.pr, lean.pr.get());
  copy(in.auc0, z.auc, lean.auc.get());
  copy(in.Puc0, z.Puc, lean.Puc.get());
  State s{d, in.m, in.y, in.x, lean.tracks(z), Views{}, nullptr};
  s.scaled = in.scaled;
  s.lean = true;
  s.exact = in.exact;
  s.work.emplace(d);
  prepare(s);
  for (int t = 0; t < d.nt; ++t) {
    run_time_point(s, t);
    if (probs != nullptr)
      for (index_t j = 0; j < d.nm; ++j)
        probs[t + index_t{d.nt} * j] = s.o.pr.at(t + 1)[j];
  }
  return s.L;
}

}  // namespace filter
}  // namespace dravon
