// Dense products. Each Z element is one sum from 0.0 in ascending order.
#include "dravon.h"
#include "kernels/index.h"

using dravon::at;
using index_t = std::ptrdiff_t;

// Z = A B: Z[i,j] = sum_q A[i,q] B[q,j]
extern "C" void mmatmulAB(int* n_, int* k_, double* A, double* B, int* m_,
                          double* Z) {
  const index_t n = *n_, k = *k_, m = *m_;
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(i, q, n)] * B[at(q, j, k)];
      Z[at(i, j, n)] = s;
    }
}

// Z = A B': Z[i,j] = sum_q A[i,q] B[j,q]
extern "C" void mmatmulABt(int* n_, int* k_, double* A, double* B, int* m_,
                           double* Z) {
  const index_t n = *n_, k = *k_, m = *m_;
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(i, q, n)] * B[at(j, q, m)];
      Z[at(i, j, n)] = s;
    }
}

// Z = A' B: Z[i,j] = sum_q A[q,i] B[q,j]
extern "C" void mmatmulAtB(int* k_, int* n_, double* A, double* B, int* m_,
                           double* Z) {
  const index_t n = *n_, k = *k_, m = *m_;
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(q, i, k)] * B[at(q, j, k)];
      Z[at(i, j, n)] = s;
    }
}

namespace {

// (A S A')[r,s] = sum_l sum_q (A[r,l] S[l,q]) A[s,q]
double congruence(const double* A, const double* S, index_t n, index_t m,
                  index_t r, index_t s) {
  double sum = 0.0;
  for (index_t l = 0; l < m; ++l)
    for (index_t q = 0; q < m; ++q)
      sum += (A[at(r, l, n)] * S[at(l, q, m)]) * A[at(s, q, n)];
  return sum;
}

}  // namespace

// Z = A S A', every element.
extern "C" void mmatmulABAt(int* n_, int* m_, double* A, double* S,
                            double* Z) {
  const index_t n = *n_, m = *m_;
  for (index_t r = 0; r < n; ++r)
    for (index_t s = 0; s < n; ++s) Z[at(r, s, n)] = congruence(A, S, n, m, r, s);
}

// Z = A S A', upper triangle mirrored bitwise.
extern "C" void mmatmulASAt(int* n_, int* m_, double* A, double* S,
                            double* Z) {
  const index_t n = *n_, m = *m_;
  for (index_t r = 0; r < n; ++r)
    for (index_t s = r; s < n; ++s) {
      const double z = congruence(A, S, n, m, r, s);
      Z[at(r, s, n)] = z;
      Z[at(s, r, n)] = z;
    }
}
