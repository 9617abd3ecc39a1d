// The pair step's products for states of eight or more: the output rows in
// vector lanes, each element's sum over q in ascending order as in the plain
// loops; and the collapse's spread terms, element by element (AVX2 where
// kernels/simd.h compiles it, chosen at run time; the plain loops elsewhere,
// with the same bits).
// Separate multiply and add instructions: no fused multiply-add.
#include "kernels/products.h"
#include "kernels/simd.h"

#if DRAVON_AVX2
#include <immintrin.h>
#endif

namespace dravon {
namespace {

#if DRAVON_AVX2
// out[r, c] = sum_q A[r, q] B(q, c): eight rows in two registers, then four,
// then the last rows one at a time.
__attribute__((target("avx2"))) void mul_strided_avx2(
    index_t n, index_t k, index_t m, const double* __restrict A,
    const double* __restrict B, index_t step_q, index_t step_c,
    double* __restrict out) {
  for (index_t c = 0; c < m; ++c) {
    const double* Bc = B + c * step_c;
    double* col = out + n * c;
    index_t r = 0;
    for (; r + 8 <= n; r += 8) {
      __m256d s0 = _mm256_setzero_pd(), s1 = s0;
      for (index_t q = 0; q < k; ++q) {
        const __m256d b = _mm256_broadcast_sd(Bc + q * step_q);
        const double* Aq = A + n * q + r;
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(Aq), b));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(Aq + 4), b));
      }
      _mm256_storeu_pd(col + r, s0);
      _mm256_storeu_pd(col + r + 4, s1);
    }
    for (; r + 4 <= n; r += 4) {
      __m256d s0 = _mm256_setzero_pd();
      for (index_t q = 0; q < k; ++q)
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(A + n * q + r),
                                             _mm256_broadcast_sd(Bc + q * step_q)));
      _mm256_storeu_pd(col + r, s0);
    }
    for (; r < n; ++r) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s = s + A[r + n * q] * Bc[q * step_q];
      col[r] = s;
    }
  }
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
#endif

}  // namespace

void spread_wide(index_t n, double da, const double* auc, const double* au,
                 const double* Pu, double w, double pr, double* Ps) {
#if DRAVON_AVX2
  if (has_avx2()) {
    spread_avx2(n, da, auc, au, Pu, w, pr, Ps);
    return;
  }
#endif
  spread_plain(n, da, auc, au, Pu, w, pr, Ps);
}

void mul_strided_wide(index_t n, index_t k, index_t m, const double* A,
                      const double* B, index_t step_q, index_t step_c,
                      double* out) {
#if DRAVON_AVX2
  if (has_avx2()) {
    mul_strided_avx2(n, k, m, A, B, step_q, step_c, out);
    return;
  }
#endif
  mul_strided_plain(n, k, m, A, B, step_q, step_c, out);
}

}  // namespace dravon
