// Dense loops of the backward pass, column-major, each adding s times a
// product into its output: the adjoint of a product is a product with the
// other factor transposed.
#ifndef DRAVON_KERNELS_ADJOINT_PRODUCTS_H
#define DRAVON_KERNELS_ADJOINT_PRODUCTS_H

#include <cstring>

#include "kernels/products.h"
#include "kernels/dense.h"
#include "kernels/simd.h"

namespace dravon {

#if defined(__GNUC__)
// Four lanes of separate multiplications and additions: the same roundings
// as the scalar loop, on any processor the compiler targets.
typedef double lanes __attribute__((vector_size(32)));

// C[0..3] += acc sv
__attribute__((always_inline)) inline void put(double* C, const lanes& acc,
                                               const lanes& sv) {
  lanes cv;
  std::memcpy(&cv, C, sizeof cv);
  cv = cv + acc * sv;
  std::memcpy(C, &cv, sizeof cv);
}
#endif

// Rows r0 to n - 1 of the product below, one element at a time.
inline void product_rows(index_t r0, index_t n, index_t k, index_t m, double s,
                         const double* A, const double* B, index_t bq,
                         index_t bc, double* C) {
  for (index_t r = r0; r < n; ++r)
    for (index_t c = 0; c < m; ++c) {
      double acc = 0.0;
      for (index_t q = 0; q < k; ++q)
        acc = acc + A[r + n * q] * B[bq * q + bc * c];
      C[r + n * c] = C[r + n * c] + acc * s;
    }
}

// C[r, c] += s sum_q A[r + n q] B[q bq + c bc] for r < n, c < m, q < k:
// each sum starts from 0 and runs over q in ascending order, whatever the
// blocking, so the bits do not depend on the processor. Blocks of four rows
// by four columns keep their sums in registers.
__attribute__((always_inline)) inline void add_product_plain(index_t n, index_t k, index_t m, double s,
                        const double* A, const double* B, index_t bq,
                        index_t bc, double* C) {
  index_t r0 = 0;
#if defined(__GNUC__)
  const lanes sv = {s, s, s, s};
  for (; r0 + 4 <= n; r0 += 4) {
    index_t c0 = 0;
    for (; c0 + 4 <= m; c0 += 4) {
      lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
      const double* Bc = B + bc * c0;
      for (index_t q = 0; q < k; ++q) {
        lanes a;
        std::memcpy(&a, A + r0 + n * q, sizeof a);
        const double* e = Bc + bq * q;
        const lanes b0 = {e[0], e[0], e[0], e[0]};
        const lanes b1 = {e[bc], e[bc], e[bc], e[bc]};
        const lanes b2 = {e[2 * bc], e[2 * bc], e[2 * bc], e[2 * bc]};
        const lanes b3 = {e[3 * bc], e[3 * bc], e[3 * bc], e[3 * bc]};
        a0 = a0 + a * b0;
        a1 = a1 + a * b1;
        a2 = a2 + a * b2;
        a3 = a3 + a * b3;
      }
      double* Cc = C + r0 + n * c0;
      put(Cc, a0, sv);
      put(Cc + n, a1, sv);
      put(Cc + 2 * n, a2, sv);
      put(Cc + 3 * n, a3, sv);
    }
    for (; c0 < m; ++c0) {
      lanes a0 = {};
      for (index_t q = 0; q < k; ++q) {
        lanes a;
        std::memcpy(&a, A + r0 + n * q, sizeof a);
        const double e = B[bq * q + bc * c0];
        const lanes b0 = {e, e, e, e};
        a0 = a0 + a * b0;
      }
      put(C + r0 + n * c0, a0, sv);
    }
  }
#endif
  product_rows(r0, n, k, m, s, A, B, bq, bc, C);
}

#if DRAVON_AVX2
// add_product_plain compiled for AVX2 (adjoint_products_avx2.cpp): the same bits
void add_product_avx2(index_t n, index_t k, index_t m, double s,
                      const double* A, const double* B, index_t bq,
                      index_t bc, double* C);
#endif

// add_product_plain for n >= 4, out of line (adjoint_products.cpp): AVX2 where the
// processor has it
void add_product_wide(index_t n, index_t k, index_t m, double s,
                      const double* A, const double* B, index_t bq,
                      index_t bc, double* C);

inline void add_product(index_t n, index_t k, index_t m, double s,
                        const double* A, const double* B, index_t bq,
                        index_t bc, double* C) {
  if (n >= 4) {
    add_product_wide(n, k, m, s, A, B, bq, bc, C);
    return;
  }
  product_rows(0, n, k, m, s, A, B, bq, bc, C);
}

// C += s A B for A n x k, B k x m
inline void add_AB(index_t n, index_t k, index_t m, double s, const double* A,
                   const double* B, double* C) {
  add_product(n, k, m, s, A, B, 1, k, C);
}

// C += s A B' for A n x k, B m x k
inline void add_ABt(index_t n, index_t k, index_t m, double s,
                    const double* A, const double* B, double* C) {
  add_product(n, k, m, s, A, B, m, 1, C);
}

// C += A H for A, H n x n, skipping H's zeros (a sparse H)
inline void add_AH_sparse(index_t n, const double* A, const double* H,
                          double* C) {
  for (index_t c = 0; c < n; ++c)
    for (index_t q = 0; q < n; ++q) {
      const double h = H[q + n * c];
      if (h != 0.0) add_scaled(n, h, A + n * q, C + n * c);
    }
}

// C += H' Y for H n x n, Y n x m, skipping H's zeros
inline void add_HtY_sparse(index_t n, index_t m, const double* H,
                           const double* Y, double* C) {
  for (index_t a = 0; a < n; ++a)
    for (index_t q = 0; q < n; ++q) {
      const double h = H[q + n * a];
      if (h == 0.0) continue;
      for (index_t c = 0; c < m; ++c)
        C[a + n * c] = C[a + n * c] + h * Y[q + n * c];
    }
}

// T = A' for A k x n
inline void transpose(index_t k, index_t n, const double* __restrict A,
                      double* __restrict T) {
  for (index_t q = 0; q < k; ++q)
    for (index_t r = 0; r < n; ++r) T[r + n * q] = A[q + k * r];
}

// C += s A' B for A k x n, B k x m, through the transpose in T (n k doubles)
// so that the loops run down columns
inline void add_AtB(index_t n, index_t k, index_t m, double s, const double* A,
                    const double* B, double* C, double* T) {
  transpose(k, n, A, T);
  add_AB(n, k, m, s, T, B, C);
}

}  // namespace dravon

#endif
