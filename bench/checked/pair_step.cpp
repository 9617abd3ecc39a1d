// Prediction and update of one regime pair (i at t-1, j at t).
#include "state.h"
#include "steps.h"
#include "inversion/inversion.h"

namespace dravon {
namespace baseline {
namespace {

// ap = c_j + H_j auc_i
void predict_state(State& s, int i, int j, int t) {
  for (int a = 0; a < s.d.ne; ++a) {
    double sum = 0.0;
    for (int k = 0; k < s.d.ne; ++k) sum += s.m.H(a, k, j) * s.o.auc(k, i, t);
    s.o.ap(a, i, j, t) = sum + s.m.c(a, j);
  }
}

// Pp = H_j Puc_i H_j' + G_j K_j G_j', each triple product one running sum
void predict_covariance(State& s, int i, int j, int t) {
  const int ne = s.d.ne;
  Scratch& w = s.w();
  for (int a = 0; a < ne; ++a)
    for (int b = 0; b < ne; ++b) {
      double hph = 0.0, gkg = 0.0;
      for (int m = 0; m < ne; ++m)
        for (int n = 0; n < ne; ++n)
          hph += (s.m.H(a, m, j) * s.o.Puc(m, n, i, t)) * s.m.H(b, n, j);
      for (int m = 0; m < ne; ++m)
        for (int n = 0; n < ne; ++n)
          gkg += (s.m.G(a, m, j) * s.m.K(m, n, j)) * s.m.G(b, n, j);
      at(w.HPucH, a, b, ne) = hph;
      at(w.GKG, a, b, ne) = gkg;
    }
  for (int a = 0; a < ne; ++a)
    for (int b = 0; b < ne; ++b)
      s.o.Pp(a, b, i, j, t) = at(w.HPucH, a, b, ne) + at(w.GKG, a, b, ne);
}

// v1 = y_t - W_j ap
void innovation_before_inputs(State& s, int i, int j, int t) {
  for (int r = 0; r < s.d.ny; ++r) {
    double sum = 0.0;
    for (int k = 0; k < s.d.ne; ++k) sum += s.m.W(r, k, j) * s.o.ap(k, i, j, t);
    s.w().v1[r] = s.data.y(r, t) - sum;
  }
}

// v = v1 - B_j x_t
void innovation(State& s, int i, int j, int t) {
  for (int r = 0; r < s.d.ny; ++r) {
    double sum = 0.0;
    for (int k = 0; k < s.d.nx; ++k) sum += s.m.B(r, k, j) * s.data.x(k, t);
    s.o.v(r, i, j, t) = s.w().v1[r] - sum;
  }
}

// PpW = Pp W_j';  F = W_j PpW + R_j
void innovation_covariance(State& s, int i, int j, int t) {
  const int ne = s.d.ne, ny = s.d.ny;
  Scratch& w = s.w();
  for (int a = 0; a < ne; ++a)
    for (int r = 0; r < ny; ++r) {
      double sum = 0.0;
      for (int m = 0; m < ne; ++m) sum += s.o.Pp(a, m, i, j, t) * s.m.W(r, m, j);
      at(w.PpW, a, r, ne) = sum;
    }
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < ny; ++c) {
      double sum = 0.0;
      for (int k = 0; k < ne; ++k) sum += s.m.W(r, k, j) * at(w.PpW, k, c, ne);
      s.o.F(r, c, i, j, t) = sum + s.m.R(r, c, j);
    }
}

// Finv = F^-1 through the row-pointer copy; detF = |F| (0 if not PD)
void invert_innovation_covariance(State& s, int i, int j, int t) {
  const int ny = s.d.ny;
  Scratch& w = s.w();
  double** Fr = w.F_.get();
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < ny; ++c) Fr[r][c] = s.o.F(r, c, i, j, t);
  s.detF = cholesky_inverse(ny, Fr);
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < ny; ++c) at(w.Finv, r, c, ny) = Fr[r][c];
}

// PpWFinv = PpW Finv;  au = ap + PpWFinv v;  Pu = Pp - PpWFinv PpW'
void update(State& s, int i, int j, int t) {
  const int ne = s.d.ne, ny = s.d.ny;
  Scratch& w = s.w();
  for (int a = 0; a < ne; ++a)
    for (int c = 0; c < ny; ++c) {
      double sum = 0.0;
      for (int k = 0; k < ny; ++k) sum += at(w.PpW, a, k, ne) * at(w.Finv, k, c, ny);
      at(w.PpWFinv, a, c, ne) = sum;
    }
  for (int a = 0; a < ne; ++a) {
    double sum = 0.0;
    for (int k = 0; k < ny; ++k) sum += at(w.PpWFinv, a, k, ne) * s.o.v(k, i, j, t);
    s.o.au(a, i, j, t) = sum + s.o.ap(a, i, j, t);
  }
  for (int a = 0; a < ne; ++a)
    for (int b = 0; b < ne; ++b) {
      double sum = 0.0;
      for (int c = 0; c < ny; ++c) sum += at(w.PpWFinv, a, c, ne) * at(w.PpW, b, c, ne);
      s.o.Pu(a, b, i, j, t) = s.o.Pp(a, b, i, j, t) - sum;
    }
}

// Missing observation: au = ap, Pu = Pp
void carry_prediction(State& s, int i, int j, int t) {
  for (int a = 0; a < s.d.ne; ++a) s.o.au(a, i, j, t) = s.o.ap(a, i, j, t);
  for (int a = 0; a < s.d.ne; ++a)
    for (int b = 0; b < s.d.ne; ++b)
      s.o.Pu(a, b, i, j, t) = s.o.Pp(a, b, i, j, t);
}

}  // namespace

void pair_step(State& s, int i, int j, int t) {
  predict_state(s, i, j, t);
  predict_covariance(s, i, j, t);
  if (!s.missing) {
    innovation_before_inputs(s, i, j, t);
    innovation(s, i, j, t);
  }
  innovation_covariance(s, i, j, t);
  if (s.missing) {
    carry_prediction(s, i, j, t);
  } else {
    invert_innovation_covariance(s, i, j, t);
    update(s, i, j, t);
  }
}

}  // namespace baseline
}  // namespace dravon
