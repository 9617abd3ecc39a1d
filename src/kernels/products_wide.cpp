// The pair step's products for states of four or more: the output rows in
// vector lanes, each element's sum over q in ascending order as in the plain
// loops, or for a symmetric right factor its columns in the lanes; and the
// collapse's spread terms, element by element (AVX2 where kernels/simd.h
// compiles it, chosen at run time; the plain loops elsewhere, with the same
// bits).
// Separate multiply and add instructions: no fused multiply-add.
#include "kernels/products.h"
#include "kernels/simd.h"

#if DRAVON_AVX2
#include <immintrin.h>
#endif

namespace dravon {
namespace {

#if DRAVON_AVX2
// The first `lanes` (1 .. 4) lanes set.
__attribute__((target("avx2"), always_inline)) inline __m256i first_lanes(index_t lanes) {
  static const long long bits[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 4 - lanes));
}

// out[r, c] = sum_q A[r, q] B(q, c) for the C columns from c0 and the rows
// from r0 in RV registers of four lanes, then + P[r, c] where P is given;
// with TAIL the last register holds only the rows before n, its other lanes
// loaded as 0 and never stored.
template <int RV, int C, bool TAIL>
__attribute__((target("avx2"))) void tile(index_t n, index_t k,
                                          const double* __restrict A,
                                          const double* __restrict B, index_t step_q,
                                          index_t step_c, const double* __restrict P,
                                          double* __restrict out, index_t r0, index_t c0) {
  const __m256i mask = first_lanes(TAIL ? n - r0 - 4 * (RV - 1) : 4);
  __m256d s[RV][C];
  #pragma GCC unroll 8
  for (int v = 0; v < RV; ++v)
    #pragma GCC unroll 8
    for (int c = 0; c < C; ++c) s[v][c] = _mm256_setzero_pd();
  const double* Bq = B + c0 * step_c;
  for (index_t q = 0; q < k; ++q, Bq += step_q) {
    const double* Aq = A + n * q + r0;
    __m256d x[RV];
    #pragma GCC unroll 8
    for (int v = 0; v < RV; ++v)
      x[v] = TAIL && v == RV - 1 ? _mm256_maskload_pd(Aq + 4 * v, mask)
                                 : _mm256_loadu_pd(Aq + 4 * v);
    #pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      const __m256d b = _mm256_broadcast_sd(Bq + c * step_c);
      #pragma GCC unroll 8
      for (int v = 0; v < RV; ++v)
        s[v][c] = _mm256_add_pd(s[v][c], _mm256_mul_pd(x[v], b));
    }
  }
  #pragma GCC unroll 8
  for (int c = 0; c < C; ++c) {
    const index_t at = n * (c0 + c) + r0;
    #pragma GCC unroll 8
    for (int v = 0; v < RV; ++v) {
      const bool last = TAIL && v == RV - 1;
      if (P != nullptr)
        s[v][c] = _mm256_add_pd(s[v][c], last ? _mm256_maskload_pd(P + at + 4 * v, mask)
                                             : _mm256_loadu_pd(P + at + 4 * v));
      if (last)
        _mm256_maskstore_pd(out + at + 4 * v, mask, s[v][c]);
      else
        _mm256_storeu_pd(out + at + 4 * v, s[v][c]);
    }
  }
}

