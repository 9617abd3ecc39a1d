// Prediction and update of one regime pair (i at t-1, j at t).
#include "filter/pair_step.h"

#include <cmath>

#include "kernels/products.h"
#include "filter/structure.h"
#include "filter/trace.h"
#include "inversion/inversion.h"
#include "kernels/simd.h"

namespace dravon {
namespace filter {
namespace {

// rows[b + n*a] = (A S A')[a, b] in exactly the sum's order, four rows at a
// time with an interrupt check between them where the whole product is long
// to wait for (2 n^4 flops: seconds at n = 450).
void paced_congruence(State& s, index_t n, const double* A, const double* S,
                      double* rows) {
  const double four_rows = 8.0 * n * n * n;
  if (four_rows * n < 4e7) {
    congruence_rows(n, A, S, rows);
    return;
  }
  for (index_t a = 0; a < n; a += 4) {
    congruence_rows_part(a, a + 4 < n ? a + 4 : n, n, A, S, rows);
    s.pacer.spend(four_rows);
  }
}

// Whether the pattern's loops, about nnz^2 flops, are cheaper than the
// fast product's 4 ne^3 when the caller gave up the last bits.
bool sparse_pays(const State& s, const Pattern& P) {
  if (s.opt.exact) return true;
  const double ne = s.d.ne, nnz = static_cast<double>(P.row_start[s.d.ne]);
  return nnz * nnz <= 4 * ne * ne * ne;
}

// Pp = H Puc H' + G K G', with G K G' of regime j formed once per call;
// H Puc H' from H's pattern where H is sparse and H, Puc are finite, or
// as (H Puc) H' when the caller gave up the last bits
void predict_covariance(State& s, const Pair& q) {
  const index_t ne = s.d.ne;
  Scratch& w = s.w();
  const Pattern* P = s.structure ? s.structure->sparse_H(q.j) : nullptr;
  if (P != nullptr && s.structure->Puc_finite(q.i) && sparse_pays(s, *P))
    congruence_rows_sparse(ne, q.H, *P, q.Puc, w.HPucH.get());
  else if (!s.opt.exact)
    congruence_rows_fast(ne, q.H, q.Puc, w.HPucH.get(), w.HPuc.get());
  else
    paced_congruence(s, ne, q.H, q.Puc, w.HPucH.get());
  for (index_t b = 0; b < ne; ++b)
    for (index_t a = 0; a < ne; ++a)
      q.Pp[a + ne * b] = w.HPucH[b + ne * a] + q.GKG[a + ne * b];
}


void invert_innovation_covariance(State& s, const Pair& q) {
  Scratch& w = s.w();
  s.detF = invert(s.d.ny, q.F, w.inverse(), w.Finv.get());
}


// ap = c + H auc
void predict_state(State& s, const Pair& q) {
  const index_t ne = s.d.ne;
  matvec(ne, ne, q.H, q.auc, q.ap);
  for (index_t a = 0; a < ne; ++a) q.ap[a] = q.ap[a] + q.c[a];
}

// v1 = y - W ap;  v = v1 - B x
void innovation(State& s, const Pair& q, bool traced) {
  const index_t ne = s.d.ne, ny = s.d.ny, nx = s.d.nx;
  Scratch& w = s.w();
  matvec(ny, ne, q.W, q.ap, w.v1.get());
  for (index_t r = 0; r < ny; ++r) w.v1[r] = q.y[r] - w.v1[r];
  if (traced) trace::innovation_before_inputs(s, q.i, q.j, q.t);
  matvec(ny, nx, q.B, q.x, q.v);
  for (index_t r = 0; r < ny; ++r) q.v[r] = w.v1[r] - q.v[r];
  if (traced) trace::innovation(s, q.i, q.j, q.t);
}

// au = ap + PpWFinv v
void update_state(State& s, const Pair& q, const double* PpWFinv) {
  const index_t ne = s.d.ne;
  matvec(ne, s.d.ny, PpWFinv, q.v, q.au);
  for (index_t a = 0; a < ne; ++a) q.au[a] = q.au[a] + q.ap[a];
}

// au = ap + PpW Finv v;  Pu = Pp - PpW Finv PpW'
void update(State& s, const Pair& q) {
  const index_t ne = s.d.ne, ny = s.d.ny;
  Scratch& w = s.w();
  mul_symmetric_right(ne, ny, w.PpW.get(), w.Finv.get(), w.PpWFinv.get());
  update_state(s, q, w.PpWFinv.get());
  mul_ABt(ne, ny, ne, w.PpWFinv.get(), w.PpW.get(), q.Pu);
  for (index_t k = 0; k < ne * ne; ++k) q.Pu[k] = q.Pp[k] - q.Pu[k];
}

// Whether the n x n R is diagonal (every element off the diagonal 0).
bool diagonal(index_t n, const double* R) {
  for (index_t c = 0; c < n; ++c)
    for (index_t r = 0; r < n; ++r)
      if (r != c && R[r + n * c] != 0.0) return false;
  return true;
}

// The update one series at a time, for a diagonal R when the caller gave up
// the last bits: with P = Pp, a = ap, for each series k, m = P W_k',
// f_k = W_k m + R_kk, v_k = y_k - W_k a - B_k x, a += m v_k / f_k and
// P -= m m' / f_k; then au = a, Pu = P, v' F^-1 v = sum v_k^2 / f_k and
// |F| = prod f_k. False (au and Pu then to be formed anew) where some f_k
// is not positive and finite.
bool sequential_update(State& s, const Pair& q) {
  const index_t ne = s.d.ne, ny = s.d.ny, nx = s.d.nx;
  double* m = s.w().PpW.get();
  copy(ne, q.ap, q.au);
  copy(ne * ne, q.Pp, q.Pu);
  double quad = 0.0, det = 1.0;
  for (index_t k = 0; k < ny; ++k) {
    mul_strided(ne, ne, 1, q.Pu, q.W + k, ny, 0, m);
    double Wm = 0.0, Wa = 0.0, Bx = 0.0;
    for (index_t c = 0; c < ne; ++c) {
      Wm = Wm + q.W[k + ny * c] * m[c];
      Wa = Wa + q.W[k + ny * c] * q.au[c];
    }
    for (index_t l = 0; l < nx; ++l) Bx = Bx + q.B[k + ny * l] * q.x[l];
    const double f = Wm + q.R[k + ny * k];
    if (!(f > 0.0) || !std::isfinite(f)) return false;
    const double v = (q.y[k] - Wa) - Bx;
    add_scaled(ne, v / f, m, q.au);
    add_outer(ne, ne, -1.0 / f, m, m, q.Pu);
    quad = quad + v * (v / f);
    det = det * f;
  }
  s.sequential_quad = quad;
  s.detF = det;
  return true;
}

// missing observation: au = ap, Pu = Pp
void carry_prediction(State& s, const Pair& q) {
  const index_t ne = s.d.ne;
  for (index_t a = 0; a < ne; ++a) q.au[a] = q.ap[a];
  for (index_t k = 0; k < ne * ne; ++k) q.Pu[k] = q.Pp[k];
}

}  // namespace

double invert(int ny, const double* F, const InverseScratch& w, double* Finv) {
#if DRAVON_AVX2
  double lanes_det;
  if (ny >= 4 && ny <= spd_inverse_largest && has_avx2() &&
      spd_inverse_avx2(ny, F, Finv, &lanes_det, w.lanes, has_avx512()))
    return lanes_det;
#endif
  double** Fr = w.Fr;
  double* rp = w.rp;
  for (index_t r = 0; r < ny; ++r)
    for (index_t c = 0; c < ny; ++c) Fr[r][c] = F[r + ny * c];
  zero(ny, rp);
  double det = 0.0;
  cholesky_inverse(Fr, ny, &det, rp);
  // the inverse's lower triangle is a copy of its upper one, so row c is
  // column c bit for bit
  for (index_t c = 0; c < ny; ++c) copy(ny, Fr[c], Finv + ny * c);
  return det;
}

void pair_step(State& s, const Pair& q) {
  s.sequential = false;
  if (s.opt.exact && (small_pair_step(s, q) || series_pair_step(s, q))) return;
  const index_t ne = s.d.ne, ny = s.d.ny;
  const int i = q.i, j = q.j, t = q.t;
  Scratch& w = s.w();
  predict_state(s, q);
  trace::prediction(s, i, j, t);
  predict_covariance(s, q);
  trace::covariance(s, i, j, t);
  if (s.missing)
    trace::missing_pair(s);
  else
    innovation(s, q, true);
  // one series at a time: F and its inverse are not formed
  if (!s.opt.exact && !s.missing && !s.shared && ny >= 2 && diagonal(ny, q.R) &&
      sequential_update(s, q)) {
    s.sequential = true;
    return;
  }
  // PpW = Pp W';  F = W PpW + R
  mul_ABt(ne, ne, ny, q.Pp, q.W, w.PpW.get());
  mul_AB_plus(ny, ne, ny, q.W, w.PpW.get(), q.R, q.F);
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

void remember_pair(State& s, const Pair& q) {
  Shared& h = *s.shared;
  const index_t ne = s.d.ne, ny = s.d.ny, slot = q.i + h.nm * index_t{q.j};
  h.done[q.i + h.nm * index_t{s.structure->source(q.j)}] = q.j;
  if (s.missing) return;
  copy(ny * ny, s.w().Finv.get(), h.Finv.get() + ny * ny * slot);
  copy(ne * ny, s.w().PpWFinv.get(), h.PpWFinv.get() + ne * ny * slot);
  h.detF[slot] = s.detF;
}

void shared_pair_step(State& s, const Pair& q, const Pair& from) {
  if (series_shared_step(s, q, from)) return;
  const index_t ne = s.d.ne, ny = s.d.ny;
  const index_t slot = from.i + s.shared->nm * index_t{from.j};
  predict_state(s, q);
  copy(ne * ne, from.Pp, q.Pp);
  copy(ny * ny, from.F, q.F);
  if (s.missing) {
    copy(ne, q.ap, q.au);
    copy(ne * ne, q.Pp, q.Pu);
    return;
  }
  innovation(s, q, false);
  Shared& h = *s.shared;
  copy(ny * ny, h.Finv.get() + ny * ny * slot, s.w().Finv.get());
  s.detF = h.detF[slot];
  update_state(s, q, h.PpWFinv.get() + ne * ny * slot);
  copy(ne * ne, from.Pu, q.Pu);
}

bool no_state_innovations(State& s, int t) {
  const index_t ny = s.d.ny, nx = s.d.nx;
  const double* y = s.y + ny * t;
  const double* x = s.x + nx * t;
  NoState& z = *s.no_state;
  bool finite = true;
  for (index_t j = 0; j < s.d.nm; ++j) {
    double* v = z.v + ny * j;
    const double* B = s.m.B + ny * nx * j;
    for (index_t r = 0; r < ny; ++r) {
      // B x in a register: a sum through memory waits on each store
      double Bx = 0.0;
      for (index_t k = 0; k < nx; ++k) Bx = Bx + B[r + ny * k] * x[k];
      v[r] = (y[r] - 0.0) - Bx;
      finite = finite && std::isfinite(v[r]);
    }
    z.quad[j] = -0.5 * quadratic_form(ny, v, z.Finv + ny * ny * j);
    if (!s.opt.scaled) z.e[j] = std::exp(z.quad[j]);
  }
  return finite;
}

void no_state_pair(State& s, const Pair& q) {
  const index_t ne = s.d.ne, ny = s.d.ny;
  const NoState& z = *s.no_state;
  zero(ne, q.ap);
  zero(ne * ne, q.Pp);
  copy(ny * ny, z.F + ny * ny * q.j, q.F);
  zero(ne * ne, q.Pu);
  if (s.missing) {
    zero(ne, q.au);
    return;
  }
  copy(ny, z.v + ny * q.j, q.v);
  // au = ap + (Pp W' F^-1) v: 0 + 0 v, which is 0 while v is finite
  double u = 0.0;
  for (index_t k = 0; k < ny; ++k) u = u + 0.0 * q.v[k];
  for (index_t a = 0; a < ne; ++a) q.au[a] = u + 0.0;
}

bool prepare_no_state(State& s) {
  const index_t ny = s.d.ny;
  NoState& z = s.no_state.emplace(s.d);
  for (index_t j = 0; j < s.d.nm; ++j) {
    // F = W (Pp W') + R with Pp = 0: each sum is +0
    double* F = z.F + ny * ny * j;
    const double* R = s.m.R + ny * ny * j;
    for (index_t k = 0; k < ny * ny; ++k) F[k] = 0.0 + R[k];
    double* Finv = z.Finv + ny * ny * j;
    z.detF[j] = invert(s.d.ny, F, s.w().inverse(), Finv);
    // Pp W' F^-1 = 0 and Pu = 0 - 0 need a finite F^-1
    if (!all_finite(ny * ny, Finv)) {
      s.no_state.reset();
      return false;
    }
    z.root[j] = std::sqrt(z.detF[j]);
    z.half_log_det[j] = 0.5 * std::log(z.detF[j]);
  }
  return true;
}

// G K G' of every regime: K itself where G is the identity (the same bits),
// (G K) G' when the caller gave up the last bits, else the exact sum
void prepare_noise(State& s) {
  const index_t ne = s.d.ne;
  Scratch& w = s.w();
  for (index_t j = 0; j < s.d.nm; ++j) {
    const double* G = s.m.G + ne * ne * j;
    const double* K = s.m.K + ne * ne * j;
    double* gkg = w.GKG.get() + ne * ne * j;
    if (identity_congruence(ne, G, K, gkg)) continue;
    if (s.opt.exact)
      paced_congruence(s, ne, G, K, w.HPucH.get());
    else
      congruence_rows_fast(ne, G, K, w.HPucH.get(), w.HPuc.get());
    for (index_t b = 0; b < ne; ++b)
      for (index_t a = 0; a < ne; ++a) gkg[a + ne * b] = w.HPucH[b + ne * a];
  }
}

}  // namespace filter
}  // namespace dravon
