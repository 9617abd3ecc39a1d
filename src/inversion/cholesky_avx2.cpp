// The Cholesky factor and inverse with AVX2: every sum of the portable loops
// (cholesk.cpp, cholinv.cpp) runs in its own vector lane, from 0.0 and in
// the same ascending order, with the same products; only independent sums
// share a register. Lanes that hold no element of a sum's range are masked
// out (their register content is never added or stored). Where kernels/simd.h
// compiles it, for orders of four and more; the caller checks the processor.
// Separate multiply and add instructions: no fused multiply-add.
#include "kernels/simd.h"

#if DRAVON_AVX2
#include <immintrin.h>

#include <cmath>

#include "inversion/inversion.h"

namespace dravon {
namespace {

// The first `lanes` (0 .. 4) lanes set.
__attribute__((target("avx2"), always_inline)) inline __m256i first_lanes(int lanes) {
  static const long long bits[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 4 - lanes));
}

// t[k] = sum over m < i of a[m][j0 + k] * a[m][i], for 4 G columns from j0;
// with TAIL the last register's lanes past column n-1 load as 0.
template <int G, bool TAIL>
__attribute__((target("avx2"))) void column_sums(double** a, int n, int i, int j0,
                                                 double* t) {
  const __m256i tail = first_lanes(TAIL ? n - j0 - 4 * (G - 1) : 4);
  __m256d s[G];
  #pragma GCC unroll 4
  for (int g = 0; g < G; ++g) s[g] = _mm256_setzero_pd();
  for (int m = 0; m < i; ++m) {
    const double* row = a[m] + j0;
    const __m256d u = _mm256_broadcast_sd(a[m] + i);
    #pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      const __m256d x = TAIL && g == G - 1 ? _mm256_maskload_pd(row + 4 * g, tail)
                                           : _mm256_loadu_pd(row + 4 * g);
      s[g] = _mm256_add_pd(s[g], _mm256_mul_pd(x, u));
    }
  }
  #pragma GCC unroll 4
  for (int g = 0; g < G; ++g) _mm256_storeu_pd(t + 4 * g, s[g]);
}

template <bool TAIL>
void column_sums(int G, double** a, int n, int i, int j0, double* t) {
  switch (G) {
    case 1: column_sums<1, TAIL>(a, n, i, j0, t); break;
    case 2: column_sums<2, TAIL>(a, n, i, j0, t); break;
    case 3: column_sums<3, TAIL>(a, n, i, j0, t); break;
    default: column_sums<4, TAIL>(a, n, i, j0, t); break;
  }
}

// The same for the columns j0 .. n-1, at most 16 of them.
void column_sums(double** a, int n, int i, int j0, double* t) {
  const int left = n - j0 < 16 ? n - j0 : 16;
  if (left % 4 == 0)
    column_sums<false>(left / 4, a, n, i, j0, t);
  else
    column_sums<true>(left / 4 + 1, a, n, i, j0, t);
}

// The accumulators of a tile of Z (z_tile below): rows r0 + k, lanes c0 + 4 v.
template <int R, int C>
struct ZTile {
  double** a;
  const double* rp;
  int r0, c0;
  __m256i tail;
  __m256d s[R][C];
};

// lanes c < r of the tile's row r0 + k into a[r][c]
template <int R, int C>
__attribute__((target("avx2"), always_inline)) inline void store_row(ZTile<R, C>& t,
                                                                      int k) {
  const int r = t.r0 + k;
  #pragma GCC unroll 4
  for (int v = 0; v < C; ++v) {
    const int c = t.c0 + 4 * v;
    if (c + 4 <= r) {
      _mm256_storeu_pd(t.a[r] + c, t.s[k][v]);
    } else if (c < r) {
      alignas(32) double lane[4];
      _mm256_store_pd(lane, t.s[k][v]);
      for (int i = 0; c + i < r; ++i) t.a[r][c + i] = lane[i];
    }
  }
}