// The same tiles with the rows in RV registers of eight AVX-512 lanes, the
// rows past n masked out of the last one with TAIL.
template <int RV, int C, bool TAIL>
__attribute__((target("avx512f"))) void tile_512(index_t n, index_t k,
                                                const double* __restrict A,
                                                const double* __restrict B, index_t step_q,
                                                index_t step_c, const double* __restrict P,
                                                double* __restrict out, index_t r0,
                                                index_t c0) {
  const __mmask8 mask =
      TAIL ? static_cast<__mmask8>((1u << (n - r0 - 8 * (RV - 1))) - 1) : 0xff;
  __m512d s[RV][C];
  #pragma GCC unroll 8
  for (int v = 0; v < RV; ++v)
    #pragma GCC unroll 8
    for (int c = 0; c < C; ++c) s[v][c] = _mm512_setzero_pd();
  const double* Bq = B + c0 * step_c;
  for (index_t q = 0; q < k; ++q, Bq += step_q) {
    const double* Aq = A + n * q + r0;
    __m512d x[RV];
    #pragma GCC unroll 8
    for (int v = 0; v < RV; ++v)
      x[v] = TAIL && v == RV - 1 ? _mm512_maskz_loadu_pd(mask, Aq + 8 * v)
                                 : _mm512_loadu_pd(Aq + 8 * v);
    #pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      const __m512d b = _mm512_set1_pd(Bq[c * step_c]);
      #pragma GCC unroll 8
      for (int v = 0; v < RV; ++v)
        s[v][c] = _mm512_add_pd(s[v][c], _mm512_mul_pd(x[v], b));
    }
  }
  #pragma GCC unroll 8
  for (int c = 0; c < C; ++c) {
    const index_t at = n * (c0 + c) + r0;
    #pragma GCC unroll 8
    for (int v = 0; v < RV; ++v) {
      const bool last = TAIL && v == RV - 1;
      if (P != nullptr)
        s[v][c] = _mm512_add_pd(s[v][c], last ? _mm512_maskz_loadu_pd(mask, P + at + 8 * v)
                                             : _mm512_loadu_pd(P + at + 8 * v));
      if (last)
        _mm512_mask_storeu_pd(out + at + 8 * v, mask, s[v][c]);
      else
        _mm512_storeu_pd(out + at + 8 * v, s[v][c]);
    }
  }
}

// The tiles of four lanes (AVX2) and of eight (AVX-512).
struct Four {
  static constexpr index_t W = 4;
  template <int RV, int C, bool TAIL>
  static void run(index_t n, index_t k, const double* A, const double* B, index_t step_q,
                  index_t step_c, const double* P, double* out, index_t r0, index_t c0) {
    tile<RV, C, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c0);
  }
};

struct Eight {
  static constexpr index_t W = 8;
  template <int RV, int C, bool TAIL>
  static void run(index_t n, index_t k, const double* A, const double* B, index_t step_q,
                  index_t step_c, const double* P, double* out, index_t r0, index_t c0) {
    tile_512<RV, C, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c0);
  }
};

// Every column for the rows from r0 in RV registers: eight accumulators at
// a time (independent sums, enough adds in flight), then the 1 .. 7 left.
template <class Lanes, int RV, bool TAIL>
void row_block(index_t n, index_t k, index_t m, const double* A, const double* B,
               index_t step_q, index_t step_c, const double* P, double* out, index_t r0) {
  constexpr int C = 8 / RV;
  index_t c = 0;
  for (; c + C <= m; c += C)
    Lanes::template run<RV, C, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c);
  switch (m - c) {
    case 0: break;
    case 1: Lanes::template run<RV, 1, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c); break;
    case 2: Lanes::template run<RV, 2, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c); break;
    case 3: Lanes::template run<RV, 3, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c); break;
    default:
      if constexpr (C > 4) {
        switch (m - c) {
          case 4: Lanes::template run<RV, 4, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c); break;
          case 5: Lanes::template run<RV, 5, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c); break;
          case 6: Lanes::template run<RV, 6, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c); break;
          default: Lanes::template run<RV, 7, TAIL>(n, k, A, B, step_q, step_c, P, out, r0, c); break;
        }
      }
      break;
  }
}

// out[r, c] = sum_q A[r, q] B(q, c) (+ P[r, c] where P is given): 2 W rows
// in two registers of W lanes, the last 1 .. 2 W - 1 rows in one or two
// registers with the rows past n masked.
template <class Lanes>
void mul_strided(index_t n, index_t k, index_t m, const double* A, const double* B,
                 index_t step_q, index_t step_c, const double* P, double* out) {
  constexpr index_t W = Lanes::W;
  index_t r = 0;
  for (; r + 2 * W <= n; r += 2 * W)
    row_block<Lanes, 2, false>(n, k, m, A, B, step_q, step_c, P, out, r);
  const index_t left = n - r;
  if (left == W)
    row_block<Lanes, 1, false>(n, k, m, A, B, step_q, step_c, P, out, r);
  else if (left > W)
    row_block<Lanes, 2, true>(n, k, m, A, B, step_q, step_c, P, out, r);
  else if (left > 0)
    row_block<Lanes, 1, true>(n, k, m, A, B, step_q, step_c, P, out, r);
}

