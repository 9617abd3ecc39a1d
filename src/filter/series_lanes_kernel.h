// The arithmetic of the series lanes (series_lanes.h) on kLanes lanes of GCC
// vectors, which every processor's compiler lowers to its own registers:
// separate multiplications, divisions and additions, each rounded as the
// scalar one, and exp and sqrt lane by lane through the scalar calls.
// Included where the portable and the AVX2 instantiations are compiled;
// everything here is inlined into them. Comparisons are cast to Mask:
// compilers differ in the integer vector type they give.
#ifndef DRAVON_FILTER_SERIES_LANES_KERNEL_H
#define DRAVON_FILTER_SERIES_LANES_KERNEL_H

#include <cfloat>
#include <cmath>
#include <cstring>

#include "filter/series_lanes.h"
#include "kernels/index.h"

#if defined(__GNUC__) && !defined(__clang__)
// no vector crosses a call: everything is inlined (GCC warns at the end of
// the file, so the setting stays for the includer's rest)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace dravon {
namespace filter {
namespace lanes {

constexpr int W = kLanes;
typedef double Lanes __attribute__((vector_size(8 * W)));
typedef long long Mask __attribute__((vector_size(8 * W)));

// The AVX2 build (DRAVON_LANES_AVX2 defined before the include) compiles
// every step for AVX2; static, so that its copies and the portable ones
// stay apart.
#ifdef DRAVON_LANES_AVX2
#define DRAVON_LANES static inline __attribute__((always_inline, target("avx2")))
#else
#define DRAVON_LANES static inline __attribute__((always_inline))
#endif

// Doubles per lane of a regime block's state (auc, Puc), a unit block
// (ap - c, K, F^-1, sqrt|F|, Pu) and a pair block (au, jd), and where the
// unit's parts start.
template <int N>
struct Layout {
  static constexpr index_t state = N + N * N, unit = 2 * N + 2 + N * N, pair = N + 1;
  static constexpr index_t K = N, Finv = 2 * N, root = 2 * N + 1, Pu = 2 * N + 2;
};

DRAVON_LANES Lanes load(const double* x) {
  Lanes v;
  std::memcpy(&v, x, sizeof v);
  return v;
}

DRAVON_LANES void store(double* x, const Lanes& v) { std::memcpy(x, &v, sizeof v); }

// Element e of the lanes at offsets offset[0 .. W - 1]: one load where they
// are one block in order.
template <bool in_order>
DRAVON_LANES Lanes take(const double* base, const index_t* offset, index_t e) {
  if (in_order) return load(base + offset[0] + W * e);
  Lanes x;
  #pragma GCC unroll 8
  for (int k = 0; k < W; ++k) x[k] = base[offset[k] + W * e];
  return x;
}

DRAVON_LANES Lanes magnitude(const Lanes& x) {
  return (Lanes)((Mask)x & 0x7fffffffffffffffLL);
}

// x where m is set, +0 elsewhere.
DRAVON_LANES Lanes kept(const Mask& m, const Lanes& x) { return (Lanes)((Mask)x & m); }

DRAVON_LANES bool every(const Mask& m) {
  long long all = -1;
  #pragma GCC unroll 8
  for (int k = 0; k < W; ++k) all &= m[k];
  return all != 0;
}

DRAVON_LANES Mask no_nan(const Lanes& x) { return (Mask)(x == x); }

// sqrt is correctly rounded: the vector instruction gives the scalar
// call's bits, without its errno check.
DRAVON_LANES Lanes square_roots(const Lanes& x) {
#ifdef DRAVON_LANES_AVX2
  static_assert(sizeof(Lanes) == sizeof(__m256d), "four lanes are one register");
  return (Lanes)_mm256_sqrt_pd((__m256d)x);
#else
  Lanes r;
  #pragma GCC unroll 8
  for (int k = 0; k < W; ++k) r[k] = std::sqrt(x[k]);
  return r;
#endif
}

// Slice t's auc (a) and Puc (S) of unit block u's origins; false when some
// lane's sum |auc| or sum |Puc| max|H| is not finite, where a dropped term
// of H auc or H Puc H' might not be +-0.
template <int N, bool in_order>
DRAVON_LANES bool origins(const LanePlan& T, const LaneStep& w, index_t u, Lanes* a, Lanes* S) {
  const index_t* from = T.unit_from + W * u;
  Lanes sa = Lanes{}, sS = Lanes{};
  #pragma GCC unroll 8
  for (int k = 0; k < N; ++k) {
    a[k] = take<in_order>(w.state, from, k);
    sa = sa + magnitude(a[k]);
  }
  #pragma GCC unroll 64
  for (int k = 0; k < N * N; ++k) {
    S[k] = take<in_order>(w.state, from, N + k);
    sS = sS + magnitude(S[k]);
  }
  const double H_max = T.H_max[T.unit_source[u]];
  return every((Mask)(sa <= DBL_MAX)) && every((Mask)(sS * H_max <= DBL_MAX));
}

// ap - c = H auc and Pp = H Puc H' + G K G' for a companion H (row 0 without
// zeros, row r > 0 only H[r, r - 1]), over its non-zeros:
// Pp[a, b] = sum_m sum_n (H[a, m] Puc[m, n]) H[b, n] + G K G'[a, b].
template <int N>
DRAVON_LANES void predict_companion(const double* H, const double* GKG, const Lanes* a,
                                    const Lanes* S, Lanes* Hauc, Lanes* Pp) {
  Lanes sum = Lanes{};
  #pragma GCC unroll 8
  for (int m = 0; m < N; ++m) sum = sum + H[at(0, m, N)] * a[m];
  Hauc[0] = sum;
  #pragma GCC unroll 8
  for (int r = 1; r < N; ++r) Hauc[r] = 0.0 + H[at(r, r - 1, N)] * a[r - 1];
  // HS[m][n] = H[0, m] Puc[m, n];  HS[N + r - 1][n] = H[r, r - 1] Puc[r - 1, n]
  Lanes HS[2 * N - 1][N];
  #pragma GCC unroll 8
  for (int m = 0; m < N; ++m)
    #pragma GCC unroll 8
    for (int n = 0; n < N; ++n) HS[m][n] = H[at(0, m, N)] * S[at(m, n, N)];
  #pragma GCC unroll 8
  for (int r = 1; r < N; ++r)
    #pragma GCC unroll 8
    for (int n = 0; n < N; ++n) HS[N + r - 1][n] = H[at(r, r - 1, N)] * S[at(r - 1, n, N)];
  sum = Lanes{};
  #pragma GCC unroll 8
  for (int m = 0; m < N; ++m)
    #pragma GCC unroll 8
    for (int n = 0; n < N; ++n) sum = sum + HS[m][n] * H[at(0, n, N)];
  Pp[0] = sum + GKG[0];
  #pragma GCC unroll 8
  for (int b = 1; b < N; ++b) {
    sum = Lanes{};
    #pragma GCC unroll 8
    for (int m = 0; m < N; ++m) sum = sum + HS[m][b - 1] * H[at(b, b - 1, N)];
    Pp[at(0, b, N)] = sum + GKG[at(0, b, N)];
  }
  #pragma GCC unroll 8
  for (int r = 1; r < N; ++r) {
    sum = Lanes{};
    #pragma GCC unroll 8
    for (int n = 0; n < N; ++n) sum = sum + HS[N + r - 1][n] * H[at(0, n, N)];
    Pp[at(r, 0, N)] = sum + GKG[at(r, 0, N)];
    #pragma GCC unroll 8
    for (int b = 1; b < N; ++b)
      Pp[at(r, b, N)] = (0.0 + HS[N + r - 1][b - 1] * H[at(b, b - 1, N)]) + GKG[at(r, b, N)];
  }
}

// The same over H's pattern P, any H.
template <int N>
DRAVON_LANES void predict_pattern(const double* H, const Pattern& P, const double* GKG,
                                  const Lanes* a, const Lanes* S, Lanes* Hauc, Lanes* Pp) {
  for (int r = 0; r < N; ++r) {
    Lanes sum = Lanes{};
    for (index_t k = P.row_start[r]; k < P.row_start[r + 1]; ++k) {
      const index_t m = P.row_col[k];
      sum = sum + H[at(r, m, N)] * a[m];
    }
    Hauc[r] = sum;
  }
  for (int r = 0; r < N; ++r) {
    Lanes HS[N][N];
    const index_t k0 = P.row_start[r], k1 = P.row_start[r + 1];
    for (index_t k = k0; k < k1; ++k) {
      const index_t m = P.row_col[k];
      const double Hrm = H[at(r, m, N)];
      for (int n = 0; n < N; ++n) HS[k - k0][n] = Hrm * S[at(m, n, N)];
    }
    for (int b = 0; b < N; ++b) {
      Lanes sum = Lanes{};
      for (index_t k = k0; k < k1; ++k)
        for (index_t l = P.row_start[b]; l < P.row_start[b + 1]; ++l) {
          const index_t n = P.row_col[l];
          sum = sum + HS[k - k0][n] * H[at(b, n, N)];
        }
      Pp[at(r, b, N)] = sum + GKG[at(r, b, N)];
    }
  }
}

// PpW = Pp W';  F = W PpW + R of a unit block into out, with ap - c and Pp:
// Pp and PpW wait in the places of Pu and K, F in that of F^-1, so that
// the inverses of every block (a chain of square roots and divisions) run
// side by side.
template <int N>
DRAVON_LANES void innovation_variance(const double* Wj, double R, const Lanes* Hauc,
                                      const Lanes* Pp, double* out) {
  using L = Layout<N>;
  Lanes F = Lanes{};
  #pragma GCC unroll 8
  for (int r = 0; r < N; ++r) {
    Lanes sum = Lanes{};
    #pragma GCC unroll 8
    for (int m = 0; m < N; ++m) sum = sum + Pp[at(r, m, N)] * Wj[m];
    store(out + W * r, Hauc[r]);
    store(out + W * (L::K + r), sum);
  }
  #pragma GCC unroll 8
  for (int k = 0; k < N; ++k) F = F + Wj[k] * load(out + W * (L::K + k));
  store(out + W * L::Finv, F + R);
  #pragma GCC unroll 64
  for (int k = 0; k < N * N; ++k) store(out + W * (L::Pu + k), Pp[k]);
}

// F^-1 and |F| as invert_1x1: the pivot 1 / sqrt(F) and |F| = (1 (1 /
// pivot)) (1 / pivot), both 0 where F <= 0;  F^-1 = 0 + pivot^2; sqrt|F|.
template <int N>
DRAVON_LANES void invert_unit(double* out) {
  using L = Layout<N>;
  const Lanes F = load(out + W * L::Finv);
  const Mask positive = ~(Mask)(F <= 0.0);
  const Lanes pivot = kept(positive, 1.0 / square_roots(F));
  const Lanes e = 1.0 / pivot;
  const Lanes det = kept(positive, (1.0 * e) * e);
  store(out + W * L::Finv, 0.0 + pivot * pivot);
  store(out + W * L::root, square_roots(det));
}

// K = 0 + PpW F^-1;  Pu = Pp - (0 + K PpW') in place of PpW and Pp.
template <int N>
DRAVON_LANES void update_unit(double* out) {
  using L = Layout<N>;
  const Lanes Finv = load(out + W * L::Finv);
  Lanes PpW[N], K[N];
  #pragma GCC unroll 8
  for (int r = 0; r < N; ++r) {
    PpW[r] = load(out + W * (L::K + r));
    K[r] = 0.0 + PpW[r] * Finv;
    store(out + W * (L::K + r), K[r]);
  }
  #pragma GCC unroll 8
  for (int b = 0; b < N; ++b)
    #pragma GCC unroll 8
    for (int r = 0; r < N; ++r) {
      double* Pu = out + W * (L::Pu + at(r, b, N));
      store(Pu, load(Pu) - (0.0 + K[r] * PpW[b]));
    }
}

// One unit block: an origin i in each lane with the source regime's
// arrays, predicted up to F into the unit block's storage; false where the
// guard of origins() fails.
template <int N, bool in_order>
DRAVON_LANES bool unit_block(const LanePlan& T, const LaneStep& w, index_t u) {
  const index_t src = T.unit_source[u];
  const double* H = T.H + N * N * src;
  const double* GKG = T.GKG + N * N * src;
  Lanes a[N], S[N * N], Hauc[N], Pp[N * N];
  if (!origins<N, in_order>(T, w, u, a, S)) return false;
  if (T.companion[src])
    predict_companion<N>(H, GKG, a, S, Hauc, Pp);
  else
    predict_pattern<N>(H, *T.pattern[src], GKG, a, S, Hauc, Pp);
  innovation_variance<N>(T.W + N * src, T.R[src], Hauc, Pp, w.units + W * Layout<N>::unit * u);
  return true;
}

// One pair block: a pair (i, j) in each lane, the unit of i and j's source,
// regime j's c, W, B x. ap = (H auc) + c;  v = (y - W ap) - B x;
// au = (0 + K v) + ap;  -(0 + (v F^-1) v) / 2 waits in jd's place for exp.
template <int N, bool in_order>
DRAVON_LANES void pair_block(const LanePlan& T, const LaneStep& w, index_t b, index_t pb) {
  using L = Layout<N>;
  const index_t* unit = T.pair_unit + W * pb;
  const double* c = T.block_c + W * N * b;
  const double* Wj = T.block_W + W * N * b;
  Lanes ap[N];
  Lanes Wap = Lanes{};
  #pragma GCC unroll 8
  for (int k = 0; k < N; ++k) {
    ap[k] = take<in_order>(w.units, unit, k) + load(c + W * k);
    Wap = Wap + load(Wj + W * k) * ap[k];
  }
  const Lanes v = (w.y - Wap) - load(w.Bx + W * b);
  double* out = w.pairs + W * L::pair * pb;
  #pragma GCC unroll 8
  for (int k = 0; k < N; ++k)
    store(out + W * k, (0.0 + take<in_order>(w.units, unit, L::K + k) * v) + ap[k]);
  const Lanes Finv = take<in_order>(w.units, unit, L::Finv);
  store(out + W * N, -0.5 * (0.0 + (v * Finv) * v));
}

// Every pair block's exponent in jd's place replaced by its exp: the scalar
// call, lane by lane, in one loop with no vector held across the calls.
template <int N>
DRAVON_LANES void exponentials(const LanePlan& T, const LaneStep& w) {
  double* x = w.pairs + W * N;
  const index_t pair_blocks = T.block_start[T.blocks];
  for (index_t pb = 0; pb < pair_blocks; ++pb, x += W * Layout<N>::pair)
    for (int k = 0; k < W; ++k) x[k] = std::exp(x[k]);
}

// jd = ((tpr g) exp(...)) / sqrt|F| of pair block pb, with tpr = p[j, i]
// pr[i]; 0 in a lane without a pair.
template <int N, bool in_order>
DRAVON_LANES void density(const LanePlan& T, const LaneStep& w, index_t pb) {
  using L = Layout<N>;
  const index_t* unit = T.pair_unit + W * pb;
  const index_t *pj = T.pair_p + W * pb, *from = T.pair_from + W * pb;
  Lanes p, pr;
  #pragma GCC unroll 8
  for (int k = 0; k < W; ++k) {
    p[k] = w.p[pj[k]];
    pr[k] = w.pr_t[from[k]];
  }
  double* jd = w.pairs + W * (L::pair * pb + N);
  const Lanes root = take<in_order>(w.units, unit, L::root);
  Mask mask;
  std::memcpy(&mask, T.pair_mask + W * pb, sizeof mask);
  store(jd, kept(mask, (((p * pr) * w.g) * load(jd)) / root));
}

// utpr = jd (1 / jm) of pair block pb.
template <int N>
DRAVON_LANES Lanes weight(const LaneStep& w, index_t pb) {
  return load(w.pairs + W * (Layout<N>::pair * pb + N)) * w.r;
}

// Pair block pb's terms of the collapsed covariance:
// Ps += (((auc - au)(auc - au)' + Pu) utpr) / pr.
template <int N, bool in_order>
DRAVON_LANES void spread(const LanePlan& T, const LaneStep& w, index_t pb, const Lanes* as,
                         const Lanes& pr, Lanes* Ps) {
  using L = Layout<N>;
  const Lanes u = weight<N>(w, pb);
  const double* au = w.pairs + W * L::pair * pb;
  const index_t* unit = T.pair_unit + W * pb;
  Lanes d[N];
  #pragma GCC unroll 8
  for (int k = 0; k < N; ++k) d[k] = as[k] - load(au + W * k);
  #pragma GCC unroll 8
  for (int a = 0; a < N; ++a)
    #pragma GCC unroll 8
    for (int r = 0; r < N; ++r) {
      const Lanes Pu = take<in_order>(w.units, unit, L::Pu + at(r, a, N));
      Ps[at(r, a, N)] = Ps[at(r, a, N)] + (((d[r] * d[a]) + Pu) * u) / pr;
    }
}

// One regime block's collapse: a regime j in each lane over its kept
// pairs, one pair block each in ascending i. utpr = jd (1 / jm);
// pr = sum utpr;  auc = sum (au utpr) / pr;
// Puc = sum (((auc - au)(auc - au)' + Pu) utpr) / pr. A lane without the
// block's pair has jd = 0 there: its terms are +-0 and leave the sums as
// they are, or NaN where pr = 0. False where a NaN appears.
template <int N>
DRAVON_LANES bool collapse_block(const LanePlan& T, const LaneStep& w, index_t b) {
  using L = Layout<N>;
  const index_t pb0 = T.block_start[b], pb1 = T.block_start[b + 1];
  Lanes pr = Lanes{};
  for (index_t pb = pb0; pb < pb1; ++pb) pr = pr + weight<N>(w, pb);
  Mask ok = no_nan(pr);
  Lanes as[N];
  #pragma GCC unroll 8
  for (int k = 0; k < N; ++k) as[k] = Lanes{};
  for (index_t pb = pb0; pb < pb1; ++pb) {
    const Lanes u = weight<N>(w, pb);
    const double* au = w.pairs + W * L::pair * pb;
    #pragma GCC unroll 8
    for (int k = 0; k < N; ++k) as[k] = as[k] + (load(au + W * k) * u) / pr;
  }
  double* out = w.next + W * L::state * b;
  #pragma GCC unroll 8
  for (int k = 0; k < N; ++k) {
    ok &= no_nan(as[k]);
    store(out + W * k, as[k]);
  }
  Lanes Ps[N * N];
  #pragma GCC unroll 64
  for (int k = 0; k < N * N; ++k) Ps[k] = Lanes{};
  for (index_t pb = pb0; pb < pb1; ++pb) {
    if (T.pair_in_order[pb] != 0)
      spread<N, true>(T, w, pb, as, pr, Ps);
    else
      spread<N, false>(T, w, pb, as, pr, Ps);
  }
  #pragma GCC unroll 64
  for (int k = 0; k < N * N; ++k) {
    ok &= no_nan(Ps[k]);
    store(out + W * (N + k), Ps[k]);
  }
  store(w.pr + W * b, pr);
  return every(ok);
}

template <int N>
DRAVON_LANES bool predict(const LanePlan& T, const LaneStep& w) {
  for (index_t u = 0; u < T.units; ++u)
    if (!(T.unit_in_order[u] != 0 ? unit_block<N, true>(T, w, u)
                                  : unit_block<N, false>(T, w, u)))
      return false;
  for (index_t u = 0; u < T.units; ++u) invert_unit<N>(w.units + W * Layout<N>::unit * u);
  for (index_t u = 0; u < T.units; ++u) update_unit<N>(w.units + W * Layout<N>::unit * u);
  for (index_t b = 0; b < T.blocks; ++b)
    for (index_t pb = T.block_start[b]; pb < T.block_start[b + 1]; ++pb) {
      if (T.pair_in_order[pb] != 0)
        pair_block<N, true>(T, w, b, pb);
      else
        pair_block<N, false>(T, w, b, pb);
    }
  exponentials<N>(T, w);
  for (index_t pb = 0; pb < T.block_start[T.blocks]; ++pb) {
    if (T.pair_in_order[pb] != 0)
      density<N, true>(T, w, pb);
    else
      density<N, false>(T, w, pb);
  }
  return true;
}

template <int N>
DRAVON_LANES bool collapse(const LanePlan& T, const LaneStep& w) {
  bool ok = true;
  for (index_t b = 0; b < T.blocks; ++b) ok = collapse_block<N>(T, w, b) && ok;
  return ok;
}

// The step for the plan's state size.
#define DRAVON_LANES_SIZES(step, T, w) \
  switch ((T).ne) {                   \
    case 3: return step<3>(T, w);     \
    case 4: return step<4>(T, w);     \
    case 5: return step<5>(T, w);     \
    case 6: return step<6>(T, w);     \
    case 7: return step<7>(T, w);     \
    default: return step<8>(T, w);    \
  }

}  // namespace lanes
}  // namespace filter
}  // namespace dravon

#endif
