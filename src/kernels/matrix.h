// The column-major matrix kernels that src/api/ exports in their .C form:
// element-wise sums, products and scaled accumulations, over dimensions
// passed by value. Each element of a product is one running sum from 0.0
// in ascending order. No checks, no host calls.
#ifndef DRAVON_KERNELS_MATRIX_H
#define DRAVON_KERNELS_MATRIX_H

#include "kernels/dense.h"

namespace dravon {
namespace kernels {

// Z[q] = A[q] + B[q] over the n*m elements; Z may be A or B.
void add(index_t n, index_t m, const double* A, const double* B, double* Z);
// Z = A + B', A and Z n x m, B m x n; Z may be A.
void add_transposed(index_t n, index_t m, const double* A, const double* B,
                    double* Z);

// Z = A B for A n x k, B k x m.
void mul_AB(index_t n, index_t k, index_t m, const double* A, const double* B,
            double* Z);
// Z = A B' for A n x k, B m x k.
void mul_ABt(index_t n, index_t k, index_t m, const double* A,
             const double* B, double* Z);
// Z = A' B for A k x n, B k x m.
void mul_AtB(index_t k, index_t n, index_t m, const double* A,
             const double* B, double* Z);
// Z = A S A' for A n x m, S m x m: every element, or the upper triangle
// mirrored bitwise.
void congruence(index_t n, index_t m, const double* A, const double* S,
                double* Z);
void congruence_mirrored(index_t n, index_t m, const double* A,
                         const double* S, double* Z);

// y = x + alpha A b for A n x m.
void add_scaled_Ab(const double* x, index_t n, double alpha, const double* A,
                   index_t m, const double* b, double* y);
// Y = X + alpha A B for A n x k, B k x m; Y = X + alpha A B' for B m x k.
void add_scaled_AB(const double* X, index_t n, index_t m, double alpha,
                   const double* A, index_t k, const double* B, double* Y);
void add_scaled_ABt(const double* X, index_t n, index_t m, double alpha,
                    const double* A, index_t k, const double* B, double* Y);

}  // namespace kernels
}  // namespace dravon

#endif
