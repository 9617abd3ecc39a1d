// A S A' with AVX2 for a block of four rows a: the products
// w[k, q, m] = A[a + k, m] S[m, q] are formed once, then every element's
// sum over (m, q), m outer, runs in its own vector lane in exactly that
// order, with the sums of four rows by eight columns held in registers.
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

// rows[b + n*(a + k)] for k < 4 and b in [b0, b0 + 8); the eight sums of
// four lanes each stay in registers.
__attribute__((target("avx2"))) void block8(index_t n, const double* A,
                                            const double* w, double* rows,
                                            index_t a, index_t b0) {
  __m256d s00 = _mm256_setzero_pd(), s01 = s00, s10 = s00, s11 = s00,
          s20 = s00, s21 = s00, s30 = s00, s31 = s00;
  const double* wq = w;
  for (index_t m = 0; m < n; ++m)
    for (index_t q = 0; q < n; ++q, wq += 4) {
      const double* col = A + n * q + b0;
      const __m256d x0 = _mm256_loadu_pd(col), x1 = _mm256_loadu_pd(col + 4);
      const __m256d w0 = _mm256_broadcast_sd(wq), w1 = _mm256_broadcast_sd(wq + 1),
                    w2 = _mm256_broadcast_sd(wq + 2), w3 = _mm256_broadcast_sd(wq + 3);
      s00 = add_term(s00, x0, w0);
      s01 = add_term(s01, x1, w0);
      s10 = add_term(s10, x0, w1);
      s11 = add_term(s11, x1, w1);
      s20 = add_term(s20, x0, w2);
      s21 = add_term(s21, x1, w2);
      s30 = add_term(s30, x0, w3);
      s31 = add_term(s31, x1, w3);
    }
  double* r = rows + n * a + b0;
  _mm256_storeu_pd(r, s00);
  _mm256_storeu_pd(r + 4, s01);
  _mm256_storeu_pd(r + n, s10);
  _mm256_storeu_pd(r + n + 4, s11);
  _mm256_storeu_pd(r + 2 * n, s20);
  _mm256_storeu_pd(r + 2 * n + 4, s21);
  _mm256_storeu_pd(r + 3 * n, s30);
  _mm256_storeu_pd(r + 3 * n + 4, s31);
}

// The same for the four columns b in [b0, b0 + 4).
__attribute__((target("avx2"))) void block4(index_t n, const double* A,
                                            const double* w, double* rows,
                                            index_t a, index_t b0) {
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  const double* wq = w;
  for (index_t m = 0; m < n; ++m)
    for (index_t q = 0; q < n; ++q, wq += 4) {
      const __m256d x = _mm256_loadu_pd(A + n * q + b0);
      s0 = add_term(s0, x, _mm256_broadcast_sd(wq));
      s1 = add_term(s1, x, _mm256_broadcast_sd(wq + 1));
      s2 = add_term(s2, x, _mm256_broadcast_sd(wq + 2));
      s3 = add_term(s3, x, _mm256_broadcast_sd(wq + 3));
    }
  double* r = rows + n * a + b0;
  _mm256_storeu_pd(r, s0);
  _mm256_storeu_pd(r + n, s1);
  _mm256_storeu_pd(r + 2 * n, s2);
  _mm256_storeu_pd(r + 3 * n, s3);
}

// The last columns b in [b0, n), fewer than four, of the four rows.
void tail(index_t n, const double* A, const double* w, double* rows, index_t a,
          index_t b0) {
  for (int k = 0; k < 4; ++k) {
    double* out = rows + n * (a + k);
    for (index_t b = b0; b < n; ++b) out[b] = 0.0;
    for (index_t m = 0; m < n; ++m)
      for (index_t q = 0; q < n; ++q) {
        const double wk = w[k + 4 * (q + n * m)];
        for (index_t b = b0; b < n; ++b) out[b] = out[b] + A[b + n * q] * wk;
      }
  }
}

}  // namespace

__attribute__((target("avx2")))
void congruence_rows_avx2(index_t n, const double* A, const double* S,
                          double* rows, double* w) {
  index_t a = 0;
  for (; a + 4 <= n; a += 4) {
    // w[k, q, m] = A[a + k, m] S[m, q], the four rows of column m at once
    for (index_t m = 0; m < n; ++m) {
      const __m256d Am = _mm256_loadu_pd(A + a + n * m);
      for (index_t q = 0; q < n; ++q)
        _mm256_storeu_pd(w + 4 * (q + n * m),
                         _mm256_mul_pd(Am, _mm256_broadcast_sd(S + m + n * q)));
    }
    index_t b = 0;
    for (; b + 8 <= n; b += 8) block8(n, A, w, rows, a, b);
    for (; b + 4 <= n; b += 4) block4(n, A, w, rows, a, b);
    if (b < n) tail(n, A, w, rows, a, b);
  }
  congruence_rows_from(a, n, A, S, rows);
}

}  // namespace dravon

#endif  // DRAVON_AVX2
