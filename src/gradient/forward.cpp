// The forward pass: the filter's time points onto the tape, a segment at a
// time.
#include <cmath>

#include "kernels/products.h"
#include "gradient/tape.h"

namespace dravon {
namespace gradient {
namespace {

// The pairs with p[j, i] != 0 in the time points [t0, t1).
index_t count_kept(const filter::Dims& d, const filter::Model& m, int t0,
                   int t1) {
  index_t kept = 0;
  for (index_t t = t0; t < t1; ++t) {
    const double* p = m.p + m.p_step * t;
    for (index_t k = 0; k < index_t{d.nm} * d.nm; ++k)
      if (p[k] != 0.0) ++kept;
  }
  return kept;
}

// The most pairs any segment of len time points keeps.
index_t most_kept(const filter::Dims& d, const filter::Model& m, int len) {
  if (m.p_step == 0) return count_kept(d, m, 0, d.nt > 0 ? 1 : 0) * len;
  index_t most = 0;
  for (int t0 = 0; t0 < d.nt; t0 += len) {
    const index_t k = count_kept(d, m, t0, t0 + len < d.nt ? t0 + len : d.nt);
    if (k > most) most = k;
  }
  return most;
}

// Slices of output k in a window of len time points.
index_t window_slices(int k, const filter::Dims& d, int len) {
  return filter::shape_of(k, d).slices - d.nt + len;
}

// Elements of output k's storage on the tape.
index_t tape_size(int k, const filter::Dims& d, index_t kept, int len) {
  const filter::Shape z = filter::shape_of(k, d);
  switch (filter::outputs[k].tape) {
    case filter::Tape::every_slice:
      return z.slice * window_slices(k, d, len);
    case filter::Tape::kept_pairs:
      return z.slice + z.slice / (index_t{d.nm} * d.nm) * kept;
    default:
      return z.slice;
  }
}

index_t tape_size(const filter::Dims& d, index_t kept, int len) {
  index_t n = 0;
  for (int k = 0; k < filter::out::count; ++k) n += tape_size(k, d, kept, len);
  return n;
}

// Bytes the tape keeps per time point when every pair is kept.
double bytes_per_time_point(const filter::Dims& d, const filter::Model& m) {
  const filter::Sizes z(d);
  double doubles = 1;  // Lt
  for (int k = 0; k < filter::out::count; ++k)
    if (filter::outputs[k].tape != filter::Tape::one_slice)
      doubles += static_cast<double>(filter::shape_of(k, d).slice);
  // G K G' of each time point where G or K change over time
  if (filter::Varying(m).noise)
    doubles += static_cast<double>(d.ne) * d.ne * d.nm;
  return 8 * doubles + sizeof(index_t) * static_cast<double>(z.pairs);
}

}  // namespace

int segment_length(const filter::Dims& d, const filter::Model& m,
                   double budget) {
  const double per = bytes_per_time_point(d, m), nt = d.nt;
  if (nt * per <= budget) return d.nt > 0 ? d.nt : 1;
  const double fit = std::floor(budget / per), root = std::ceil(std::sqrt(nt));
  const double len = fit > root ? fit : root;
  return static_cast<int>(len < nt ? len : nt);
}

Tape::Tape(const filter::Dims& d, const filter::Model& m, int len_)
    : d(d), z(d), len(len_), kept(most_kept(d, m, len_)),
      GKG_step(filter::Varying(m).noise ? index_t{d.ne} * d.ne * d.nm : 0),
      slot(count(z.pairs * len_)), block(count(tape_size(d, kept, len_))),
      Lt(count(len_)), missing(count(d.nt)),
      GKG(count(index_t{d.ne} * d.ne * d.nm + GKG_step * (len_ - 1))),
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
    next += tape_size(k, d, kept, len_);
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

// The forward's options: the filter's, without the trace.
filter::Options untraced(filter::Options options) {
  options.trace = 0;
  return options;
}

}  // namespace

Recorder::Recorder(const filter::Input& in, const filter::Options& options,
                   Tape& tape)
    : in_(in), tape_(tape), s_(in, tape.o, untraced(options)),
      segments_(in.d.nt > 0 ? (in.d.nt + tape.len - 1) / tape.len : 0),
      start_(count(segments_ * (tape.z.pr + tape.z.auc + tape.z.Puc))),
      L_(count(segments_)) {
  const filter::Dims& d = in.d;
  s_.lean = true;
  s_.work.emplace(d);
  filter::prepare(s_);
  copy(index_t{d.ne} * d.ne * d.nm, s_.w().GKG.get(), tape.GKG.get());
  for (int j = 0; j < d.nm; ++j)
    tape.source[j] = s_.varying.structure ? j : s_.structure->source(j);
}

// The window from t0: its slots, numbering the kept pairs in order, and the
// filter's view of it.
void Recorder::start_window(int t0) {
  const filter::Dims& d = in_.d;
  tape_.t0 = t0;
  const int t1 = t0 + tape_.len < d.nt ? t0 + tape_.len : d.nt;
  index_t k = 0;
  for (int t = t0; t < t1; ++t) {
    const double* p = in_.m.p + in_.m.p_step * t;
    for (index_t j = 0; j < d.nm; ++j)
      for (index_t i = 0; i < d.nm; ++i)
        tape_.slot[i + d.nm * j + tape_.z.pairs * index_t{t - t0}] =
            p[j + d.nm * i] != 0.0 ? k++ : -1;
  }
  for (int o = 0; o < filter::out::count; ++o) tape_.o[o].first = t0;
  s_.o = tape_.o;
}

// The time points of the window, from its first slice of pr, auc, Puc and
// the running log-likelihood in s_.L.
void Recorder::run_window() {
  const int t0 = tape_.t0;
  const int t1 = t0 + tape_.len < in_.d.nt ? t0 + tape_.len : in_.d.nt;
  const index_t nQ = index_t{in_.d.ne} * in_.d.ne * in_.d.nm;
  for (int t = t0; t < t1; ++t) {
    const double before = s_.L;
    filter::run_time_point(s_, t);
    // G K G' of time point t, where G or K change over time
    if (tape_.GKG_step != 0)
      copy(nQ, s_.w().GKG.get(), tape_.GKG.get() + tape_.GKG_step * (t - t0));
    keep(t, tape_);
    tape_.missing[t] = s_.missing;
    // log jm; the scaled path keeps jm relative to its largest density, so
    // its term is the step of L (in the burn-in, where L stays, the term
    // itself)
    tape_.Lt[t - t0] = s_.missing          ? 0.0
                       : !s_.opt.scaled    ? std::log(s_.jm)
                       : t >= s_.opt.burn  ? s_.L - before
                                           : s_.term;
  }
}

namespace {

// pr, auc and Puc of the window's first slice into `to`; from `from`.
void collapsed(const Tape& tape, double* to) {
  const filter::Sizes& z = tape.z;
  copy(z.pr, tape.o[filter::out::pr].base, to);
  copy(z.auc, tape.o[filter::out::auc].base, to + z.pr);
  copy(z.Puc, tape.o[filter::out::Puc].base, to + z.pr + z.auc);
}

void restore(const double* from, Tape& tape) {
  const filter::Sizes& z = tape.z;
  copy(z.pr, from, tape.o[filter::out::pr].base);
  copy(z.auc, from + z.pr, tape.o[filter::out::auc].base);
  copy(z.Puc, from + z.pr + z.auc, tape.o[filter::out::Puc].base);
}

}  // namespace

double Recorder::run() {
  const filter::Sizes& z = tape_.z;
  const index_t per = z.pr + z.auc + z.Puc;
  copy(z.pr, in_.pr0, tape_.o[filter::out::pr].base);
  copy(z.auc, in_.auc0, tape_.o[filter::out::auc].base);
  copy(z.Puc, in_.Puc0, tape_.o[filter::out::Puc].base);
  s_.L = 0.0;
  host::Block<double> last(count(per));
  for (index_t k = 0; k < segments_; ++k) {
    if (k > 0) {
      // the last slice of the previous window is the first of this one
      const int t1 = static_cast<int>(k * tape_.len);
      copy(z.pr, tape_.o[filter::out::pr].at(t1), last.get());
      copy(z.auc, tape_.o[filter::out::auc].at(t1), last.get() + z.pr);
      copy(z.Puc, tape_.o[filter::out::Puc].at(t1), last.get() + z.pr + z.auc);
      restore(last.get(), tape_);
    }
    collapsed(tape_, start_.get() + per * k);
    L_[k] = s_.L;
    start_window(static_cast<int>(k * tape_.len));
    run_window();
  }
  return s_.L;
}

void Recorder::hold(int t) {
  if (t >= tape_.t0) return;
  const index_t k = t / tape_.len;
  restore(start_.get() + (tape_.z.pr + tape_.z.auc + tape_.z.Puc) * k, tape_);
  s_.L = L_[k];
  start_window(static_cast<int>(k * tape_.len));
  run_window();
}

}  // namespace gradient
}  // namespace dravon