// The products in eight lanes where eight_lanes says, else in four.
void mul_strided_lanes(bool eight_lanes, index_t n, index_t k, index_t m, const double* A,
                       const double* B, index_t step_q, index_t step_c, const double* P,
                       double* out) {
  if (eight_lanes)
    mul_strided<Eight>(n, k, m, A, B, step_q, step_c, P, out);
  else
    mul_strided<Four>(n, k, m, A, B, step_q, step_c, P, out);
}

// Ps[b] += (((auc[b] - au[b]) da + Pu[b]) w) / pr, four b at a time.
__attribute__((target("avx2"))) void spread_avx2(
    index_t n, double da, const double* __restrict auc,
    const double* __restrict au, const double* __restrict Pu, double w,
    double pr, double* __restrict Ps) {
  const __m256d vda = _mm256_set1_pd(da), vw = _mm256_set1_pd(w),
                vpr = _mm256_set1_pd(pr);
  index_t b = 0;
  for (; b + 4 <= n; b += 4) {
    const __m256d db = _mm256_sub_pd(_mm256_loadu_pd(auc + b), _mm256_loadu_pd(au + b));
    const __m256d term = _mm256_div_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(db, vda), _mm256_loadu_pd(Pu + b)), vw),
        vpr);
    _mm256_storeu_pd(Ps + b, _mm256_add_pd(_mm256_loadu_pd(Ps + b), term));
  }
  spread_plain(n - b, da, auc + b, au + b, Pu + b, w, pr, Ps + b);
}

