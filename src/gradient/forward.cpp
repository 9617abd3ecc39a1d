// The forward pass: the filter's time points into a tape of every slice.
#include <cmath>

#include "filter/kernels.h"
#include "gradient/tape.h"

namespace dravon {
namespace gradient {
namespace {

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
    : d(d), z(d), kept(count_kept(d, m)), slot(slices(z.pairs, d.nt)),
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
      GKG(count(index_t{d.ne} * d.ne * d.nm)), source(count(d.nm)) {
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
  namespace out = filter::out;
  const struct {
    int k;
    double* base;
  } blocks[] = {{out::v, v1.get()},     {out::F, F1.get()},     {out::pr, pr.get()},
                {out::tpr, tpr.get()},  {out::utpr, utpr.get()}, {out::jd, jd.get()},
                {out::auc, auc.get()},  {out::au, au1.get()},   {out::ap, ap1.get()},
                {out::Puc, Puc.get()},  {out::Pu, Pu1.get()},   {out::Pp, Pp1.get()}};
  filter::Tracks t;
  for (const auto& b : blocks) {
    // every slice where the tape keeps them, else the time point's
    const bool every = filter::outputs[b.k].tape == filter::Tape::every_slice;
    t[b.k] = filter::Track{b.base, filter::shape_of(b.k, d).slice,
                           every ? ~index_t{0} : 0};
  }
  return t;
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

double record(const filter::Input& in, const filter::Options& options,
              Tape& tape) {
  const filter::Dims& d = in.d;
  copy(tape.z.pr, in.pr0, tape.pr.get());
  copy(tape.z.auc, in.auc0, tape.auc.get());
  copy(tape.z.Puc, in.Puc0, tape.Puc.get());
  filter::Options forward = options;
  forward.trace = 0;
  filter::State s(in, tape.tracks(), forward);
  s.lean = true;
  s.work.emplace(d);
  filter::prepare(s);
  copy(index_t{d.ne} * d.ne * d.nm, s.w().GKG.get(), tape.GKG.get());
  for (int j = 0; j < d.nm; ++j) tape.source[j] = s.structure->source(j);
  for (int t = 0; t < d.nt; ++t) {
    const double before = s.L;
    filter::run_time_point(s, t);
    keep(d, t, tape);
    tape.missing[t] = s.missing;
    // log jm; the scaled path keeps jm relative to its largest density, so
    // its term is the step of L
    if (!s.missing) tape.Lt[t] = s.opt.scaled ? s.L - before : std::log(s.jm);
  }
  return s.L;
}

}  // namespace gradient
}  // namespace dravon
