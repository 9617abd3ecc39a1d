// The arithmetic of the series lanes (series_lanes.h) on four lanes of GCC
// vectors, which every processor's compiler lowers to its own registers:
// separate multiplications, divisions and additions, each rounded as the
// scalar one, and exp and sqrt lane by lane through the scalar calls.
// Included where the portable and the AVX2 instantiations are compiled;
// everything here is inlined into them.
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

typedef double Lanes __attribute__((vector_size(32)));
typedef long long Mask __attribute__((vector_size(32)));

#define DRAVON_LANES inline __attribute__((always_inline))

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

// Element e of four lanes at offsets offset[0..3]: one load where they are one
// block in order.
DRAVON_LANES Lanes take(const double* base, const index_t* offset, bool in_order, index_t e) {
  if (in_order) return load(base + offset[0] + 4 * e);
  return Lanes{base[offset[0] + 4 * e], base[offset[1] + 4 * e], base[offset[2] + 4 * e],
               base[offset[3] + 4 * e]};
}

DRAVON_LANES Lanes magnitude(const Lanes& x) {
  return (Lanes)((Mask)x & 0x7fffffffffffffffLL);
}

// x where m is set, +0 elsewhere.
DRAVON_LANES Lanes kept(const Mask& m, const Lanes& x) { return (Lanes)((Mask)x & m); }

DRAVON_LANES bool every(const Mask& m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }

DRAVON_LANES Mask no_nan(const Lanes& x) { return x == x; }

