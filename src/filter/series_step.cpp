// The pair step of one observed variable at an untraced time point, for a
// state of any size with a finite H: the general step's sums, each in its
// own order, without the terms of H auc and H Puc H' that have an exact zero
// factor of H. Such a term is +-0 where its other factors are finite, and a
// sum started at +0.0 is unchanged by it (filter/structure.h); each drop is
// guarded by a check that those factors are finite, and where one is not the
// general step runs instead. States of three to eight elements have their sizes
// fixed at compile time; larger ones need a sparse H.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "filter/pair_step.h"
#include "filter/structure.h"
#include "kernels/dense.h"

namespace dravon {
namespace filter {
namespace {

// Whether all n values are finite; branch-free over n.
bool finite(index_t n, const double* x) {
  bool ok = true;
  for (index_t k = 0; k < n; ++k) ok &= std::fabs(x[k]) <= DBL_MAX;
  return ok;
}

// The largest |x[k]| of n finite values.
double largest(index_t n, const double* x) {
  double top = 0.0;
  for (index_t k = 0; k < n; ++k) top = std::fmax(top, std::fabs(x[k]));
  return top;
}

// H's pattern where this form applies: one observed variable, an untraced
// time point, H finite and either sparse or of at most eight elements (the
// vector blocks are faster on larger dense ones).
const Pattern* series_pattern(const State& s, int j) {
  if (s.d.ny != 1 || s.traced || !s.opt.exact || !s.structure) return nullptr;
  if (s.d.ne > 8 && s.structure->sparse_H(j) == nullptr) return nullptr;
  return s.structure->finite_H(j);
}

// A state of N elements, or of s.d.ne for N = 0.
template <int N>
struct Step {
  const State& s;
  const Pattern& P;
  const Pair& q;
  const index_t ne = N > 0 ? N : s.d.ne;

  // ap = H auc + c over H's non-zeros (auc finite); false when auc is not.
  bool predict_state() const {
    if (!finite(ne, q.auc)) return false;
    for (index_t a = 0; a < ne; ++a) {
      double sum = 0.0;
      for (index_t k = P.row_start[a]; k < P.row_start[a + 1]; ++k) {
        const index_t m = P.row_col[k];
        sum = sum + q.H[a + ne * m] * q.auc[m];
      }
      q.ap[a] = sum + q.c[a];
    }
    return true;
  }

  // W x for the 1 x ne W.
  double row_times(const double* x) const {
    double sum = 0.0;
    for (index_t k = 0; k < ne; ++k) sum = sum + q.W[k] * x[k];
    return sum;
  }

  // v1 = y - W ap;  v = v1 - B x
  void innovation(double* v1) const {
    v1[0] = q.y[0] - row_times(q.ap);
    double Bx = 0.0;
    for (index_t k = 0; k < s.d.nx; ++k) Bx = Bx + q.B[k] * q.x[k];
    q.v[0] = v1[0] - Bx;
  }

  // Row a of H Puc H' as ne sums side by side, the columns b in the lanes:
  // lane b adds (H[a, m] Puc[m, n]) H[b, n] for m and then n ascending,
  // skipping the m with H[a, m] = 0, whose terms are +-0 while Puc is
  // finite; Pp = that + G K G'.
  void predicted_rows() const {
    const double *H = q.H, *S = q.Puc;
    for (index_t a = 0; a < ne; ++a) {
      double sum[N > 0 ? N : 1];
      for (index_t b = 0; b < ne; ++b) sum[b] = 0.0;
      for (index_t k = P.row_start[a]; k < P.row_start[a + 1]; ++k) {
        const index_t m = P.row_col[k];
        const double Ham = H[a + ne * m];
        for (index_t n = 0; n < ne; ++n) {
          const double w = Ham * S[m + ne * n];
          for (index_t b = 0; b < ne; ++b) sum[b] = sum[b] + H[b + ne * n] * w;
        }
      }
      for (index_t b = 0; b < ne; ++b) q.Pp[a + ne * b] = sum[b] + q.GKG[a + ne * b];
    }
  }

  // The same one element at a time over the non-zeros of rows a and b,
  // where no product H[a, m] Puc[m, n] overflows (|H| |Puc| bounds them),
  // so that 0 times it is +-0.
  void predicted_elements() const {
    const double *H = q.H, *S = q.Puc;
    for (index_t b = 0; b < ne; ++b)
      for (index_t a = 0; a < ne; ++a) {
        double sum = 0.0;
        for (index_t k = P.row_start[a]; k < P.row_start[a + 1]; ++k) {
          const index_t m = P.row_col[k];
          const double Ham = H[a + ne * m];
          for (index_t l = P.row_start[b]; l < P.row_start[b + 1]; ++l) {
            const index_t n = P.row_col[l];
            sum = sum + (Ham * S[m + ne * n]) * H[b + ne * n];
          }
        }
        q.Pp[a + ne * b] = sum + q.GKG[a + ne * b];
      }
  }

