// Baseline for the benchmarks: a straightforward transcription of the
// recursion, every array access bounds-checked, nothing hoisted.
// Per-call state of the regime-switching filter: the dimensions, typed views
// of the thirty arguments, the scratch blocks and the running quantities.
//
// Regime pairs: i is the regime at t-1, j the regime at t; a pair uses regime
// j's model and regime i's collapsed estimate; p[j, i] is the move i -> j.
#ifndef DRAVON_BASELINE_STATE_H
#define DRAVON_BASELINE_STATE_H

#include <optional>

#include "array.h"
#include "host/host.h"
#include "filter/state.h"
#include "inversion/row_matrix.h"

namespace dravon {
namespace baseline {

using filter::Dims;

// The caller's pointers, in the order of the .C argument list.
struct Args {
  int *nt, *nm, *ne, *ny, *nx;
  double *c, *H, *B, *K, *G, *R, *W, *v, *F, *pr, *tpr, *utpr, *jd;
  void* spare;
  double *auc, *au, *ap, *p, *Puc, *Pu, *Pp, *y, *x, *loglik;
  int* trace;
};

// Model of every regime m: a[t] = c + H a[t-1] + G u[t], u ~ N(0, K);
// y[t] = W a[t] + B x[t] + e[t], e ~ N(0, R).
struct Model {
  Plain<2> c;           // ne x nm
  Checked<3> H;         // ne x ne x nm
  Checked<3> B;         // ny x nx x nm
  Plain<3> K, G;        // ne x ne x nm
  Checked<3> R;         // ny x ny x nm
  Checked<3> W;         // ny x ne x nm
  Plain<2> p;           // nm x nm, p[to, from]
};

struct Data {
  Checked<2> y;  // ny x nt
  Plain<2> x;    // nx x nt
};

struct Outputs {
  Checked<4> v;     // ny x nm x nm x nt
  Checked<5> F;     // ny x ny x nm x nm x nt
  Plain<2> pr;      // nm x (nt+1)
  Checked<3> tpr;   // nm x nm x nt, [j, i, t]
  Plain<3> utpr;    // nm x nm x nt, [i, j, t]
  Plain<3> jd;      // nm x nm x nt, [j, i, t]
  Checked<3> auc;   // ne x nm x (nt+1)
  Checked<4> au;    // ne x nm x nm x nt
  Checked<4> ap;    // ne x nm x nm x nt
  Checked<4> Puc;   // ne x ne x nm x (nt+1)
  Checked<5> Pu;    // ne x ne x nm x nm x nt
  Checked<5> Pp;    // ne x ne x nm x nm x nt
};

// Working storage, taken once per call in this order and reused by every
// pair and time point.
struct Scratch {
  explicit Scratch(const Dims& d);

  host::Block<double> HPucH;    // ne x ne
  host::Block<double> GKG;      // ne x ne
  host::Block<double> PpW;      // ne x ny
  host::Block<double> PpWFinv;  // ne x ny
  RowMatrix F_;                 // ny x ny, row-pointer copy of F
  host::Block<double> Finv;     // ny x ny
  host::Block<double> vtFinvv;  // 1
  host::Block<double> Ps;       // ne x ne
  host::Block<double> v1;       // ny
  host::Block<double> as;       // ne
};

struct State {
  State(const Args& args, const Dims& dims);

  Dims d;
  Model m;
  Data data;
  Outputs o;
  std::optional<Scratch> work;  // taken after the input echo

  bool missing = false; // some y[., t] is NA
  double jm = 0.0;      // sum of the pair densities of the time point
  double L = 0.0;       // running log-likelihood
  double detF = 0.0;    // determinant of the current pair's F

  Scratch& w() { return *work; }
};

// Element [r, s] of a column-major scratch matrix with `rows` rows.
inline double& at(const host::Block<double>& b, index_t r, index_t s,
                  index_t rows) {
  return b[r + rows * s];
}

}  // namespace baseline
}  // namespace dravon

#endif
