// The forward pass: the filter's time points into a tape of every slice.
#include <cmath>

#include "kernels/products.h"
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

// Elements of output k's storage on the tape.
index_t tape_size(int k, const filter::Dims& d, index_t kept) {
  const filter::Shape z = filter::shape_of(k, d);
  switch (filter::outputs[k].tape) {
    case filter::Tape::every_slice:
      return z.slice * z.slices;
    case filter::Tape::kept_pairs:
      return z.slice + z.slice / (index_t{d.nm} * d.nm) * kept;
    default:
      return z.slice;
  }
}

index_t tape_size(const filter::Dims& d, index_t kept) {
  index_t n = 0;
  for (int k = 0; k < filter::out::count; ++k) n += tape_size(k, d, kept);
  return n;
}

}  // namespace

Tape::Tape(const filter::Dims& d, const filter::Model& m)
    : d(d), z(d), kept(count_kept(d, m)), slot(slices(z.pairs, d.nt)),
      block(count(tape_size(d, kept))), Lt(count(d.nt)), missing(count(d.nt)),
      GKG(count(index_t{d.ne} * d.ne * d.nm *
                (filter::Varying(m).noise ? d.nt : 1))),
      source(count(d.nm)) {
  double* next = block.get();
  for (int k = 0; k < filter::out::count; ++k) {
    const index_t size = filter::shape_of(k, d).slice;
    const filter::Tape keep = filter::outputs[k].tape;
    // every slice where the tape keeps them, else the time point's
    o[k] = filter::Track{next, size,
                         keep == filter::Tape::every_slice ? ~index_t{0} : 0};
    element[k] = size / (index_t{d.nm} * d.nm);
    pairs_of[k] = keep == filter::Tape::kept_pairs ? next + size : nullptr;
    next += tape_size(k, d, kept);
  }
  // slot of every pair, numbering the kept ones in order
  index_t k = 0;
  for (index_t t = 0; t < d.nt; ++t) {
    const double* p = m.p + m.p_step * t;
    for (index_t j = 0; j < d.nm; ++j)
      for (index_t i = 0; i < d.nm; ++i)
        slot[i + d.nm * j + z.pairs * t] = p[j + d.nm * i] != 0.0 ? k++ : -1;
  }
}

namespace {

// The kept pairs of time point t from the time point's slices into the tape.
void keep(int t, Tape& tape) {
  for (index_t pair = 0; pair < tape.z.pairs; ++pair) {
    const index_t at = tape.at(t, pair);
    if (at < 0) continue;
    for (int k = 0; k < filter::out::count; ++k) {
      if (tape.pairs_of[k] == nullptr) continue;
      const index_t n = tape.element[k];
      copy(n, tape.o[k].base + n * pair, tape.pairs_of[k] + n * at);
    }
  }
}

}  // namespace

double record(const filter::Input& in, const filter::Options& options,
              Tape& tape) {
  const filter::Dims& d = in.d;
  copy(tape.z.pr, in.pr0, tape.o[out::pr].base);
  copy(tape.z.auc, in.auc0, tape.o[out::auc].base);
  copy(tape.z.Puc, in.Puc0, tape.o[out::Puc].base);
  filter::Options forward = options;
  forward.trace = 0;
  filter::State s(in, tape.o, forward);
  s.lean = true;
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
    keep(t, tape);
    tape.missing[t] = s.missing;
    // log jm; the scaled path keeps jm relative to its largest density, so
    // its term is the step of L (in the burn-in, the term itself)
    if (!s.missing)
      tape.Lt[t] = !s.opt.scaled ? std::log(s.jm)
                   : t >= s.opt.burn ? s.L - before : s.term;
  }
  return s.L;
}

}  // namespace gradient
}  // namespace dravon
