// State of the backward pass: the adjoints (derivatives of the
// log-likelihood) of the quantities a time point reads and writes, and the
// scratch of one regime pair's backward step.
//
// Regime pairs as in the filter: i at t-1, j at t, p[j, i] the move i -> j.
#ifndef DRAVON_GRADIENT_ADJOINT_H
#define DRAVON_GRADIENT_ADJOINT_H

#include "gradient/gradient.h"
#include "gradient/tape.h"
#include "inversion/row_matrix.h"

namespace dravon {
namespace gradient {

// Adjoints of one slice of the collapsed quantities: pr, auc, Puc.
struct Carried {
  explicit Carried(const filter::Dims& d);
  void clear(const filter::Sizes& z);
  host::Block<double> pr, auc, Puc;
};

// Scratch of a pair's backward step; names say what each holds.
struct PairScratch {
  explicit PairScratch(const filter::Dims& d);
  host::Block<double> M;      // ne x ny, Pp W'
  host::Block<double> S;      // ny x ny, F^-1
  RowMatrix F_;               // row-pointer copy of F for the inverse
  host::Block<double> rp;     // ny, reciprocal pivots
  host::Block<double> lanes;  // the vector lanes' rows of F^-1
  host::Block<double> Sv;     // ny, F^-1 v
  host::Block<double> Mau;    // ny, M' au_bar
  host::Block<double> S_bar;  // ny x ny
  host::Block<double> v_bar;  // ny
  host::Block<double> X;      // ne x ny, (Pu_bar + Pu_bar') M
  host::Block<double> M_bar;  // ne x ny
  host::Block<double> SS;     // ny x ny, S_bar S, then the adjoint of F
  host::Block<double> F_bar;  // ny x ny
  host::Block<double> Pp_bar; // ne x ne
  host::Block<double> ap_bar; // ne
  host::Block<double> Y;      // ne x ne, Pp_bar H
  host::Block<double> Yt;     // ne x ne, Pp_bar' H
  host::Block<double> T;      // a transposed factor, max(ne, ny)^2
};

// What the backward pass needs of the pairs the forward skipped (p[j, i]
// = 0), one time point at a time: their updated means, the updated
// covariance they share with the pairs of the same i whose regime has the
// same source, and the ratio of their density to jm.
struct Skipped {
  explicit Skipped(const filter::Dims& d);
  host::Block<double> au;           // ne x nm x nm, pair (i, j) at ne (i + nm j)
  host::Block<double> Pp, Pu;       // ne x ne per pair, where no pair is kept
  host::Block<double> ratio;        // nm x nm
  host::Block<double> M, K;         // ne x ny: Pp W', Pp W' F^-1
  host::Block<double> S;            // ny x ny, F^-1
  host::Block<char> done;           // nm
};

// The adjoint of F as the factorisation reads it, from Fs_bar, that of the
// symmetric matrix (pair_adjoint.cpp).
void read_elements(index_t ny, const double* Fs_bar, double* F_bar);

struct Backward {
  Backward(const filter::Input& in, const filter::Options& options,
           const Tape& tape, const Gradient& g);

  const filter::Dims d;
  const filter::Model all;      // the model with its time steps
  const filter::Varying varying;
  filter::Model m;              // time point t's slices
  const double* GKG;            // ne x ne x nm, G K G' of time point t
  const double *y, *x;
  bool scaled;
  bool zero_p;                // skipped pairs' p gradient not wanted
  int burn;                   // time points not summed into the likelihood
  double log_g;               // log (2 pi)^(-ny/2)
  const Tape& tape;
  const Gradient base;        // the caller's arrays
  Gradient g;                 // their slices of time point t
  Carried first, second;
  Carried *next, *now;        // adjoints of slices t+1 and t, swapped per step
  host::Block<double> au_bar;   // ne x nm x nm, pair (i, j) at ne (i + nm j)
  host::Block<double> Pu_bar;   // ne x ne x nm x nm
  host::Block<double> utpr_bar; // nm x nm, [i, j]
  host::Block<double> Q_bar;    // ne x ne x nm, adjoint of G K G'
  PairScratch w;
  Skipped skip;
  // au and Pu of every pair of the time point: the tape's, or the skipped
  // pair's in skip
  host::Block<const double*> au_of, Pu_of;
  // sums of Pp_bar and ap_bar over the pairs (i, j), source(j) = s, at
  // i + nm s, and which are in use
  host::Block<double> Pp_sum, ap_sum;
  host::Block<char> used;
  host::Block<char> sparse_H;  // nm: H_j has at most half its elements non-zero
};

// Point the model, its G K G' and the gradient at time point t's slices
// (the tape holding t's window).
void select_time(Backward& b, int t);

// P_bar and a_bar of slice t from the sums of the pairs' adjoints.
void group_adjoints(Backward& b);

// p of time point t
inline const double* p_at(const Backward& b, int t) {
  return b.m.p + b.m.p_step * t;
}

// S = F^-1 through the filter's factorisation; returns |F|.
double invert(Backward& b, const double* F, double* S);

// The skipped pairs of time point t into b.skip, and au_of, Pu_of of every
// pair.
void skipped_pairs(Backward& b, int t);

// Adjoints of the collapse of regime j at t into au_bar, Pu_bar and
// utpr_bar; false when regime j has probability exactly 0 at t+1 and its
// collapsed estimate feeds the likelihood, where the derivative is undefined.
bool collapse_adjoint(Backward& b, int j, int t);

// Adjoint of the pair weight tpr[j, i, t] and the pair's adjoints into the
// model and the slice t, given mu, the derivative of the log-likelihood
// with respect to the pair's log density per unit of posterior weight.
double pair_adjoint(Backward& b, int i, int j, int t, double mu);

// The pair at a time point with a missing observation: au = ap, Pu = Pp.
void missing_pair_adjoint(Backward& b, int i, int j, int t);

}  // namespace gradient
}  // namespace dravon

#endif
