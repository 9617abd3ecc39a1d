// The dense products of the filter's pair step (and the smoother's),
// column-major. Every output element is one running sum from 0.0 in
// ascending order of its summation index; the loops are ordered so that
// independent output elements sit in the innermost loop, where they may
// share vector lanes without changing any sum's order.
#ifndef DRAVON_KERNELS_PRODUCTS_H
#define DRAVON_KERNELS_PRODUCTS_H

#include "kernels/dense.h"
#include "kernels/simd.h"

namespace dravon {

// out[r, c] = sum_q A[r, q] B(q, c) for A n x k, out n x m, with B(q, c) at
// B[q * step_q + c * step_c].
inline void mul_strided_plain(index_t n, index_t k, index_t m,
                              const double* __restrict A,
                              const double* __restrict B, index_t step_q,
                              index_t step_c, double* __restrict out) {
  for (index_t c = 0; c < m; ++c) {
    double* col = out + n * c;
    zero(n, col);
    for (index_t q = 0; q < k; ++q)
      add_scaled(n, B[q * step_q + c * step_c], A + n * q, col);
  }
}

// The same with the rows in vector lanes where the processor has them.
void mul_strided_wide(index_t n, index_t k, index_t m, const double* A,
                      const double* B, index_t step_q, index_t step_c,
                      double* out);

inline void mul_strided(index_t n, index_t k, index_t m, const double* A,
                        const double* B, index_t step_q, index_t step_c,
                        double* out) {
  if (n >= 4)
    mul_strided_wide(n, k, m, A, B, step_q, step_c, out);
  else
    mul_strided_plain(n, k, m, A, B, step_q, step_c, out);
}

// Ps[b] = Ps[b] + (((auc[b] - au[b]) da + Pu[b]) w) / pr for b < n: one
// more term of n independent sums, in the collapse's grouping.
inline void spread_plain(index_t n, double da, const double* __restrict auc,
                         const double* __restrict au,
                         const double* __restrict Pu, double w, double pr,
                         double* __restrict Ps) {
  for (index_t b = 0; b < n; ++b)
    Ps[b] = Ps[b] + ((((auc[b] - au[b]) * da) + Pu[b]) * w) / pr;
}

// The same for every column a of the n x n Ps and Pu, with da = auc[a] -
// au[a]: one more term of each element's sum, in vector lanes where the
// processor has them.
void spread_rows(index_t n, const double* auc, const double* au,
                 const double* Pu, double w, double pr, double* Ps);

// out = A x for an n x m matrix A: out[r] = sum_k A[r, k] x[k].
inline void matvec(index_t n, index_t m, const double* A, const double* x,
                   double* out) {
  mul_strided(n, m, 1, A, x, 1, 0, out);
}

// out = A B' for A n x k, B m x k: out[r, c] = sum_q A[r, q] B[c, q].
inline void mul_ABt(index_t n, index_t k, index_t m, const double* A,
                    const double* B, double* out) {
  mul_strided(n, k, m, A, B, m, 1, out);
}

// out = A B for A n x k, B k x m: out[r, c] = sum_q A[r, q] B[q, c].
inline void mul_AB(index_t n, index_t k, index_t m, const double* A,
                   const double* B, double* out) {
  mul_strided(n, k, m, A, B, 1, k, out);
}

// out = A B + P for A n x k, B k x m, P n x m: out[r, c] = (sum_q A[r, q]
// B[q, c]) + P[r, c], the sum before the addition, in one pass; the rows in
// eight vector lanes with eight_lanes (which needs the processor to have
// AVX-512), else in four where the processor has them: the same bits.
void mul_AB_plus(index_t n, index_t k, index_t m, const double* A, const double* B,
                 const double* P, double* out, bool eight_lanes = has_avx512());

// out = A S for A n x k and a k x k S that is exactly symmetric (its lower
// triangle a copy of its upper one): the bits of mul_AB(n, k, k, A, S), with
// S's columns in vector lanes where the processor has them.
void mul_symmetric_right(index_t n, index_t k, const double* A, const double* S,
                         double* out);

// v' Finv v for n x n Finv, one running sum with the grouping
// (v[a] Finv[a, b]) v[b], a outer.
inline double quadratic_form(index_t n, const double* v, const double* Finv) {
  double q = 0.0;
  for (index_t a = 0; a < n; ++a)
    for (index_t b = 0; b < n; ++b) q = q + (v[a] * Finv[a + n * b]) * v[b];
  return q;
}

// rows[b + n*a] = sum_m sum_q (A[a, m] S[m, q]) A[b, q]: A S A' for n x n A
// and S, one running sum per element over m (outer) and q (inner); row a of
// the result is stored contiguously.
void congruence_rows(index_t n, const double* A, const double* S,
                     double* rows);

// The rows a0 .. a1-1 only, in the vector loops where the processor has
// them.
void congruence_rows_part(index_t a0, index_t a1, index_t n, const double* A,
                          const double* S, double* rows);

// The rows a0 .. a1-1 in the portable loops, with the same bits.
void congruence_rows_portable(index_t a0, index_t a1, index_t n,
                              const double* A, const double* S, double* rows);

// G K G' (column-major, n x n) with the bits of the sum over (m, n) when G
// is the identity and K finite, in n^2 steps; false (nothing written) for
// any other G or K.
bool identity_congruence(index_t n, const double* G, const double* K,
                         double* GKG);

// The same, not to the last bit: X = (A S) A' in about 4 n^3 flops, and
// rows[b + n*a] = X[min(a, b), max(a, b)], the upper triangle mirrored.
// `work` holds 2 n^2 doubles.
void congruence_rows_fast(index_t n, const double* A, const double* S,
                          double* rows, double* work);

// Rows a0 .. a1-1 with AVX2; the caller checks the processor.
void congruence_rows_avx2(index_t a0, index_t a1, index_t n, const double* A,
                          const double* S, double* rows);

}  // namespace dravon

#endif
