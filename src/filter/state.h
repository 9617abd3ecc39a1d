// Per-call state of the regime-switching filter: the dimensions, the model,
// where each time point's arrays live, the scratch blocks and the running
// quantities.
//
// Regime pairs: i is the regime at t-1, j the regime at t; a pair uses regime
// j's model and regime i's collapsed estimate; p[j, i] is the move i -> j.
#ifndef DRAVON_FILTER_STATE_H
#define DRAVON_FILTER_STATE_H

#include <optional>

#include "filter/array.h"
#include "filter/options.h"
#include "filter/outputs.h"
#include "filter/structure.h"
#include "host/host.h"
#include "inversion/row_matrix.h"

namespace dravon {
namespace filter {

struct Dims {
  int nt, nm, ne, ny, nx;
};

// Where an array's slice of time point t starts:
// base + size * ((t - first) & mask). The full filter keeps every time
// point (mask all ones); the likelihood-only filter keeps one slice (mask
// 0), or the two slices t and t+1 of the collapsed estimates (mask 1); the
// gradient's tape keeps the time points from `first` on.
struct Track {
  double* base = nullptr;
  index_t size = 0;
  index_t mask = ~index_t{0};
  index_t first = 0;
  double* at(index_t t) const { return base + size * ((t - first) & mask); }
};

// Model of every regime m: a[t] = c + H a[t-1] + G u[t], u ~ N(0, K);
// y[t] = W a[t] + B x[t] + e[t], e ~ N(0, R). Column-major, regime last.
// Each array may carry a time dimension: its step is the number of elements
// between time points' slices, 0 for an array that is the same at every t.
struct Model {
  const double *c, *H, *B, *K, *G, *R, *W, *p;
  index_t p_step = 0;  // elements between time points' p: 0 (constant) or nm^2
  index_t c_step = 0, H_step = 0, B_step = 0, K_step = 0, G_step = 0,
          R_step = 0, W_step = 0;
};

// Time point t's slices of arrays shaped as m's c, H, B, K, G, R and W
// (the model's own, or their gradients'); p keeps its own step.
template <class Arrays>
Arrays slices_at(Arrays a, const Model& m, index_t t) {
  a.c += m.c_step * t;
  a.H += m.H_step * t;
  a.B += m.B_step * t;
  a.K += m.K_step * t;
  a.G += m.G_step * t;
  a.R += m.R_step * t;
  a.W += m.W_step * t;
  return a;
}

inline Model at_time(const Model& m, index_t t) { return slices_at(m, m, t); }

// Which of the model's arrays change over time.
struct Varying {
  explicit Varying(const Model& m)
      : noise(m.G_step != 0 || m.K_step != 0),
        structure(noise || m.H_step != 0 || m.W_step != 0 || m.R_step != 0),
        state(structure || m.c_step != 0),
        any(state || m.B_step != 0) {}
  Varying() = default;
  bool noise = false;      // G K G'
  bool structure = false;  // what the shortcuts compare: H, G K G', W, R
  bool state = false;      // and c: the no-state form
  bool any = false;        // and B
};

// Where every output of a time point lives, by its row of the table.
struct Tracks {
  Track track[out::count];
  Track& operator[](int k) { return track[k]; }
  const Track& operator[](int k) const { return track[k]; }
};

// The model, the data and the starting slice of a run: what the entries
// decode from R and kfilter_timeloop from its pointers.
struct Input {
  Dims d;
  Model m;
  const double *y, *x;              // ny x nt, nx x nt
  const double *pr0, *auc0, *Puc0;  // the starting slice
};

// Views of the model, the data and the outputs, read by the trace.
struct Views {
  Array H, B, R, W, K, G, c, p, y, x;
  Array out[out::count];
};

// The scratch of F^-1 (invert): the row-pointer copy Fr, its pivots rp (ny)
// and the vector lanes' rows (spd_inverse_work(ny) doubles).
struct InverseScratch {
  double** Fr;
  double* rp;
  double* lanes;
};

// Working storage, taken once per call in this order and reused by every
// pair and time point.
struct Scratch {
  explicit Scratch(const Dims& d);

  host::Block<double> HPucH;    // ne x ne, row a of H Puc H' contiguous
  host::Block<double> GKG;      // ne x ne x nm, G K G' of every regime
  host::Block<double> PpW;      // ne x ny
  host::Block<double> PpWFinv;  // ne x ny
  RowMatrix F_;                 // ny x ny, row-pointer copy of F
  host::Block<double> Finv;     // ny x ny
  host::Block<double> vtFinvv;  // 1
  host::Block<double> Ps;       // ne x ne
  host::Block<double> v1;       // ny
  host::Block<double> as;       // ne
  host::Block<double> rp;       // ny, reciprocal pivots of F's factor
  host::Block<double> HPuc;     // 2 ne^2, the scratch of (H Puc) H' when not exact
  host::Block<index_t> kept;    // nm, the pairs a collapse sums over
  host::Block<double> lanes;    // the vector lanes' rows of F^-1
  InverseScratch inverse() { return {F_.get(), rp.get(), lanes.get()}; }
};

struct State {
  State(const Input& in, const Tracks& tracks, const Options& options)
      : d(in.d), m(in.m), y(in.y), x(in.x), o(tracks), opt(options) {}

  Dims d;
  Model m;  // the caller's arrays; time point t's slices while t runs
  const double *y, *x;
  Tracks o;
  Options opt;
  Views views;                  // the full filter only
  std::optional<Scratch> work;  // taken after the input echo

  int T = 0;             // step-trace counter
  bool traced = false;   // step trace of the current time point
  bool missing = false;  // some y[., t] is NA
  double jm = 0.0;       // sum of the pair densities of the time point
  double L = 0.0;        // running log-likelihood
  double detF = 0.0;     // determinant of the current pair's F
  bool sequential = false;       // the pair took the series one at a time:
  double sequential_quad = 0.0;  // v' F^-1 v from them, F^-1 not formed
  double g = 0.0;        // (2 pi)^(-ny/2)
  double pair_work = 0.0;  // flops of one pair step, about
  host::InterruptPacer pacer{1e7};  // an interrupt check every ~1e7 flops

  // The likelihood-only filter, which keeps no output but the likelihood
  // and the regime probabilities, and so skips pairs with p[j, i] = 0.
  bool lean = false;
  std::optional<Structure> structure;  // taken by prepare()
  std::optional<Shared> shared;        // when some regimes share covariances
  std::optional<NoState> no_state;     // when the state stays zero

  Model all;          // the caller's arrays with their time steps
  Varying varying;    // which of them change over time
  int selected = -1;  // the time point whose slices m holds
  double term = 0.0;        // log-likelihood term of the time point
  double* terms = nullptr;  // every time point's term (0 when missing), or null

  // The term of complete time point t, summed into L from the burn-in on.
  void add_term(int t, double value) {
    term = value;
    if (terms != nullptr) terms[t] = value;
    if (t >= opt.burn) L = L + value;
  }

  bool trace_on() const { return opt.trace != 0; }
  Scratch& w() { return *work; }
  // p of time point t: one matrix for every t, or a slice per time point.
  const double* transition(int t) const { return m.p + m.p_step * t; }
};

// The steps of one time point.
void run_time_point(State& s, int t);

// The trace's views of the model arrays m.
void model_views(Views& v, const Model& m, const Dims& d);

// Point the model at time point t's slices, with G K G' and the structure
// of that time point where they change.
void select_time(State& s, int t);

// G K G' of every regime and the density constant, once per call.
void prepare(State& s);

}  // namespace filter
}  // namespace dravon

#endif
