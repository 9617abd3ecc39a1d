// The Cholesky inverse of a column-major F with AVX2, for the filter's
// innovation covariance: the same sums, terms and products as the portable
// loops on F's row-pointer copy (cholesk.cpp, cholinv.cpp), each sum in its
// own vector lane from 0.0 in ascending order; only the order in which
// independent sums advance differs. The factor's sums advance together, one
// term each time a row of U is known, so that a row waits only on its own
// pivot; Z and Z'Z hold their sums in registers, the rows or columns of an
// element's sum in the lanes. Lanes whose sum has not begun are kept out by
// a blend. F is read in place and F^-1 written column-major, with no
// row-pointer copy. Z and Z'Z take eight lanes where the processor has
// AVX-512 (the same sums, so the same bits). Where kernels/simd.h compiles
// it; the caller checks the processor for AVX2. Separate multiply and add
// instructions: no fused multiply-add.
#include "kernels/simd.h"

#if DRAVON_AVX2
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "inversion/inversion.h"

namespace dravon {
namespace {

using std::ptrdiff_t;

// The first `lanes` (0 .. 4) lanes set.
__attribute__((target("avx2"), always_inline)) inline __m256i first_lanes(ptrdiff_t lanes) {
  static const long long bits[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 4 - lanes));
}

// Every row of U and of the sums is read and written in the same groups
// of four columns, at multiples of four, so that each load finds the store
// before it whole. The lanes of a group before a row's first element hold
// junk that no element reads; so do those from n to the row's padding.

// S_i[j] = S_i[j] + U_m[j] U_m[i] for m = m0 .. m0+T-1 in turn, the rows
// i = i0 .. i1-1 (i0 > m0+T-1) of the sums and the columns j >= i: the
// terms of every sum of U that rows m0 .. m0+T-1 complete, each sum loaded
// and stored once for all T of them. Row i's sums sit in u + L i from
// column i on; with START they begin at 0.0 (T = 1, m0 = 0).
template <int T, bool START>
__attribute__((target("avx2"))) void add_row_terms(ptrdiff_t n, ptrdiff_t L, ptrdiff_t m0,
                                                  ptrdiff_t i0, ptrdiff_t i1, double* u) {
  const double* um = u + L * m0;
  for (ptrdiff_t i = i0; i < i1; ++i) {
    double* ui = u + L * i;
    __m256d x[T];
    #pragma GCC unroll 4
    for (int t = 0; t < T; ++t) x[t] = _mm256_broadcast_sd(um + L * t + i);
    for (ptrdiff_t j = i & ~ptrdiff_t{3}; j < n; j += 4) {
      __m256d s = START ? _mm256_setzero_pd() : _mm256_loadu_pd(ui + j);
      #pragma GCC unroll 4
      for (int t = 0; t < T; ++t)
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(um + L * t + j), x[t]));
      _mm256_storeu_pd(ui + j, s);
    }
  }
}

// U_mj = (A_jm - S_mj) rp_m for j > m, with A_jm from column m of F below
// its diagonal, over the sums S_m in place; whether the elements of F's
// column m read hold no NaN.
__attribute__((target("avx2"))) bool u_row(ptrdiff_t n, ptrdiff_t m, const double* Fm,
                                          double pivot, double* um) {
  const __m256d p = _mm256_set1_pd(pivot);
  __m256d nan = _mm256_setzero_pd();
  for (ptrdiff_t j = (m + 1) & ~ptrdiff_t{3}; j < n; j += 4) {
    const __m256d a = j + 4 <= n ? _mm256_loadu_pd(Fm + j)
                                 : _mm256_maskload_pd(Fm + j, first_lanes(n - j));
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
    _mm256_storeu_pd(um + j, _mm256_mul_pd(_mm256_sub_pd(a, _mm256_loadu_pd(um + j)), p));
  }
  return _mm256_testz_pd(nan, nan) != 0;
}

