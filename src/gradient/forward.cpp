// The forward pass: the filter's time points onto the tape, a segment at a
// time.
#include <cmath>

#include "filter/kernels.h"
#include "gradient/tape.h"

namespace dravon {
namespace gradient {
namespace {

using filter::copy;
using filter::count;

// Bytes the tape keeps per time point when every pair is kept.
double bytes_per_time_point(const filter::Dims& d) {
  const filter::Sizes z(d);
  const double doubles = z.v + z.F + 2.0 * z.au + 2.0 * z.Pu + 2.0 * z.pairs +
                         z.pr + z.auc + z.Puc + 1;
  return 8 * doubles + sizeof(index_t) * z.pairs;
}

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
  if (m.p_step == 0) return count_kept(d, m, 0, 1) * len;
  index_t most = 0;
  for (int t0 = 0; t0 < d.nt; t0 += len) {
    const index_t k = count_kept(d, m, t0, t0 + len < d.nt ? t0 + len : d.nt);
    if (k > most) most = k;
  }
  return most;
}

filter::Tracks tracks_of(const Tape& tape) {
  const index_t all = ~index_t{0}, t0 = tape.t0;
  const filter::Sizes& z = tape.z;
  return filter::Tracks{
      {tape.v1.get(), z.v, 0},          {tape.F1.get(), z.F, 0},
      {tape.tpr.get(), z.pairs, all, t0}, {tape.utpr.get(), z.pairs, all, t0},
      {tape.jd.get(), z.pairs, 0},      {tape.au1.get(), z.au, 0},
      {tape.ap1.get(), z.au, 0},        {tape.Pu1.get(), z.Pu, 0},
      {tape.Pp1.get(), z.Pu, 0},        {tape.pr.get(), z.pr, all, t0},
      {tape.auc.get(), z.auc, all, t0}, {tape.Puc.get(), z.Puc, all, t0}};
}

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

int segment_length(const filter::Dims& d, double budget) {
  const double per = bytes_per_time_point(d), nt = d.nt;
  if (nt * per <= budget) return d.nt > 0 ? d.nt : 1;
  const double fit = std::floor(budget / per), root = std::ceil(std::sqrt(nt));
  const double len = fit > root ? fit : root;
  return static_cast<int>(len < nt ? len : nt);
}

Tape::Tape(const filter::Dims& d, const filter::Model& m, int len_)
    : z(d), nt(d.nt), len(len_), kept(most_kept(d, m, len_)),
      slot(count(z.pairs * len_)), v(count(d.ny * kept)),
      F(count(index_t{d.ny} * d.ny * kept)), au(count(d.ne * kept)),
      ap(count(d.ne * kept)), Pu(count(index_t{d.ne} * d.ne * kept)),
      Pp(count(index_t{d.ne} * d.ne * kept)), v1(count(z.v)), F1(count(z.F)),
      au1(count(z.au)), ap1(count(z.au)), Pu1(count(z.Pu)), Pp1(count(z.Pu)),
      tpr(count(z.pairs * len_)), utpr(count(z.pairs * len_)),
      jd(count(z.pairs)), pr(count(z.pr * (len_ + 1))),
      auc(count(z.auc * (len_ + 1))), Puc(count(z.Puc * (len_ + 1))),
      Lt(count(len_)), missing(count(d.nt)),
      GKG(count(index_t{d.ne} * d.ne * d.nm)), source(count(d.nm)) {}

Recorder::Recorder(const filter::LoglikInput& in, Tape& tape)
    : in_(in), tape_(tape),
      s_{in.d, in.m, in.y, in.x, tracks_of(tape), filter::Views{}, nullptr},
      segments_(in.d.nt > 0 ? (in.d.nt + tape.len - 1) / tape.len : 0),
      start_(count(segments_ * (tape.z.pr + tape.z.auc + tape.z.Puc))),
      L_(count(segments_)) {
  const filter::Dims& d = in.d;
  s_.scaled = in.scaled;
  s_.lean = true;
  s_.work.emplace(d);
  filter::prepare(s_);
  copy(index_t{d.ne} * d.ne * d.nm, s_.w().GKG.get(), tape.GKG.get());
  for (int j = 0; j < d.nm; ++j) tape.source[j] = s_.structure->source(j);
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
  s_.o = tracks_of(tape_);
}

// The time points of the window, from its first slice of pr, auc, Puc and
// the running log-likelihood in s_.L.
void Recorder::run_window() {
  const int t0 = tape_.t0;
  const int t1 = t0 + tape_.len < in_.d.nt ? t0 + tape_.len : in_.d.nt;
  for (int t = t0; t < t1; ++t) {
    const double before = s_.L;
    filter::run_time_point(s_, t);
    keep(in_.d, t, tape_);
    tape_.missing[t] = s_.missing;
    // log jm; the scaled path keeps jm relative to its largest density, so
    // its term is the step of L
    tape_.Lt[t - t0] =
        s_.missing ? 0.0 : s_.scaled ? s_.L - before : std::log(s_.jm);
  }
}

double Recorder::run() {
  const filter::Sizes& z = tape_.z;
  const index_t per = z.pr + z.auc + z.Puc;
  copy(z.pr, in_.pr0, tape_.pr.get());
  copy(z.auc, in_.auc0, tape_.auc.get());
  copy(z.Puc, in_.Puc0, tape_.Puc.get());
  s_.L = 0.0;
  for (index_t k = 0; k < segments_; ++k) {
    const int t0 = static_cast<int>(k * tape_.len);
    if (k > 0) {
      // the last slice of the previous window is the first of this one
      copy(z.pr, tape_.pr.get() + z.pr * tape_.len, tape_.pr.get());
      copy(z.auc, tape_.auc.get() + z.auc * tape_.len, tape_.auc.get());
      copy(z.Puc, tape_.Puc.get() + z.Puc * tape_.len, tape_.Puc.get());
    }
    double* start = start_.get() + per * k;
    copy(z.pr, tape_.pr.get(), start);
    copy(z.auc, tape_.auc.get(), start + z.pr);
    copy(z.Puc, tape_.Puc.get(), start + z.pr + z.auc);
    L_[k] = s_.L;
    start_window(t0);
    run_window();
  }
  return s_.L;
}

void Recorder::hold(int t) {
  if (t >= tape_.t0) return;
  const filter::Sizes& z = tape_.z;
  const index_t k = t / tape_.len;
  const double* start = start_.get() + (z.pr + z.auc + z.Puc) * k;
  copy(z.pr, start, tape_.pr.get());
  copy(z.auc, start + z.pr, tape_.auc.get());
  copy(z.Puc, start + z.pr + z.auc, tape_.Puc.get());
  s_.L = L_[k];
  start_window(static_cast<int>(k * tape_.len));
  run_window();
}

}  // namespace gradient
}  // namespace dravon
