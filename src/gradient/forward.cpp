// The forward pass: the filter's time points into a tape of every slice.
#include <cmath>

#include "filter/kernels.h"
#include "gradient/tape.h"

namespace dravon {
namespace gradient {
namespace {

using filter::copy;
using filter::count;

std::size_t slices(index_t size, int n) { return count(size * index_t{n}); }

// The pairs with p[j, i] != 0 over all time points.
index_t count_kept(const filter::Dims& d, const filter::Model& m) {
  index_t kept = 0;
  for (index_t t = 0; t < d.nt; ++t) {
    const double* p = m.p + m.p_step * t;
    for (index_t k = 0; k < index_t{d.nm} * d.nm; ++k)
      if (p[k] != 0.0) ++kept;
  }
  return kept;
}

}  // namespace

Tape::Tape(const filter::Dims& d, const filter::Model& m)
    : z(d), kept(count_kept(d, m)), slot(slices(z.pairs, d.nt)),
      v(count(d.ny * kept)), F(count(index_t{d.ny} * d.ny * kept)),
      au(count(d.ne * kept)), ap(count(d.ne * kept)),
      Pu(count(index_t{d.ne} * d.ne * kept)),
      Pp(count(index_t{d.ne} * d.ne * kept)),
      v1(count(z.v)), F1(count(z.F)), au1(count(z.au)), ap1(count(z.au)),
      Pu1(count(z.Pu)), Pp1(count(z.Pu)),
      tpr(slices(z.pairs, d.nt)), utpr(slices(z.pairs, d.nt)),
      jd(count(z.pairs)),
      pr(slices(z.pr, d.nt + 1)), auc(slices(z.auc, d.nt + 1)),
      Puc(slices(z.Puc, d.nt + 1)), Lt(count(d.nt)), missing(count(d.nt)),
      GKG(count(index_t{d.ne} * d.ne * d.nm *
                (filter::Varying(m).noise ? d.nt : 1))),
      source(count(d.nm)) {
  // slot of every pair, numbering the kept ones in order
  index_t k = 0;
  for (index_t t = 0; t < d.nt; ++t) {
    const double* p = m.p + m.p_step * t;
    for (index_t j = 0; j < d.nm; ++j)
      for (index_t i = 0; i < d.nm; ++i)
        slot[i + d.nm * j + z.pairs * t] = p[j + d.nm * i] != 0.0 ? k++ : -1;
  }
}

filter::Tracks Tape::tracks() const {
  const index_t all = ~index_t{0};
  return filter::Tracks{{v1.get(), z.v, 0},       {F1.get(), z.F, 0},
                        {tpr.get(), z.pairs, all}, {utpr.get(), z.pairs, all},
                        {jd.get(), z.pairs, 0},    {au1.get(), z.au, 0},
                        {ap1.get(), z.au, 0},     {Pu1.get(), z.Pu, 0},
                        {Pp1.get(), z.Pu, 0},     {pr.get(), z.pr, all},
                        {auc.get(), z.auc, all},  {Puc.get(), z.Puc, all}};
}

namespace {

// The kept pairs of time point t from the one-slice arrays into the tape.
void keep(const filter::Dims& d, int t, Tape& tape) {
  const index_t ne = d.ne, ny = d.ny;
  for (index_t pair = 0; pair < tape.z.pairs; ++pair) {
    const index_t k = tape.at(t, pair);
    if (k < 0) continue;
    copy(ny, tape.v1.get() + ny * pair, tape.v.get() + ny * k);
    copy(ny * ny, tape.F1.get() + ny * ny * pair, tape.F.get() + ny * ny * k);
    copy(ne, tape.au1.get() + ne * pair, tape.au.get() + ne * k);
    copy(ne, tape.ap1.get() + ne * pair, tape.ap.get() + ne * k);
    copy(ne * ne, tape.Pu1.get() + ne * ne * pair, tape.Pu.get() + ne * ne * k);
    copy(ne * ne, tape.Pp1.get() + ne * ne * pair, tape.Pp.get() + ne * ne * k);
  }
}

}  // namespace

double record(const filter::LoglikInput& in, Tape& tape) {
  const filter::Dims& d = in.d;
  copy(tape.z.pr, in.pr0, tape.pr.get());
  copy(tape.z.auc, in.auc0, tape.auc.get());
  copy(tape.z.Puc, in.Puc0, tape.Puc.get());
  filter::State s{d, in.m, in.y, in.x, tape.tracks(), filter::Views{}, nullptr};
  s.scaled = in.scaled;
  s.lean = true;
  s.burn = in.burn;
  s.work.emplace(d);
  filter::prepare(s);
  const index_t nQ = index_t{d.ne} * d.ne * d.nm;
  copy(nQ, s.w().GKG.get(), tape.GKG.get());
  for (int j = 0; j < d.nm; ++j)
    tape.source[j] = s.varying.structure ? j : s.structure->source(j);
  for (int t = 0; t < d.nt; ++t) {
    const double before = s.L;
    filter::run_time_point(s, t);
    if (s.varying.noise) copy(nQ, s.w().GKG.get(), tape.GKG.get() + nQ * t);
    keep(d, t, tape);
    tape.missing[t] = s.missing;
    // log jm; the scaled path keeps jm relative to its largest density, so
    // its term is the step of L (in the burn-in, the term itself)
    if (!s.missing)
      tape.Lt[t] = !s.scaled ? std::log(s.jm) : t >= s.burn ? s.L - before : s.term;
  }
  return s.L;
}

}  // namespace gradient
}  // namespace dravon
