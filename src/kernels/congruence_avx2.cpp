// A S A' with AVX2 for a block of up to four rows a: the products
// w[k, q, m] = A[a + k, m] S[m, q] are formed once, then every element's
// sum over (m, q), m outer, runs in its own vector lane in exactly that
// order. Columns b sit in the lanes of one register per row, eight or four
// at a time; the last one to three columns, which fill no register, take
// the rows into the lanes instead (w's four rows are contiguous) and run in
// the same loop as the last column block, so that no lane computes a sum
// that is thrown away except in the corner of the last rows. Each lane is
// one element's own sum: nothing is padded into it.
// Separate multiply and add instructions: no fused multiply-add.
#include "kernels/simd.h"

#if DRAVON_AVX2
#include <immintrin.h>

#include "kernels/products.h"

namespace dravon {
namespace {

// acc += x * w, lane by lane: one more term of four independent sums.
__attribute__((target("avx2"), always_inline)) inline __m256d add_term(
    __m256d acc, __m256d x, __m256d w) {
  return _mm256_add_pd(acc, _mm256_mul_pd(x, w));
}

// The first `lanes` (0 .. 4) lanes set, for masked loads and stores.
__attribute__((target("avx2"), always_inline)) inline __m256i first_lanes(
    index_t lanes) {
  static const long long bits[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + 4 - lanes));
}

// rows[b + n*(a + r)] for r < R, the columns b in [b0, b0 + 4 V) in the
// lanes of one register per row, and the T columns b0 + 4 V + t in the
// lanes of the rows (the lanes of absent rows are not stored).
template <int R, int V, int T>
__attribute__((target("avx2"))) void block(index_t n, const double* A,
                                           const double* w, double* rows,
                                           index_t a, index_t b0) {
  __m256d s[R][V > 0 ? V : 1], u[T > 0 ? T : 1];
  #pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
    #pragma GCC unroll 4
    for (int v = 0; v < V; ++v) s[r][v] = _mm256_setzero_pd();
  #pragma GCC unroll 4
  for (int t = 0; t < T; ++t) u[t] = _mm256_setzero_pd();
  const index_t bt = b0 + 4 * V;
  const double* wq = w;
  for (index_t m = 0; m < n; ++m)
    for (index_t q = 0; q < n; ++q, wq += 4) {
      const double* col = A + n * q;
      __m256d x[V > 0 ? V : 1];
      #pragma GCC unroll 4
      for (int v = 0; v < V; ++v) x[v] = _mm256_loadu_pd(col + b0 + 4 * v);
      #pragma GCC unroll 4
      for (int r = 0; r < R; ++r) {
        const __m256d wr = _mm256_broadcast_sd(wq + r);
        #pragma GCC unroll 4
        for (int v = 0; v < V; ++v) s[r][v] = add_term(s[r][v], x[v], wr);
      }
      if (T > 0) {
        const __m256d wk = _mm256_loadu_pd(wq);
        #pragma GCC unroll 4
        for (int t = 0; t < T; ++t)
          u[t] = add_term(u[t], _mm256_broadcast_sd(col + bt + t), wk);
      }
    }
  #pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
    #pragma GCC unroll 4
    for (int v = 0; v < V; ++v)
      _mm256_storeu_pd(rows + n * (a + r) + b0 + 4 * v, s[r][v]);
  #pragma GCC unroll 4
  for (int t = 0; t < T; ++t) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, u[t]);
    #pragma GCC unroll 4
    for (int r = 0; r < R; ++r) rows[bt + t + n * (a + r)] = lane[r];
  }
}

// The block of V registers per row with the T (0 .. 3) last columns.
template <int R, int V>
void with_tail(index_t T, index_t n, const double* A, const double* w,
               double* rows, index_t a, index_t b0) {
  switch (T) {
    case 0: block<R, V, 0>(n, A, w, rows, a, b0); break;
    case 1: block<R, V, 1>(n, A, w, rows, a, b0); break;
    case 2: block<R, V, 2>(n, A, w, rows, a, b0); break;
    default: block<R, V, 3>(n, A, w, rows, a, b0); break;
  }
}

// Every column of the R rows from a: blocks of W registers per row (wide
// enough for 2 W R >= 6 independent sums, the adds in flight), then one
// block of the V < W registers left, with the last T columns inside the
// last block.
template <int R, int W>
void columns(index_t n, const double* A, const double* w, double* rows,
             index_t a) {
  const index_t full = n / (4 * W), V = (n % (4 * W)) / 4, T = n % 4;
  const bool fuse = V == 0 && T > 0 && full > 0;
  index_t b = 0;
  for (index_t k = 0; k < full - (fuse ? 1 : 0); ++k, b += 4 * W)
    block<R, W, 0>(n, A, w, rows, a, b);
  if (fuse) {
    with_tail<R, W>(T, n, A, w, rows, a, b);
    return;
  }
  switch (V) {
    case 0: if (T > 0) with_tail<R, 0>(T, n, A, w, rows, a, b); break;
    case 1: with_tail<R, 1>(T, n, A, w, rows, a, b); break;
    case 2: if constexpr (W > 2) with_tail<R, 2>(T, n, A, w, rows, a, b); break;
    case 3: if constexpr (W > 3) with_tail<R, 3>(T, n, A, w, rows, a, b); break;
  }
}

// w[k, q, m] = A[a + k, m] S[m, q] for the `kept` rows from a; the lanes
// of absent rows hold 0 S[m, q] and are never stored.
__attribute__((target("avx2"))) void products(index_t n, const double* A,
                                              const double* S, index_t a,
                                              index_t kept, double* w) {
  const __m256i mask = first_lanes(kept);
  for (index_t m = 0; m < n; ++m) {
    const double* Am = A + a + n * m;
    const __m256d Ak = kept == 4 ? _mm256_loadu_pd(Am) : _mm256_maskload_pd(Am, mask);
    for (index_t q = 0; q < n; ++q)
      _mm256_storeu_pd(w + 4 * (q + n * m),
                       _mm256_mul_pd(Ak, _mm256_broadcast_sd(S + m + n * q)));
  }
}

}  // namespace

__attribute__((target("avx2")))
void congruence_rows_avx2(index_t a0, index_t a1, index_t n, const double* A,
                          const double* S, double* rows, double* w) {
  for (index_t a = a0; a < a1; a += 4) {
    const index_t kept = a1 - a < 4 ? a1 - a : 4;
    products(n, A, S, a, kept, w);
    switch (kept) {
      case 1: columns<1, 4>(n, A, w, rows, a); break;
      case 2: columns<2, 3>(n, A, w, rows, a); break;
      case 3: columns<3, 2>(n, A, w, rows, a); break;
      default: columns<4, 2>(n, A, w, rows, a); break;
    }
  }
}

}  // namespace dravon

#endif  // DRAVON_AVX2
