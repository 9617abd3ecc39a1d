// Dense products. Each Z element is one sum from 0.0 in ascending order.
#include "kernels/index.h"
#include "kernels/matrix.h"

namespace dravon {
namespace kernels {

// Z[i,j] = sum_q A[i,q] B[q,j]
void mul_AB(index_t n, index_t k, index_t m, const double* A, const double* B,
            double* Z) {
  // Z must not overlap A or B, since each element is stored while later ones still read both
  // factors. With k = 0 every element becomes 0.0.
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(i, q, n)] * B[at(q, j, k)];
      Z[at(i, j, n)] = s;
    }
}

// Z[i,j] = sum_q A[i,q] B[j,q]
void mul_ABt(index_t n, index_t k, index_t m, const double* A,
             const double* B, double* Z) {
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      // B is m x k here, so its row count m, not k, goes to at.
      for (index_t q = 0; q < k; ++q) s += A[at(i, q, n)] * B[at(j, q, m)];
      Z[at(i, j, n)] = s;
    }
}

// Z[i,j] = sum_q A[q,i] B[q,j]
void mul_AtB(index_t k, index_t n, index_t m, const double* A,
             const double* B, double* Z) {
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (index_t q = 0; q < k; ++q) s += A[at(q, i, k)] * B[at(q, j, k)];
      Z[at(i, j, n)] = s;
    }
}

namespace {

// (A S A')[r,s] = sum_l sum_q (A[r,l] S[l,q]) A[s,q]
double congruence_element(const double* A, const double* S, index_t n,
                          index_t m, index_t r, index_t s) {
  double sum = 0.0;
  // Each element takes m * m terms, and S is read in full, so it need not be symmetric.
  for (index_t l = 0; l < m; ++l)
    for (index_t q = 0; q < m; ++q)
      sum += (A[at(r, l, n)] * S[at(l, q, m)]) * A[at(s, q, n)];
  return sum;
}

}  // namespace

// Both triangles are summed separately, so even for a symmetric S, Z[r,s] and Z[s,r] may differ in
// the last bits.
void congruence(index_t n, index_t m, const double* A, const double* S,
                double* Z) {
  for (index_t r = 0; r < n; ++r)
    for (index_t s = 0; s < n; ++s)
      Z[at(r, s, n)] = congruence_element(A, S, n, m, r, s);
}

// Sums only s >= r and copies each value across, so Z is exactly symmetric; n = 3 takes 6 sums
// instead of 9. With an asymmetric S the lower triangle still repeats the upper one.
void congruence_mirrored(index_t n, index_t m, const double* A,
                         const double* S, double* Z) {
  for (index_t r = 0; r < n; ++r)
    for (index_t s = r; s < n; ++s) {
      const double z = congruence_element(A, S, n, m, r, s);
      Z[at(r, s, n)] = z;
      Z[at(s, r, n)] = z;
    }
}

}  // namespace kernels
}  // namespace dravon