// The terms m of the tile; with CHECK only in the rows whose sums have not
// ended (m < r) and the lanes whose sums have begun (c <= m).
template <bool CHECK, bool TAIL, int R, int C>
__attribute__((target("avx2"), always_inline)) inline void z_terms(ZTile<R, C>& t,
                                                                    int m) {
  const double* row = t.a[m];
  __m256d x[C];
  #pragma GCC unroll 4
  for (int v = 0; v < C; ++v)
    x[v] = TAIL && v == C - 1 ? _mm256_maskload_pd(row + t.c0 + 4 * v, t.tail)
                              : _mm256_loadu_pd(row + t.c0 + 4 * v);
  #pragma GCC unroll 4
  for (int k = 0; k < R; ++k) {
    const int r = t.r0 + k;
    if (CHECK && m >= r) continue;
    const __m256d u = _mm256_broadcast_sd(row + r), p = _mm256_broadcast_sd(t.rp + r);
    #pragma GCC unroll 4
    for (int v = 0; v < C; ++v) {
      const int c = t.c0 + 4 * v;
      if (CHECK && m < c) continue;
      const __m256d y =
          _mm256_sub_pd(t.s[k][v], _mm256_mul_pd(_mm256_mul_pd(u, x[v]), p));
      t.s[k][v] = !CHECK || m >= c + 3
                      ? y
                      : _mm256_blendv_pd(t.s[k][v], y,
                                         _mm256_castsi256_pd(first_lanes(m - c + 1)));
    }
  }
}

// Z_rc = sum over m = c .. r-1 of -(U_mr Z_mc) rp[r] for the R rows r from
// r0 and the lanes c of C registers from c0, each element in its own lane:
// its terms begin at m = c and end at m = r-1. A row of the tile, once
// complete, is stored before the rows below read it. With TAIL the last
// register's lanes past column n-1 load as 0.
template <int R, int C, bool TAIL>
__attribute__((target("avx2"))) void z_tile(double** a, int n, int r0, int c0,
                                            const double* rp) {
  ZTile<R, C> t{a, rp, r0, c0, first_lanes(TAIL ? n - c0 - 4 * (C - 1) : 4), {}};
  #pragma GCC unroll 4
  for (int k = 0; k < R; ++k)
    #pragma GCC unroll 4
    for (int v = 0; v < C; ++v) t.s[k][v] = _mm256_setzero_pd();
  const int begun = c0 + 4 * C - 1, end = r0 + R - 1;
  int m = c0;
  for (; m < begun && m < r0; ++m) z_terms<true, TAIL>(t, m);
  for (; m < r0; ++m) z_terms<false, TAIL>(t, m);
  for (; m < end; ++m) {
    store_row(t, m - r0);
    z_terms<true, TAIL>(t, m);
  }
  store_row(t, R - 1);
}

// Z below the diagonal of the R rows from r0, after the rows above them.
template <int R>
void z_rows(double** a, int n, int r0, const double* rp) {
  const int last = r0 + R - 2;  // the last column with an element in these rows
  int c0 = 0;
  for (; c0 + 8 <= last + 1; c0 += 8) {
    if (c0 + 8 <= n)
      z_tile<R, 2, false>(a, n, r0, c0, rp);
    else
      z_tile<R, 2, true>(a, n, r0, c0, rp);
  }
  const int left = last + 1 - c0;
  if (left <= 0) return;
  const int C = left > 4 ? 2 : 1;
  const bool tail = c0 + 4 * C > n;
  if (C == 2)
    tail ? z_tile<R, 2, true>(a, n, r0, c0, rp) : z_tile<R, 2, false>(a, n, r0, c0, rp);
  else
    tail ? z_tile<R, 1, true>(a, n, r0, c0, rp) : z_tile<R, 1, false>(a, n, r0, c0, rp);
}

// (Z'Z)_lj = sum over m = j .. n-1 of Z_mj Z_ml for the J columns j from j0
// and the rows l from l0 in L registers, every element in its own lane:
// column j's sums begin at m = j. With TAIL the last register's lanes past
// row `last` load as 0. Stored for l <= last and l <= j: above the diagonal
// into a[l][j], on it into d[j], so that Z_jj stays in place while other
// tiles of column j read it.
template <int L, int J, bool TAIL>
__attribute__((target("avx2"))) void zz_tile(double** a, int n, int j0, int l0,
                                             int last, double* d) {
  const __m256i tail = first_lanes(TAIL ? last + 1 - l0 - 4 * (L - 1) : 4);
  __m256d s[L][J];
  #pragma GCC unroll 4
  for (int v = 0; v < L; ++v)
    #pragma GCC unroll 4
    for (int c = 0; c < J; ++c) s[v][c] = _mm256_setzero_pd();
  for (int m = j0; m < n; ++m) {
    const double* row = a[m];
    __m256d x[L];
    #pragma GCC unroll 4
    for (int v = 0; v < L; ++v)
      x[v] = TAIL && v == L - 1 ? _mm256_maskload_pd(row + l0 + 4 * v, tail)
                                : _mm256_loadu_pd(row + l0 + 4 * v);
    #pragma GCC unroll 4
    for (int c = 0; c < J; ++c) {
      if (m < j0 + c) break;
      const __m256d z = _mm256_broadcast_sd(row + j0 + c);
      #pragma GCC unroll 4
      for (int v = 0; v < L; ++v) s[v][c] = _mm256_add_pd(s[v][c], _mm256_mul_pd(z, x[v]));
    }
  }
  alignas(32) double lane[4 * L];
  #pragma GCC unroll 4
  for (int c = 0; c < J; ++c) {
    const int j = j0 + c;
    #pragma GCC unroll 4
    for (int v = 0; v < L; ++v) _mm256_store_pd(lane + 4 * v, s[v][c]);
    for (int k = 0; k < 4 * L && l0 + k <= last && l0 + k <= j; ++k) {
      if (l0 + k < j)
        a[l0 + k][j] = lane[k];
      else
        d[j] = lane[k];
    }
  }
}