DRAVON_LANES Lanes square_roots(const Lanes& x) {
  return Lanes{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
}

// One unit block: four origins i (lanes) with the source regime's arrays.
// ap - c = H auc and Pp = H Puc H' + G K G' over H's non-zeros, each sum in
// its order; PpW = Pp W';  F = W PpW + R;  F^-1 and |F| as invert_1x1;
// K = PpW F^-1;  Pu = Pp - K PpW'. False when some lane's sum |auc| or
// sum |Puc| max|H| is not finite: then a dropped term might not be +-0.
template <int N>
DRAVON_LANES bool unit_block(const LanePlan& T, const LaneStep& w, index_t u) {
  using L = Layout<N>;
  const index_t src = T.unit_source[u];
  const double* H = T.H + N * N * src;
  const double* GKG = T.GKG + N * N * src;
  const double* W = T.W + N * src;
  const Pattern& P = *T.pattern[src];
  const index_t* from = T.unit_from + 4 * u;
  const bool in_order = T.unit_in_order[u] != 0;
  Lanes a[N], S[N * N];
  Lanes sa = Lanes{}, sS = Lanes{};
  for (int k = 0; k < N; ++k) {
    a[k] = take(w.state, from, in_order, k);
    sa = sa + magnitude(a[k]);
  }
  for (int k = 0; k < N * N; ++k) {
    S[k] = take(w.state, from, in_order, N + k);
    sS = sS + magnitude(S[k]);
  }
  if (!every(sa <= DBL_MAX) || !every(sS * T.H_max[src] <= DBL_MAX)) return false;
  double* out = w.units + 4 * L::unit * u;
  // ap - c = H auc
  for (int r = 0; r < N; ++r) {
    Lanes sum = Lanes{};
    for (index_t k = P.row_start[r]; k < P.row_start[r + 1]; ++k) {
      const index_t m = P.row_col[k];
      sum = sum + H[at(r, m, N)] * a[m];
    }
    store(out + 4 * r, sum);
  }
  // Pp[r, b] = sum_m sum_n (H[r, m] Puc[m, n]) H[b, n] + G K G'[r, b]
  Lanes Pp[N * N];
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
  // PpW = Pp W';  F = W PpW + R
  Lanes PpW[N];
  for (int r = 0; r < N; ++r) {
    Lanes sum = Lanes{};
    for (int m = 0; m < N; ++m) sum = sum + Pp[at(r, m, N)] * W[m];
    PpW[r] = sum;
  }
  Lanes F = Lanes{};
  for (int k = 0; k < N; ++k) F = F + W[k] * PpW[k];
  F = F + T.R[src];
  // the pivot 1 / sqrt(F) and |F| = (1 (1 / pivot)) (1 / pivot), both 0
  // where F <= 0;  F^-1 = 0 + pivot^2
  const Mask positive = ~(F <= 0.0);
  const Lanes pivot = kept(positive, 1.0 / square_roots(F));
  const Lanes e = 1.0 / pivot;
  const Lanes det = kept(positive, (1.0 * e) * e);
  const Lanes Finv = 0.0 + pivot * pivot;
  store(out + 4 * L::Finv, Finv);
  store(out + 4 * L::root, square_roots(det));
  // K = 0 + PpW F^-1;  Pu = Pp - (0 + K PpW')
  Lanes K[N];
  for (int r = 0; r < N; ++r) {
    K[r] = 0.0 + PpW[r] * Finv;
    store(out + 4 * (L::K + r), K[r]);
  }
  for (int b = 0; b < N; ++b)
    for (int r = 0; r < N; ++r)
      store(out + 4 * (L::Pu + at(r, b, N)), Pp[at(r, b, N)] - (0.0 + K[r] * PpW[b]));
  return true;
}

// One pair block: four pairs (i, j), the unit of i and j's source, regime
// j's c, W, B x. ap = (H auc) + c;  v = (y - W ap) - B x;
// au = (0 + K v) + ap;  jd = ((tpr g) exp(-(0 + (v F^-1) v) / 2)) / sqrt|F|
// with tpr = p[j, i] pr[i].
template <int N>
DRAVON_LANES void pair_block(const LanePlan& T, const LaneStep& w, index_t b, index_t pb) {
  using L = Layout<N>;
  const index_t* unit = T.pair_unit + 4 * pb;
  const bool in_order = T.pair_in_order[pb] != 0;
  const double* c = T.block_c + 4 * N * b;
  const double* W = T.block_W + 4 * N * b;
  Lanes ap[N];
  Lanes Wap = Lanes{};
  for (int k = 0; k < N; ++k) {
    ap[k] = take(w.units, unit, in_order, k) + load(c + 4 * k);
    Wap = Wap + load(W + 4 * k) * ap[k];
  }
  const Lanes v = (w.y - Wap) - load(w.Bx + 4 * b);
  double* out = w.pairs + 4 * L::pair * pb;
  for (int k = 0; k < N; ++k)
    store(out + 4 * k, (0.0 + take(w.units, unit, in_order, L::K + k) * v) + ap[k]);
  const Lanes Finv = take(w.units, unit, in_order, L::Finv);
  const Lanes x = -0.5 * (0.0 + (v * Finv) * v);
  const long long* mask = T.pair_mask + 4 * pb;
  const index_t *pj = T.pair_p + 4 * pb, *from = T.pair_from + 4 * pb;
  Lanes e = Lanes{}, tpr;
  for (int k = 0; k < 4; ++k) {
    if (mask[k] != 0) e[k] = std::exp(x[k]);
    tpr[k] = w.p[pj[k]] * w.pr_t[from[k]];
  }
  store(out + 4 * N, ((tpr * w.g) * e) / take(w.units, unit, in_order, L::root));
}

// x in the lanes of pair block pb that hold a pair (all of them when
// full), +0 in the others.
template <bool full>
DRAVON_LANES Lanes only(const LanePlan& T, index_t pb, const Lanes& x) {
  if (full) return x;
  Mask m;
  std::memcpy(&m, T.pair_mask + 4 * pb, sizeof m);
  return kept(m, x);
}

// utpr = jd (1 / jm) of pair block pb.
template <int N>
DRAVON_LANES Lanes weight(const LaneStep& w, index_t pb) {
  return load(w.pairs + 4 * (Layout<N>::pair * pb + N)) * w.r;
}

// One regime block's collapse: four regimes j (lanes) over their kept
// pairs, one pair block each in ascending i. utpr = jd (1 / jm);
// pr = sum utpr;  auc = sum (au utpr) / pr;
// Puc = sum (((auc - au)(auc - au)' + Pu) utpr) / pr, each term of a lane
// without that pair +0 (none where full). False where a NaN appears.
template <int N, bool full>
DRAVON_LANES bool collapse_block(const LanePlan& T, const LaneStep& w, index_t b) {
  using L = Layout<N>;
  const index_t pb0 = T.block_start[b], pb1 = T.block_start[b + 1];
  Lanes pr = Lanes{};
  for (index_t pb = pb0; pb < pb1; ++pb) pr = pr + only<full>(T, pb, weight<N>(w, pb));
  Mask ok = no_nan(pr);
  Lanes as[N];
  for (int k = 0; k < N; ++k) as[k] = Lanes{};
  for (index_t pb = pb0; pb < pb1; ++pb) {
    const Lanes u = weight<N>(w, pb);
    const double* au = w.pairs + 4 * L::pair * pb;
    for (int k = 0; k < N; ++k) as[k] = as[k] + only<full>(T, pb, (load(au + 4 * k) * u) / pr);
  }
  double* out = w.next + 4 * L::state * b;
  for (int k = 0; k < N; ++k) {
    ok &= no_nan(as[k]);
    store(out + 4 * k, as[k]);
  }
  Lanes Ps[N * N];
  for (int k = 0; k < N * N; ++k) Ps[k] = Lanes{};
  for (index_t pb = pb0; pb < pb1; ++pb) {
    const Lanes u = weight<N>(w, pb);
    const double* au = w.pairs + 4 * L::pair * pb;
    const index_t* unit = T.pair_unit + 4 * pb;
    const bool in_order = T.pair_in_order[pb] != 0;
    Lanes d[N];
    for (int k = 0; k < N; ++k) d[k] = as[k] - load(au + 4 * k);
    for (int a = 0; a < N; ++a)
      for (int r = 0; r < N; ++r) {
        const Lanes Pu = take(w.units, unit, in_order, L::Pu + at(r, a, N));
        Ps[at(r, a, N)] = Ps[at(r, a, N)] + only<full>(T, pb, (((d[r] * d[a]) + Pu) * u) / pr);
      }
  }
  for (int k = 0; k < N * N; ++k) {
    ok &= no_nan(Ps[k]);
    store(out + 4 * (N + k), Ps[k]);
  }
  store(w.pr + 4 * b, pr);
  return every(ok);
}

template <int N>
DRAVON_LANES bool predict(const LanePlan& T, const LaneStep& w) {
  for (index_t u = 0; u < T.units; ++u)
    if (!unit_block<N>(T, w, u)) return false;
  for (index_t b = 0; b < T.blocks; ++b)
    for (index_t pb = T.block_start[b]; pb < T.block_start[b + 1]; ++pb)
      pair_block<N>(T, w, b, pb);
  return true;
}

template <int N>
DRAVON_LANES bool collapse(const LanePlan& T, const LaneStep& w) {
  bool ok = true;
  for (index_t b = 0; b < T.blocks; ++b)
    ok = (T.block_full[b] != 0 ? collapse_block<N, true>(T, w, b)
                               : collapse_block<N, false>(T, w, b)) && ok;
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
