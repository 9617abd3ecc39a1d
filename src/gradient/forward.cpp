// The forward pass: the filter's time points into a tape of every slice.
#include <cmath>

#include "gradient/tape.h"

namespace dravon {
namespace gradient {
namespace {

std::size_t count(index_t n) { return static_cast<std::size_t>(n); }

std::size_t slices(index_t size, int n) { return count(size * index_t{n}); }

void copy(index_t n, const double* from, double* to) {
  for (index_t k = 0; k < n; ++k) to[k] = from[k];
}

}  // namespace

Tape::Tape(const filter::Dims& d)
    : z(d),
      v(slices(z.v, d.nt)), F(slices(z.F, d.nt)), tpr(slices(z.pairs, d.nt)),
      utpr(slices(z.pairs, d.nt)), jd(slices(z.pairs, d.nt)),
      au(slices(z.au, d.nt)), ap(slices(z.au, d.nt)),
      Pu(slices(z.Pu, d.nt)), Pp(slices(z.Pu, d.nt)),
      pr(slices(z.pr, d.nt + 1)), auc(slices(z.auc, d.nt + 1)),
      Puc(slices(z.Puc, d.nt + 1)), Lt(count(d.nt)), missing(count(d.nt)),
      GKG(count(index_t{d.ne} * d.ne * d.nm)), source(count(d.nm)) {}

filter::Tracks Tape::tracks() const {
  const index_t all = ~index_t{0};
  return filter::Tracks{{v.get(), z.v, all},      {F.get(), z.F, all},
                        {tpr.get(), z.pairs, all}, {utpr.get(), z.pairs, all},
                        {jd.get(), z.pairs, all}, {au.get(), z.au, all},
                        {ap.get(), z.au, all},    {Pu.get(), z.Pu, all},
                        {Pp.get(), z.Pu, all},    {pr.get(), z.pr, all},
                        {auc.get(), z.auc, all},  {Puc.get(), z.Puc, all}};
}

double record(const filter::LoglikInput& in, Tape& tape) {
  const filter::Dims& d = in.d;
  copy(tape.z.pr, in.pr0, tape.pr.get());
  copy(tape.z.auc, in.auc0, tape.auc.get());
  copy(tape.z.Puc, in.Puc0, tape.Puc.get());
  filter::State s{d, in.m, in.y, in.x, tape.tracks(), filter::Views{}, nullptr};
  s.scaled = in.scaled;
  s.lean = true;
  s.work.emplace(d);
  filter::prepare(s);
  copy(index_t{d.ne} * d.ne * d.nm, s.w().GKG.get(), tape.GKG.get());
  for (int j = 0; j < d.nm; ++j) tape.source[j] = s.structure->source(j);
  for (int t = 0; t < d.nt; ++t) {
    const double before = s.L;
    filter::run_time_point(s, t);
    tape.missing[t] = s.missing;
    // log jm; the scaled path keeps jm relative to its largest density, so
    // its term is the step of L
    if (!s.missing) tape.Lt[t] = s.scaled ? s.L - before : std::log(s.jm);
  }
  return s.L;
}

}  // namespace gradient
}  // namespace dravon