// the same for every column a, da = auc[a] - au[a]
__attribute__((target("avx2"))) void spread_rows_avx2(
    index_t n, const double* auc, const double* au, const double* Pu, double w,
    double pr, double* Ps) {
  for (index_t a = 0; a < n; ++a)
    spread_avx2(n, auc[a] - au[a], auc, au, Pu + n * a, w, pr, Ps + n * a);
}
// out[r, c] = sum_q A[r, q] S[c, q] for the RA rows from r0 and the 4 SV
// columns from c0 (with TAIL, those before m), for A n x k and S m x m;
// four full rows go out through 4 x 4 register transposes, fewer one
// element at a time.
template <int RA, int SV, bool TAIL>
__attribute__((target("avx2"))) void column_tile(index_t n, index_t k, index_t m,
                                          const double* __restrict A,
                                          const double* __restrict S, double* __restrict out,
                                          index_t r0, index_t c0) {
  __m256i mask[SV];
  #pragma GCC unroll 8
  for (int v = 0; v < SV; ++v) {
    const index_t left = m - c0 - 4 * v;
    mask[v] = first_lanes(left < 0 ? 0 : left > 4 ? 4 : left);
  }
  __m256d s[RA][SV];
  #pragma GCC unroll 8
  for (int a = 0; a < RA; ++a)
    #pragma GCC unroll 8
    for (int v = 0; v < SV; ++v) s[a][v] = _mm256_setzero_pd();
  for (index_t q = 0; q < k; ++q) {
    const double* Sq = S + m * q + c0;
    __m256d x[SV];
    #pragma GCC unroll 8
    for (int v = 0; v < SV; ++v)
      x[v] = TAIL ? _mm256_maskload_pd(Sq + 4 * v, mask[v]) : _mm256_loadu_pd(Sq + 4 * v);
    #pragma GCC unroll 8
    for (int a = 0; a < RA; ++a) {
      const __m256d b = _mm256_broadcast_sd(A + r0 + a + n * q);
      #pragma GCC unroll 8
      for (int v = 0; v < SV; ++v) s[a][v] = _mm256_add_pd(s[a][v], _mm256_mul_pd(b, x[v]));
    }
  }
  #pragma GCC unroll 8
  for (int v = 0; v < SV; ++v) {
    const index_t c = c0 + 4 * v;
    if constexpr (RA == 4) {
      if (!TAIL || c + 4 <= m) {
        const __m256d t0 = _mm256_unpacklo_pd(s[0][v], s[1][v]),
                      t1 = _mm256_unpackhi_pd(s[0][v], s[1][v]),
                      t2 = _mm256_unpacklo_pd(s[2][v], s[3][v]),
                      t3 = _mm256_unpackhi_pd(s[2][v], s[3][v]);
        _mm256_storeu_pd(out + r0 + n * c, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(out + r0 + n * (c + 1), _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(out + r0 + n * (c + 2), _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(out + r0 + n * (c + 3), _mm256_permute2f128_pd(t1, t3, 0x31));
        continue;
      }
    }
    const index_t lanes = m - c < 4 ? m - c : 4;
    #pragma GCC unroll 4
    for (int a = 0; a < RA; ++a) {
      double e[4];
      _mm256_storeu_pd(e, s[a][v]);
      for (index_t l = 0; l < lanes; ++l) out[r0 + a + n * (c + l)] = e[l];
    }
  }
}

// Every column for the RA rows from r0: tiles of 4 SV columns (about eight
// sums in flight), then the columns left in one tile of fewer registers.
template <int RA>
void column_block(index_t n, index_t k, index_t m, const double* A, const double* S,
               double* out, index_t r0) {
  constexpr int SV = RA >= 3 ? 2 : RA == 2 ? 4 : 8;
  index_t c = 0;
  for (; c + 4 * SV <= m; c += 4 * SV) column_tile<RA, SV, false>(n, k, m, A, S, out, r0, c);
  switch ((m - c + 3) / 4) {
    case 0: break;
    case 1: column_tile<RA, 1, true>(n, k, m, A, S, out, r0, c); break;
    case 2: column_tile<RA, 2, true>(n, k, m, A, S, out, r0, c); break;
    case 3: column_tile<RA, 3 <= SV ? 3 : 1, true>(n, k, m, A, S, out, r0, c); break;
    case 4: column_tile<RA, 4 <= SV ? 4 : 1, true>(n, k, m, A, S, out, r0, c); break;
    case 5: column_tile<RA, 5 <= SV ? 5 : 1, true>(n, k, m, A, S, out, r0, c); break;
    case 6: column_tile<RA, 6 <= SV ? 6 : 1, true>(n, k, m, A, S, out, r0, c); break;
    case 7: column_tile<RA, 7 <= SV ? 7 : 1, true>(n, k, m, A, S, out, r0, c); break;
    default: column_tile<RA, SV, true>(n, k, m, A, S, out, r0, c); break;
  }
}

void mul_symmetric_right_avx2(index_t n, index_t k, const double* A, const double* S,
                              double* out) {
  index_t r = 0;
  for (; r + 4 <= n; r += 4) column_block<4>(n, k, k, A, S, out, r);
  switch (n - r) {
    case 1: column_block<1>(n, k, k, A, S, out, r); break;
    case 2: column_block<2>(n, k, k, A, S, out, r); break;
    case 3: column_block<3>(n, k, k, A, S, out, r); break;
    default: break;
  }
}
#endif

}  // namespace

void spread_rows(index_t n, const double* auc, const double* au,
                 const double* Pu, double w, double pr, double* Ps) {
#if DRAVON_AVX2
  if (n >= 4 && has_avx2()) {
    spread_rows_avx2(n, auc, au, Pu, w, pr, Ps);
    return;
  }
#endif
  for (index_t a = 0; a < n; ++a)
    spread_plain(n, auc[a] - au[a], auc, au, Pu + n * a, w, pr, Ps + n * a);
}

void mul_symmetric_right(index_t n, index_t k, const double* A, const double* S,
                         double* out) {
#if DRAVON_AVX2
  if (k >= 4 && has_avx2()) {
    mul_symmetric_right_avx2(n, k, A, S, out);
    return;
  }
#endif
  mul_AB(n, k, k, A, S, out);
}

void mul_AB_plus(index_t n, index_t k, index_t m, const double* A, const double* B,
                 const double* P, double* out, bool eight_lanes) {
#if DRAVON_AVX2
  if (n >= 4 && has_avx2()) {
    mul_strided_lanes(eight_lanes, n, k, m, A, B, 1, k, P, out);
    return;
  }
#else
  (void)eight_lanes;
#endif
  mul_strided_plain(n, k, m, A, B, 1, k, out);
  for (index_t e = 0; e < n * m; ++e) out[e] = out[e] + P[e];
}

void mul_strided_wide(index_t n, index_t k, index_t m, const double* A,
                      const double* B, index_t step_q, index_t step_c,
                      double* out) {
#if DRAVON_AVX2
  if (has_avx2()) {
    mul_strided_lanes(has_avx512(), n, k, m, A, B, step_q, step_c, nullptr, out);
    return;
  }
#endif
  mul_strided_plain(n, k, m, A, B, step_q, step_c, out);
}

}  // namespace dravon
