// Scaled accumulations: each element is ((sum) * alpha) + x.
#include "kernels/index.h"
#include "kernels/matrix.h"

namespace dravon {
namespace kernels {

// y[i] = (sum_j A[i,j] b[j]) * alpha + x[i]
void add_scaled_Ab(const double* x, index_t n, double alpha, const double* A,
                   index_t m, const double* b, double* y) {
  for (index_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (index_t j = 0; j < m; ++j) s += A[at(i, j, n)] * b[j];
    y[i] = (s * alpha) + x[i];
  }
}

// Y[i,j] = (sum_q A[i,q] B[q,j]) * alpha + X[i,j]
void add_scaled_AB(const double* X, index_t n, index_t m, double alpha,
                   const double* A, index_t k, const double* B, double* Y) {
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(i, q, n)] * B[at(q, j, k)];
      Y[at(i, j, n)] = (s * alpha) + X[at(i, j, n)];
    }
}

// Y[i,j] = (sum_q A[i,q] B[j,q]) * alpha + X[i,j]
void add_scaled_ABt(const double* X, index_t n, index_t m, double alpha,
                    const double* A, index_t k, const double* B, double* Y) {
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(i, q, n)] * B[at(j, q, m)];
      Y[at(i, j, n)] = (s * alpha) + X[at(i, j, n)];
    }
}

}  // namespace kernels
}  // namespace dravon
