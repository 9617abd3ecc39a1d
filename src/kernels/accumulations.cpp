// Scaled accumulations: each element is ((sum) * alpha) + x.
#include "dravon.h"
#include "kernels/index.h"

using dravon::at;
using index_t = std::ptrdiff_t;

// y = x + alpha A b: y[i] = (sum_j A[i,j] b[j]) * alpha + x[i]
extern "C" void mx_plus_alpha_multAb(double* x, int* n_, double* alpha,
                                     double* A, int* m_, double* b,
                                     double* y) {
  const index_t n = *n_, m = *m_;
  for (index_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (index_t j = 0; j < m; ++j) s += A[at(i, j, n)] * b[j];
    y[i] = (s * *alpha) + x[i];
  }
}

// Y = X + alpha A B: Y[i,j] = (sum_q A[i,q] B[q,j]) * alpha + X[i,j]
extern "C" void mX_plus_alpha_multAB(double* X, int* n_, int* m_,
                                     double* alpha, double* A, int* k_,
                                     double* B, double* Y) {
  const index_t n = *n_, m = *m_, k = *k_;
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(i, q, n)] * B[at(q, j, k)];
      Y[at(i, j, n)] = (s * *alpha) + X[at(i, j, n)];
    }
}

// Y = X + alpha A B': Y[i,j] = (sum_q A[i,q] B[j,q]) * alpha + X[i,j]
extern "C" void mX_plus_alpha_multABt(double* X, int* n_, int* m_,
                                      double* alpha, double* A, int* k_,
                                      double* B, double* Y) {
  const index_t n = *n_, m = *m_, k = *k_;
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(i, q, n)] * B[at(j, q, m)];
      Y[at(i, j, n)] = (s * *alpha) + X[at(i, j, n)];
    }
}
