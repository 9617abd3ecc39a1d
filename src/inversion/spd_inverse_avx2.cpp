// The Cholesky inverse of a column-major F with AVX2, for the filter's
// innovation covariance: the same sums, terms and products as the portable
// loops on F's row-pointer copy (cholesk.cpp, cholinv.cpp), each sum in its
// own vector lane from 0.0 in ascending order; only the order in which
// independent sums advance differs. The factor's sums advance together, one
// term each time a row of U is known, so that a row waits only on its own
// pivot; Z and Z'Z hold their sums in registers, the rows or columns of an
// element's sum in the lanes. Lanes whose sum has not begun are kept out by
// a blend. F is read in place and F^-1 written column-major, with no
// row-pointer copy. Where kernels/simd.h compiles it; the caller checks the
// processor. Separate multiply and add instructions: no fused multiply-add.
#include "kernels/simd.h"

#if DRAVON_AVX2
#include <immintrin.h>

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

// S_i[j] = S_i[j] + U_m[j] U_m[i] for the rows i > m of the sums and the
// columns j >= i: term m of every sum of U that row m's values complete.
// Row i's sums sit in u + L i from column i on.
__attribute__((target("avx2"))) void add_row_terms(ptrdiff_t n, ptrdiff_t L, ptrdiff_t m,
                                                  double* u) {
  const double* um = u + L * m;
  for (ptrdiff_t i = m + 1; i < n; ++i) {
    double* ui = u + L * i;
    const __m256d x = _mm256_broadcast_sd(um + i);
    for (ptrdiff_t j = i & ~ptrdiff_t{3}; j < n; j += 4)
      _mm256_storeu_pd(ui + j, _mm256_add_pd(_mm256_loadu_pd(ui + j),
                                             _mm256_mul_pd(_mm256_loadu_pd(um + j), x)));
  }
}

// The first pass of the same: the sums begin at 0.0.
__attribute__((target("avx2"))) void first_row_terms(ptrdiff_t n, ptrdiff_t L, double* u) {
  const __m256d zero = _mm256_setzero_pd();
  for (ptrdiff_t i = 1; i < n; ++i) {
    double* ui = u + L * i;
    const __m256d x = _mm256_broadcast_sd(u + i);
    for (ptrdiff_t j = i & ~ptrdiff_t{3}; j < n; j += 4)
      _mm256_storeu_pd(ui + j, _mm256_add_pd(zero, _mm256_mul_pd(_mm256_loadu_pd(u + j), x)));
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

}  // namespace

__attribute__((target("avx2")))
bool spd_inverse_avx2(int order, const double* F, double* Finv, double* det, double* work) {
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
  if (n > 1) first_row_terms(n, L, u);
  z[0] = rp[0];
  for (ptrdiff_t m = 1; m < n; ++m) {
    double* um = u + L * m;
    const double a = F[m + n * m], s = um[m];
    if (s >= a) return false;
    no_nan &= a == a;
    rp[m] = 1 / std::sqrt(a - s);
    no_nan &= u_row(n, m, F + n * m, rp[m], um);
    add_row_terms(n, L, m, u);
    z_row(m, L, u, rp[m], z);
  }
  // a NaN that the factor reads (those above the diagonal past row 0 are
  // not read) may meet another whose payload the portable loops would keep:
  // those go to the portable loops
  if (!no_nan) return false;
  ptrdiff_t j = 0;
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
  // lower triangle := upper triangle, bit for bit
  for (ptrdiff_t c = 0; c < n; ++c)
    for (ptrdiff_t r = c + 1; r < n; ++r) Finv[r + n * c] = Finv[c + n * r];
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