// Z_rc = sum over m = c .. r-1 of -(U_mr Z_mc) rp_r for c < r, four c in
// each of the G registers (G = ceil(r / 4)), all advancing one term m at a
// time; Z_rr = rp_r and +0 past it, into z + L r. Rows m < r of Z and
// column r of U above the diagonal are complete.
template <int G>
__attribute__((target("avx2"))) void z_row(ptrdiff_t r, ptrdiff_t L, const double* u,
                                          double pivot, double* z) {
  const __m256d p = _mm256_set1_pd(pivot);
  __m256d s[G];
  #pragma GCC unroll 16
  for (int g = 0; g < G; ++g) s[g] = _mm256_setzero_pd();
  for (ptrdiff_t m = 0; m < r; ++m) {
    const __m256d x = _mm256_broadcast_sd(u + L * m + r);
    const double* zm = z + L * m;
    const ptrdiff_t last = m >> 2;  // the register of lane m
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
      if (g > last) break;
      const __m256d y =
          _mm256_sub_pd(s[g], _mm256_mul_pd(_mm256_mul_pd(x, _mm256_loadu_pd(zm + 4 * g)), p));
      // lane c's terms begin at m = c
      s[g] = g < last ? y
                      : _mm256_blendv_pd(s[g], y, _mm256_castsi256_pd(first_lanes(m - 4 * g + 1)));
    }
  }
  double* zr = z + L * r;
  #pragma GCC unroll 16
  for (int g = 0; g < G; ++g) _mm256_storeu_pd(zr + 4 * g, s[g]);
  zr[r] = pivot;
}

// The same for any r in 1 .. 64.
void z_row(ptrdiff_t r, ptrdiff_t L, const double* u, double pivot, double* z) {
  switch ((r + 3) >> 2) {
    case 1: z_row<1>(r, L, u, pivot, z); break;
    case 2: z_row<2>(r, L, u, pivot, z); break;
    case 3: z_row<3>(r, L, u, pivot, z); break;
    case 4: z_row<4>(r, L, u, pivot, z); break;
    case 5: z_row<5>(r, L, u, pivot, z); break;
    case 6: z_row<6>(r, L, u, pivot, z); break;
    case 7: z_row<7>(r, L, u, pivot, z); break;
    case 8: z_row<8>(r, L, u, pivot, z); break;
    case 9: z_row<9>(r, L, u, pivot, z); break;
    case 10: z_row<10>(r, L, u, pivot, z); break;
    case 11: z_row<11>(r, L, u, pivot, z); break;
    case 12: z_row<12>(r, L, u, pivot, z); break;
    case 13: z_row<13>(r, L, u, pivot, z); break;
    case 14: z_row<14>(r, L, u, pivot, z); break;
    case 15: z_row<15>(r, L, u, pivot, z); break;
    default: z_row<16>(r, L, u, pivot, z); break;
  }
}

// The same with eight c in each of the G = ceil(r / 8) registers of AVX-512;
// Z_rc for c < r stored, Z_rr = rp_r after them.
template <int G>
__attribute__((target("avx512f"))) void z_row_512(ptrdiff_t r, ptrdiff_t L, const double* u,
                                                 double pivot, double* z) {
  const __m512d p = _mm512_set1_pd(pivot);
  __m512d s[G];
  #pragma GCC unroll 8
  for (int g = 0; g < G; ++g) s[g] = _mm512_setzero_pd();
  for (ptrdiff_t m = 0; m < r; ++m) {
    const __m512d x = _mm512_set1_pd(u[L * m + r]);
    const double* zm = z + L * m;
    const ptrdiff_t last = m >> 3;  // the register of lane m
    #pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      if (g > last) break;
      const __m512d y =
          _mm512_sub_pd(s[g], _mm512_mul_pd(_mm512_mul_pd(x, _mm512_loadu_pd(zm + 8 * g)), p));
      // lane c's terms begin at m = c
      s[g] = g < last ? y
                      : _mm512_mask_mov_pd(s[g], static_cast<__mmask8>((2u << (m - 8 * g)) - 1), y);
    }
  }
  double* zr = z + L * r;
  #pragma GCC unroll 8
  for (int g = 0; g < G - 1; ++g) _mm512_storeu_pd(zr + 8 * g, s[g]);
  _mm512_mask_storeu_pd(zr + 8 * (G - 1), static_cast<__mmask8>((1u << (r - 8 * (G - 1))) - 1),
                        s[G - 1]);
  zr[r] = pivot;
}

void z_row_512(ptrdiff_t r, ptrdiff_t L, const double* u, double pivot, double* z) {
  switch ((r + 7) >> 3) {
    case 1: z_row_512<1>(r, L, u, pivot, z); break;
    case 2: z_row_512<2>(r, L, u, pivot, z); break;
    case 3: z_row_512<3>(r, L, u, pivot, z); break;
    case 4: z_row_512<4>(r, L, u, pivot, z); break;
    case 5: z_row_512<5>(r, L, u, pivot, z); break;
    case 6: z_row_512<6>(r, L, u, pivot, z); break;
    case 7: z_row_512<7>(r, L, u, pivot, z); break;
    default: z_row_512<8>(r, L, u, pivot, z); break;
  }
}

