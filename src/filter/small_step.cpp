// The pair step of small models (one observed variable, a state of one or
// two elements) with the loops unrolled at compile time: the same sums in
// the same order as pair_step's general loops, without their per-call
// set-up, which costs more than these models' arithmetic.
#include <cmath>

#include "filter/pair_step.h"
#include "kernels/dense.h"

namespace dravon {
namespace filter {
namespace {

template <int N>
void step(State& s, const Pair& q) {
  Scratch& w = s.w();
  const double *H = q.H, *P = q.Puc, *W = q.W;
  // ap = H auc + c
  for (int a = 0; a < N; ++a) {
    double sum = 0.0;
    for (int k = 0; k < N; ++k) sum = sum + H[a + N * k] * q.auc[k];
    q.ap[a] = sum + q.c[a];
  }
  // Pp[a, b] = sum_m sum_n (H[a, m] Puc[m, n]) H[b, n] + G K G'[a, b]
  for (int b = 0; b < N; ++b)
    for (int a = 0; a < N; ++a) {
      double sum = 0.0;
      for (int m = 0; m < N; ++m)
        for (int n = 0; n < N; ++n) sum = sum + H[b + N * n] * (H[a + N * m] * P[m + N * n]);
      q.Pp[a + N * b] = sum + q.GKG[a + N * b];
    }
  if (!s.missing) {
    // v = (y - W ap) - B x
    double Wap = 0.0;
    for (int k = 0; k < N; ++k) Wap = Wap + W[k] * q.ap[k];
    double Bx = 0.0;
    for (index_t k = 0; k < s.d.nx; ++k) Bx = Bx + q.B[k] * q.x[k];
    w.v1[0] = q.y[0] - Wap;
    q.v[0] = w.v1[0] - Bx;
  }
  // PpW = Pp W';  F = W PpW + R
  double* PpW = w.PpW.get();
  for (int a = 0; a < N; ++a) {
    double sum = 0.0;
    for (int m = 0; m < N; ++m) sum = sum + q.Pp[a + N * m] * W[m];
    PpW[a] = sum;
  }
  double F = 0.0;
  for (int k = 0; k < N; ++k) F = F + W[k] * PpW[k];
  q.F[0] = F + q.R[0];
  if (s.missing) {
    for (int a = 0; a < N; ++a) q.au[a] = q.ap[a];
    for (int k = 0; k < N * N; ++k) q.Pu[k] = q.Pp[k];
    return;
  }
  s.detF = invert_1x1(q.F[0], w.Finv.get());
  series_update(N, q, PpW, w.Finv[0], w.PpWFinv.get());
}

}  // namespace

// F^-1 and |F| of a 1 x 1 F as the Cholesky inverse forms them: the pivot
// r = 1 / sqrt(F) (0 when F <= 0, which leaves |F| = 0), |F| = (1 (1/r))
// (1/r) and F^-1 = 0 + r r.
double invert_1x1(double F, double* Finv) {
  double r = 0.0, det = 0.0;
  if (!(F <= 0)) {
    r = 1 / std::sqrt(F);
    const double e = 1 / r;
    det = (1 * e) * e;
  }
  *Finv = 0.0 + r * r;
  return det;
}

bool small_pair_step(State& s, const Pair& q) {
  const index_t ne = s.d.ne;
  if (s.d.ny != 1 || s.traced) return false;
  if (ne == 1) {
    step<1>(s, q);
  } else if (ne == 2) {
    step<2>(s, q);
  } else {
    return false;
  }
  // which of two NaN operands a NaN result carries depends on the
  // compiler's choice of operands: a NaN anywhere and the general loops
  // form the pair again, so that its bits are the traced filter's
  const Scratch& w = s.w();
  return no_nan(ne, q.ap) && no_nan(ne * ne, q.Pp) && no_nan(1, q.F) &&
         no_nan(ne, q.au) && no_nan(ne * ne, q.Pu) &&
         (s.missing || (no_nan(1, q.v) && no_nan(1, w.Finv.get())));
}

}  // namespace filter
}  // namespace dravon