template <int J>
void zz_columns(double** a, int n, int j0, double* d) {
  const int last = j0 + J - 1;
  int l0 = 0;
  for (; l0 + 8 <= last + 1; l0 += 8) zz_tile<2, J, false>(a, n, j0, l0, last, d);
  const int left = last + 1 - l0;
  if (left > 4)
    zz_tile<2, J, true>(a, n, j0, l0, last, d);
  else if (left == 4)
    zz_tile<1, J, false>(a, n, j0, l0, last, d);
  else if (left > 0)
    zz_tile<1, J, true>(a, n, j0, l0, last, d);
}

}  // namespace

__attribute__((target("avx2")))
void cholesky_factor_avx2(int n, double** a, double* rp, double* det) {
  if (a[0][0] <= 0) return;
  rp[0] = 1 / std::sqrt(a[0][0]);
  for (int j = 1; j < n; ++j) a[0][j] = rp[0] * a[0][j];
  alignas(32) double t[16];
  for (int i = 1; i < n; ++i) {
    // the first block holds the pivot's own sum; nothing of row i is
    // written before its test
    column_sums(a, n, i, i, t);
    if (t[0] >= a[i][i]) return;
    const double pivot = 1 / std::sqrt(a[i][i] - t[0]);
    rp[i] = pivot;
    // U_ij = (A_ij - sum_m U_mj U_mi) / U_ii, with A_ij from below the diagonal
    double* row = a[i];
    for (int j0 = i; j0 < n; j0 += 16) {
      if (j0 > i) column_sums(a, n, i, j0, t);
      const int end = j0 + 16 < n ? j0 + 16 : n;
      for (int j = j0 > i ? j0 : i + 1; j < end; ++j) row[j] = (a[j][i] - t[j - j0]) * pivot;
    }
  }
  // det = prod (1/rp[i]) * (1/rp[i]), two multiplications per pivot
  double d = 1;
  for (int i = 0; i < n; ++i) {
    const double e = 1 / rp[i];
    d = d * e;
    d = d * e;
  }
  *det = d;
}

void cholesky_inverse_avx2(double** a, int n, double* det, double* rp) {
  double d = 0;
  cholesky_factor_avx2(n, a, rp, &d);
  // Z_ii = rp[i], zeros below the diagonal
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k <= i; ++k) a[i][k] = 0;
    a[i][i] = rp[i];
  }
  // Z below the diagonal, four rows at a time from row 1
  int r0 = 1;
  for (; r0 + 4 <= n; r0 += 4) z_rows<4>(a, n, r0, rp);
  switch (n - r0) {
    case 1: z_rows<1>(a, n, r0, rp); break;
    case 2: z_rows<2>(a, n, r0, rp); break;
    case 3: z_rows<3>(a, n, r0, rp); break;
  }
  // Z'Z above the diagonal, over U, and on it into rp, four columns at a time
  int j0 = 0;
  for (; j0 + 4 <= n; j0 += 4) zz_columns<4>(a, n, j0, rp);
  switch (n - j0) {
    case 1: zz_columns<1>(a, n, j0, rp); break;
    case 2: zz_columns<2>(a, n, j0, rp); break;
    case 3: zz_columns<3>(a, n, j0, rp); break;
  }
  for (int j = 0; j < n; ++j) a[j][j] = rp[j];
  // lower triangle := upper triangle, bit for bit
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) a[i][k] = a[k][i];
  *det = d;
}

}  // namespace dravon

#endif  // DRAVON_AVX2
