// One regime pair's slices and its Kalman step.
#ifndef DRAVON_FILTER_PAIR_STEP_H
#define DRAVON_FILTER_PAIR_STEP_H

#include "filter/state.h"

namespace dravon {
namespace filter {

// Regime j's model, regime i's collapsed estimate at t, the observation of
// t and the pair's output slices.
struct Pair {
  int i, j, t;
  const double *c, *H, *B, *W, *R, *GKG;
  const double *auc, *Puc;
  const double *y, *x;
  double *ap, *Pp, *v, *F, *au, *Pu;
};

inline Pair pair_slices(const State& s, int i, int j, int t) {
  const index_t ne = s.d.ne, ny = s.d.ny, nx = s.d.nx, nm = s.d.nm;
  const index_t pair = i + nm * j;
  const Scratch& w = *s.work;
  return Pair{i, j, t,
              s.m.c + ne * j, s.m.H + ne * ne * j, s.m.B + ny * nx * j,
              s.m.W + ny * ne * j, s.m.R + ny * ny * j, w.GKG.get() + ne * ne * j,
              s.o[out::auc].at(t) + ne * i, s.o[out::Puc].at(t) + ne * ne * i,
              s.y + ny * index_t{t}, s.x + nx * index_t{t},
              s.o[out::ap].at(t) + ne * pair, s.o[out::Pp].at(t) + ne * ne * pair,
              s.o[out::v].at(t) + ny * pair, s.o[out::F].at(t) + ny * ny * pair,
              s.o[out::au].at(t) + ne * pair, s.o[out::Pu].at(t) + ne * ne * pair};
}

// Prediction, innovation and its covariance, inverse and update of a pair.
// F^-1 of the column-major F with the bits of the row-pointer copy's
// Cholesky inverse with fresh zero pivots, as _inv has, in the vector lanes
// where they apply; returns |F|, or 0 when F is not positive definite.
double invert(int ny, const double* F, const InverseScratch& w, double* Finv);

void pair_step(State& s, const Pair& q);

// The same for one observed variable and a state of one or two elements at
// an untraced time point, with the loops unrolled; false (nothing done) for
// other models.
bool small_pair_step(State& s, const Pair& q);

// F^-1 and |F| of a 1 x 1 F with the bits of the Cholesky inverse.
double invert_1x1(double F, double* Finv);

// The update of one observed variable, K = PpW F^-1 into K:
// au = ap + K v;  Pu = Pp - K PpW'  (ne a constant where I is one inlined)
template <typename I>
inline void series_update(I ne, const Pair& q, const double* PpW, double Finv, double* K) {
  for (I a = 0; a < ne; ++a) {
    K[a] = 0.0 + PpW[a] * Finv;
    q.au[a] = (0.0 + K[a] * q.v[0]) + q.ap[a];
  }
  for (I b = 0; b < ne; ++b)
    for (I a = 0; a < ne; ++a)
      q.Pu[a + ne * b] = q.Pp[a + ne * b] - (0.0 + K[a] * PpW[b]);
}

// The same for one observed variable and a state of any size whose H is
// finite (sparse, or of at most eight elements) at an untraced time point:
// each sum in its order, the terms of H auc and H Puc H' with an exact zero
// factor of H dropped where the other factors are finite; false (and the
// general step to run) for other models, or where a value that a dropped
// term would multiply is not finite, or where a NaN appears.
bool series_pair_step(State& s, const Pair& q);
// shared_pair_step's share in the same form.
bool series_shared_step(State& s, const Pair& q, const Pair& from);

// Shortcuts of untraced time points.
// A pair computed in full leaves what pairs of the same i whose regime has
// the same source may copy.
void remember_pair(State& s, const Pair& q);
// Pair q with the covariances of pair `from` (same i, regime of the same
// source): only ap, v and au are formed.
void shared_pair_step(State& s, const Pair& q, const Pair& from);
// v_j of every regime of a state-free model at a zero state at time point
// t, with the density's factors; false when some v_j is not finite.
bool no_state_innovations(State& s, int t);
// Pair q of a state-free model at a zero state, after no_state_innovations.
void no_state_pair(State& s, const Pair& q);
// Its tpr, and at a complete time point jd from regime j's factors.
void no_state_contribution(State& s, const Pair& q);
// F, its inverse and determinant of every regime of a state-free model;
// false (and no shortcut) when an inverse is not finite.
bool prepare_no_state(State& s);

// G K G' of every regime, once per call.
void prepare_noise(State& s);

// tpr, and at a complete time point the joint density jd, added to jm.
void pair_contribution(State& s, const Pair& q);

// L += log jm at a complete time point; the posterior pair weights utpr.
void time_point_step(State& s, int t);

// pr[j, t+1] = sum_i utpr[i, j, t], then the moment-matched mean and
// covariance of regime j into slice t+1.
void collapse(State& s, int j, int t);

}  // namespace filter
}  // namespace dravon

#endif