// (Z'Z)_lj = sum over m = j .. n-1 of Z_mj Z_ml for l <= j, four l in the
// lanes, into column j of Finv above and on the diagonal.
template <int G>
__attribute__((target("avx2"))) void zz_column(ptrdiff_t n, ptrdiff_t L, ptrdiff_t j,
                                              const double* z, double* Finv) {
  __m256d s[G];
  #pragma GCC unroll 16
  for (int g = 0; g < G; ++g) s[g] = _mm256_setzero_pd();
  for (ptrdiff_t m = j; m < n; ++m) {
    const double* zm = z + L * m;
    const __m256d x = _mm256_broadcast_sd(zm + j);
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
      s[g] = _mm256_add_pd(s[g], _mm256_mul_pd(x, _mm256_loadu_pd(zm + 4 * g)));
  }
  double* col = Finv + n * j;
  #pragma GCC unroll 16
  for (int g = 0; g < G - 1; ++g) _mm256_storeu_pd(col + 4 * g, s[g]);
  _mm256_maskstore_pd(col + 4 * (G - 1), first_lanes(j + 1 - 4 * (G - 1)), s[G - 1]);
}

template <int G>
void zz_columns(ptrdiff_t n, ptrdiff_t L, ptrdiff_t& j, const double* z, double* Finv) {
  for (; j < n && j < 4 * G; ++j) zz_column<G>(n, L, j, z, Finv);
}

// The same with eight l in each of the G registers of AVX-512.
template <int G>
__attribute__((target("avx512f"))) void zz_column_512(ptrdiff_t n, ptrdiff_t L, ptrdiff_t j,
                                                     const double* z, double* Finv) {
  __m512d s[G];
  #pragma GCC unroll 8
  for (int g = 0; g < G; ++g) s[g] = _mm512_setzero_pd();
  for (ptrdiff_t m = j; m < n; ++m) {
    const double* zm = z + L * m;
    const __m512d x = _mm512_set1_pd(zm[j]);
    #pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
      s[g] = _mm512_add_pd(s[g], _mm512_mul_pd(x, _mm512_loadu_pd(zm + 8 * g)));
  }
  double* col = Finv + n * j;
  #pragma GCC unroll 8
  for (int g = 0; g < G - 1; ++g) _mm512_storeu_pd(col + 8 * g, s[g]);
  _mm512_mask_storeu_pd(col + 8 * (G - 1),
                        static_cast<__mmask8>((2u << (j - 8 * (G - 1))) - 1), s[G - 1]);
}

template <int G>
void zz_columns_512(ptrdiff_t n, ptrdiff_t L, ptrdiff_t& j, const double* z, double* Finv) {
  for (; j < n && j < 8 * G; ++j) zz_column_512<G>(n, L, j, z, Finv);
}

// Z'Z into the upper triangle and the diagonal of Finv, column by column.
void zz_upper(ptrdiff_t n, ptrdiff_t L, const double* z, double* Finv, bool eight_lanes) {
  ptrdiff_t j = 0;
  if (eight_lanes) {
    zz_columns_512<1>(n, L, j, z, Finv);
    zz_columns_512<2>(n, L, j, z, Finv);
    zz_columns_512<3>(n, L, j, z, Finv);
    zz_columns_512<4>(n, L, j, z, Finv);
    zz_columns_512<5>(n, L, j, z, Finv);
    zz_columns_512<6>(n, L, j, z, Finv);
    zz_columns_512<7>(n, L, j, z, Finv);
    zz_columns_512<8>(n, L, j, z, Finv);
    return;
  }
  zz_columns<1>(n, L, j, z, Finv);
  zz_columns<2>(n, L, j, z, Finv);
  zz_columns<3>(n, L, j, z, Finv);
  zz_columns<4>(n, L, j, z, Finv);
  zz_columns<5>(n, L, j, z, Finv);
  zz_columns<6>(n, L, j, z, Finv);
  zz_columns<7>(n, L, j, z, Finv);
  zz_columns<8>(n, L, j, z, Finv);
  zz_columns<9>(n, L, j, z, Finv);
  zz_columns<10>(n, L, j, z, Finv);
  zz_columns<11>(n, L, j, z, Finv);
  zz_columns<12>(n, L, j, z, Finv);
  zz_columns<13>(n, L, j, z, Finv);
  zz_columns<14>(n, L, j, z, Finv);
  zz_columns<15>(n, L, j, z, Finv);
  zz_columns<16>(n, L, j, z, Finv);
}

