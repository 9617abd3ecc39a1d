// Prediction and update of one regime pair (i at t-1, j at t).
#include "filter/pair_step.h"

#include "dravon.h"
#include "filter/kernels.h"
#include "filter/trace.h"

namespace dravon {
namespace filter {
namespace {

// Pp = H Puc H' + G K G', with G K G' of regime j formed once per call
void predict_covariance(State& s, const Pair& q) {
  const index_t ne = s.d.ne;
  Scratch& w = s.w();
  congruence_rows(ne, q.H, q.Puc, w.HPucH.get(), w.HPuc.get());
  for (index_t b = 0; b < ne; ++b)
    for (index_t a = 0; a < ne; ++a)
      q.Pp[a + ne * b] = w.HPucH[b + ne * a] + q.GKG[a + ne * b];
}

// F^-1 through the row-pointer copy, with fresh zero pivots as _inv has;
// detF = |F|, or 0 when F is not positive definite
void invert_innovation_covariance(State& s, const Pair& q) {
  const int ny = s.d.ny;
  Scratch& w = s.w();
  double** Fr = w.F_.get();
  for (index_t r = 0; r < ny; ++r)
    for (index_t c = 0; c < ny; ++c) Fr[r][c] = q.F[r + ny * c];
  zero(ny, w.rp.get());
  cholinv(Fr, ny, ny, &s.detF, 0, w.rp.get());
  for (index_t r = 0; r < ny; ++r)
    for (index_t c = 0; c < ny; ++c) w.Finv[r + ny * c] = Fr[r][c];
}

// au = ap + PpW Finv v;  Pu = Pp - PpW Finv PpW'
void update(State& s, const Pair& q) {
  const index_t ne = s.d.ne, ny = s.d.ny;
  Scratch& w = s.w();
  mul_AB(ne, ny, ny, w.PpW.get(), w.Finv.get(), w.PpWFinv.get());
  matvec(ne, ny, w.PpWFinv.get(), q.v, q.au);
  for (index_t a = 0; a < ne; ++a) q.au[a] = q.au[a] + q.ap[a];
  mul_ABt(ne, ny, ne, w.PpWFinv.get(), w.PpW.get(), q.Pu);
  for (index_t k = 0; k < ne * ne; ++k) q.Pu[k] = q.Pp[k] - q.Pu[k];
}

// missing observation: au = ap, Pu = Pp
void carry_prediction(State& s, const Pair& q) {
  const index_t ne = s.d.ne;
  for (index_t a = 0; a < ne; ++a) q.au[a] = q.ap[a];
  for (index_t k = 0; k < ne * ne; ++k) q.Pu[k] = q.Pp[k];
}

}  // namespace

Pair pair_slices(const State& s, int i, int j, int t) {
  const index_t ne = s.d.ne, ny = s.d.ny, nx = s.d.nx, nm = s.d.nm;
  const index_t pair = i + nm * j;
  const Scratch& w = *s.work;
  return Pair{i, j, t,
              s.m.c + ne * j, s.m.H + ne * ne * j, s.m.B + ny * nx * j,
              s.m.W + ny * ne * j, s.m.R + ny * ny * j, w.GKG.get() + ne * ne * j,
              s.o.auc.at(t) + ne * i, s.o.Puc.at(t) + ne * ne * i,
              s.y + ny * index_t{t}, s.x + nx * index_t{t},
              s.o.ap.at(t) + ne * pair, s.o.Pp.at(t) + ne * ne * pair,
              s.o.v.at(t) + ny * pair, s.o.F.at(t) + ny * ny * pair,
              s.o.au.at(t) + ne * pair, s.o.Pu.at(t) + ne * ne * pair};
}

void pair_step(State& s, const Pair& q) {
  const index_t ne = s.d.ne, ny = s.d.ny, nx = s.d.nx;
  const int i = q.i, j = q.j, t = q.t;
  Scratch& w = s.w();
  // ap = c + H auc
  matvec(ne, ne, q.H, q.auc, q.ap);
  for (index_t a = 0; a < ne; ++a) q.ap[a] = q.ap[a] + q.c[a];
  trace::prediction(s, i, j, t);
  predict_covariance(s, q);
  trace::covariance(s, i, j, t);
  if (s.missing) {
    trace::missing_pair(s);
  } else {
    // v1 = y - W ap
    matvec(ny, ne, q.W, q.ap, w.v1.get());
    for (index_t r = 0; r < ny; ++r) w.v1[r] = q.y[r] - w.v1[r];
    trace::innovation_before_inputs(s, i, j, t);
    // v = v1 - B x
    matvec(ny, nx, q.B, q.x, q.v);
    for (index_t r = 0; r < ny; ++r) q.v[r] = w.v1[r] - q.v[r];
    trace::innovation(s, i, j, t);
  }
  // PpW = Pp W';  F = W PpW + R
  mul_ABt(ne, ne, ny, q.Pp, q.W, w.PpW.get());
  mul_AB(ny, ne, ny, q.W, w.PpW.get(), q.F);
  for (index_t k = 0; k < ny * ny; ++k) q.F[k] = q.F[k] + q.R[k];
  trace::innovation_covariance(s, i, j, t);
  if (s.missing) {
    carry_prediction(s, q);
  } else {
    invert_innovation_covariance(s, q);
    trace::inverse(s);
    update(s, q);
  }
  trace::update(s, i, j, t);
}

// G K G' of every regime
void prepare_noise(State& s) {
  const index_t ne = s.d.ne;
  Scratch& w = s.w();
  for (index_t j = 0; j < s.d.nm; ++j) {
    congruence_rows(ne, s.m.G + ne * ne * j, s.m.K + ne * ne * j, w.HPucH.get(),
                    w.HPuc.get());
    double* gkg = w.GKG.get() + ne * ne * j;
    for (index_t b = 0; b < ne; ++b)
      for (index_t a = 0; a < ne; ++a) gkg[a + ne * b] = w.HPucH[b + ne * a];
  }
}

}  // namespace filter
}  // namespace dravon