  // Pp = H Puc H' + G K G' (Puc finite); false when it is not, or when a
  // product of the element form could overflow.
  bool predict_covariance() const {
    const Structure& st = *s.structure;
    if (st.any_sparse() ? !st.Puc_finite(q.i) : !finite(ne * ne, q.Puc)) return false;
    if constexpr (N > 0) {
      predicted_rows();
    } else {
      if (!std::isfinite(largest(ne * ne, q.Puc) * largest(ne * ne, q.H))) return false;
      predicted_elements();
    }
    return true;
  }

  // The whole pair; false where a guard fails or a NaN appears, whose bits
  // depend on which operand the compiler put first.
  bool pair(Scratch& w, double& detF) const {
    if (!predict_state() || !predict_covariance()) return false;
    if (!s.missing) innovation(w.v1.get());
    // PpW = Pp W';  F = W PpW + R
    double* PpW = w.PpW.get();
    for (index_t a = 0; a < ne; ++a) {
      double sum = 0.0;
      for (index_t m = 0; m < ne; ++m) sum = sum + q.Pp[a + ne * m] * q.W[m];
      PpW[a] = sum;
    }
    q.F[0] = row_times(PpW) + q.R[0];
    if (s.missing) {
      for (index_t a = 0; a < ne; ++a) q.au[a] = q.ap[a];
      for (index_t k = 0; k < ne * ne; ++k) q.Pu[k] = q.Pp[k];
      return no_nan(ne, q.ap) && no_nan(ne * ne, q.Pp) && no_nan(1, q.F);
    }
    detF = invert_1x1(q.F[0], w.Finv.get());
    series_update(ne, q, PpW, w.Finv[0], w.PpWFinv.get());
    return no_nan(ne, q.ap) && no_nan(ne * ne, q.Pp) && no_nan(1, q.F) &&
           no_nan(1, q.v) && no_nan(1, w.Finv.get()) && no_nan(ne, q.au) &&
           no_nan(ne * ne, q.Pu);
  }

  // Pair q with the covariances of pair `from` (same i, regime of the same
  // source), as shared_pair_step forms it.
  bool shared(const Pair& from, Scratch& w, double& detF) const {
    if (!predict_state()) return false;
    if (!s.missing) innovation(w.v1.get());
    std::memcpy(q.Pp, from.Pp, sizeof(double) * count(ne * ne));
    q.F[0] = from.F[0];
    if (s.missing) {
      for (index_t a = 0; a < ne; ++a) q.au[a] = q.ap[a];
      for (index_t k = 0; k < ne * ne; ++k) q.Pu[k] = q.Pp[k];
      return no_nan(ne, q.ap);
    }
    const Shared& h = *s.shared;
    const index_t slot = from.i + h.nm * index_t{from.j};
    const double* K = h.PpWFinv.get() + ne * slot;
    w.Finv[0] = h.Finv[slot];
    detF = h.detF[slot];
    for (index_t a = 0; a < ne; ++a) q.au[a] = (0.0 + K[a] * q.v[0]) + q.ap[a];
    std::memcpy(q.Pu, from.Pu, sizeof(double) * count(ne * ne));
    return no_nan(ne, q.ap) && no_nan(1, q.v) && no_nan(ne, q.au);
  }
};

// f(Step<N>) for the state's size.
template <class F>
bool sized(const State& s, const Pattern& P, const Pair& q, F f) {
  switch (s.d.ne) {
    case 3: return f(Step<3>{s, P, q});
    case 4: return f(Step<4>{s, P, q});
    case 5: return f(Step<5>{s, P, q});
    case 6: return f(Step<6>{s, P, q});
    case 7: return f(Step<7>{s, P, q});
    case 8: return f(Step<8>{s, P, q});
    default: return f(Step<0>{s, P, q});
  }
}

}  // namespace

bool series_pair_step(State& s, const Pair& q) {
  const Pattern* P = series_pattern(s, q.j);
  if (P == nullptr) return false;
  return sized(s, *P, q, [&](const auto& step) { return step.pair(s.w(), s.detF); });
}

bool series_shared_step(State& s, const Pair& q, const Pair& from) {
  const Pattern* P = series_pattern(s, q.j);
  if (P == nullptr) return false;
  return sized(s, *P, q,
               [&](const auto& step) { return step.shared(from, s.w(), s.detF); });
}

}  // namespace filter
}  // namespace dravon