// A[r, c] = A[c, r] for r > c, the lower triangle of the column-major n x n
// A a copy of its upper one: four columns' rows c .. c+3 at a time, turned
// in registers into four columns' rows r .. r+3; the diagonal blocks and the
// rows past the last multiple of four one at a time.
__attribute__((target("avx2"))) void mirror_upper(ptrdiff_t n, double* A) {
  const ptrdiff_t n4 = n & ~ptrdiff_t{3};
  for (ptrdiff_t c = 0; c < n4; c += 4) {
    for (ptrdiff_t r = c + 4; r < n4; r += 4) {
      const __m256d a0 = _mm256_loadu_pd(A + c + n * r), a1 = _mm256_loadu_pd(A + c + n * (r + 1)),
                    a2 = _mm256_loadu_pd(A + c + n * (r + 2)), a3 = _mm256_loadu_pd(A + c + n * (r + 3));
      const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1),
                    t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
      _mm256_storeu_pd(A + r + n * c, _mm256_permute2f128_pd(t0, t2, 0x20));
      _mm256_storeu_pd(A + r + n * (c + 1), _mm256_permute2f128_pd(t1, t3, 0x20));
      _mm256_storeu_pd(A + r + n * (c + 2), _mm256_permute2f128_pd(t0, t2, 0x31));
      _mm256_storeu_pd(A + r + n * (c + 3), _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    for (ptrdiff_t k = c; k < c + 4; ++k)
      for (ptrdiff_t r = k + 1; r < c + 4; ++r) A[r + n * k] = A[k + n * r];
  }
  for (ptrdiff_t r = n4; r < n; ++r)
    for (ptrdiff_t k = 0; k < r; ++k) A[r + n * k] = A[k + n * r];
}

}  // namespace

__attribute__((target("avx2")))
bool spd_inverse_avx2(int order, const double* F, double* Finv, double* det, double* work,
                      bool eight_lanes) {
  const ptrdiff_t n = order, L = static_cast<ptrdiff_t>(spd_inverse_stride(order));
  if (n < 1 || n > spd_inverse_largest) return false;
  double* u = work;           // rows of U, the sums of later rows beside them
  double* z = u + L * n;      // rows of Z
  double* rp = z + L * n;     // reciprocal pivots
  // row 0: U_0j = rp_0 A_0j, with A_0j from row 0 of F
  if (F[0] <= 0) return false;
  rp[0] = 1 / std::sqrt(F[0]);
  bool no_nan = F[0] == F[0];
  for (ptrdiff_t j = 1; j < n; ++j) {
    no_nan &= F[n * j] == F[n * j];
    u[j] = rp[0] * F[n * j];
  }
  // rows of U four at a time: each row's terms go at once to the rows of
  // its block below it, and the block's four terms to the later rows in
  // one pass
  if (n > 1) add_row_terms<1, true>(n, L, 0, 1, n, u);
  z[0] = rp[0];
  for (ptrdiff_t m = 1; m < n; ++m) {
    double* um = u + L * m;
    const double a = F[m + n * m], s = um[m];
    if (s >= a) return false;
    no_nan &= a == a;
    rp[m] = 1 / std::sqrt(a - s);
    no_nan &= u_row(n, m, F + n * m, rp[m], um);
    if (eight_lanes)
      z_row_512(m, L, u, rp[m], z);
    else
      z_row(m, L, u, rp[m], z);
    const ptrdiff_t block_end = std::min(n, ((m - 1) & ~ptrdiff_t{3}) + 5);
    add_row_terms<1, false>(n, L, m, m + 1, block_end, u);
    if (m + 1 == block_end && block_end < n) add_row_terms<4, false>(n, L, m - 3, block_end, n, u);
  }
  // a NaN that the factor reads (those above the diagonal past row 0 are
  // not read) may meet another whose payload the portable loops would keep:
  // those go to the portable loops
  if (!no_nan) return false;
  zz_upper(n, L, z, Finv, eight_lanes);
  mirror_upper(n, Finv);
  // det = prod (1/rp[i]) * (1/rp[i]), two multiplications per pivot
  double d = 1;
  for (ptrdiff_t i = 0; i < n; ++i) {
    const double e = 1 / rp[i];
    d = d * e;
    d = d * e;
  }
  *det = d;
  return true;
}

}  // namespace dravon

#endif  // DRAVON_AVX2
