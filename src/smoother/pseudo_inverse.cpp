// The Moore-Penrose inverse of a symmetric positive semi-definite matrix.
#include "smoother/pseudo_inverse.h"

#include <cmath>
#include <limits>

#include "kernels/products.h"

namespace dravon {
namespace smoother {
namespace {

// S = L L' with L lower triangular (the upper triangle of L is left zero),
// or false when a pivot is not above tol * (largest diagonal element).
bool cholesky(index_t n, const double* S, double* L) {
  double scale = 0.0;
  for (index_t k = 0; k < n; ++k) scale = std::fmax(scale, S[k + n * k]);
  if (!(scale > 0.0)) return false;
  const double floor = rank_tolerance * scale;
  zero(n * n, L);
  for (index_t c = 0; c < n; ++c) {
    double d = S[c + n * c];
    for (index_t q = 0; q < c; ++q) d = d - L[c + n * q] * L[c + n * q];
    if (!(d > floor)) return false;
    const double root = std::sqrt(d);
    L[c + n * c] = root;
    for (index_t r = c + 1; r < n; ++r) {
      // the lower triangle of S, averaged with the upper one
      double s = 0.5 * (S[r + n * c] + S[c + n * r]);
      for (index_t q = 0; q < c; ++q) s = s - L[r + n * q] * L[c + n * q];
      L[r + n * c] = s / root;
    }
  }
  return true;
}

// out = (L L')^-1 = M' M with M = L^-1, lower triangular, formed in place
// of L's storage in `M`.
void cholesky_inverse(index_t n, const double* L, double* M, double* out) {
  zero(n * n, M);
  for (index_t c = 0; c < n; ++c) {
    M[c + n * c] = 1.0 / L[c + n * c];
    for (index_t r = c + 1; r < n; ++r) {
      double s = 0.0;
      for (index_t q = c; q < r; ++q) s = s + L[r + n * q] * M[q + n * c];
      M[r + n * c] = -s / L[r + n * r];
    }
  }
  for (index_t b = 0; b < n; ++b)
    for (index_t a = b; a < n; ++a) {
      double s = 0.0;
      for (index_t q = a; q < n; ++q) s = s + M[q + n * a] * M[q + n * b];
      out[a + n * b] = s;
      out[b + n * a] = s;
    }
}

// (x, y) = (c x - s y, s x + c y) for the n elements of x and y `stride`
// apart: a plane rotation of two columns (stride 1) or two rows (stride n).
void rotate(index_t n, index_t stride, double c, double s, double* x,
            double* y) {
  for (index_t k = 0; k < n; ++k) {
    const double xk = x[stride * k], yk = y[stride * k];
    x[stride * k] = c * xk - s * yk;
    y[stride * k] = s * xk + c * yk;
  }
}

// Eigenvalues of the symmetric A (overwritten: its diagonal ends as the
// eigenvalues) and eigenvectors V (columns), by cyclic Jacobi rotations.
void jacobi(index_t n, double* A, double* V) {
  zero(n * n, V);
  for (index_t k = 0; k < n; ++k) V[k + n * k] = 1.0;
  double total = 0.0;
  for (index_t k = 0; k < n * n; ++k) total = total + A[k] * A[k];
  const double eps = std::numeric_limits<double>::epsilon();
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (index_t q = 1; q < n; ++q)
      for (index_t p = 0; p < q; ++p) off = off + A[p + n * q] * A[p + n * q];
    if (!(off > eps * eps * total * 1e-4)) return;
    for (index_t q = 1; q < n; ++q)
      for (index_t p = 0; p < q; ++p) {
        const double apq = A[p + n * q];
        if (apq == 0.0) continue;
        const double theta = (A[q + n * q] - A[p + n * p]) / (2.0 * apq);
        const double t =
            std::fabs(theta) > 1e150
                ? 0.5 / theta
                : (theta >= 0.0 ? 1.0 : -1.0) /
                      (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        // A = R' A R with R the rotation in the plane (p, q)
        rotate(n, 1, c, s, A + n * p, A + n * q);
        rotate(n, n, c, s, A + p, A + q);
        A[p + n * q] = 0.0;
        A[q + n * p] = 0.0;
        rotate(n, 1, c, s, V + n * p, V + n * q);
      }
  }
}

// out = sum over the eigenvalues above the tolerance of v v' / lambda.
void eigen_pseudo_inverse(index_t n, const double* S, double* out,
                          double* work) {
  double* A = work;
  double* V = work + n * n;
  for (index_t b = 0; b < n; ++b)
    for (index_t a = 0; a < n; ++a)
      A[a + n * b] = 0.5 * (S[a + n * b] + S[b + n * a]);
  jacobi(n, A, V);
  double largest = 0.0;
  for (index_t k = 0; k < n; ++k) largest = std::fmax(largest, A[k + n * k]);
  zero(n * n, out);
  const double floor = rank_tolerance * largest;
  for (index_t k = 0; k < n; ++k) {
    const double lambda = A[k + n * k];
    if (lambda > floor) add_outer(n, n, 1.0 / lambda, V + n * k, V + n * k, out);
  }
}

}  // namespace

void pseudo_inverse(index_t n, const double* S, double* out, double* work) {
  bool finite = true;
  for (index_t k = 0; k < n * n; ++k) finite = finite && std::isfinite(S[k]);
  if (!finite) {
    for (index_t k = 0; k < n * n; ++k)
      out[k] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  if (n == 1) {
    out[0] = S[0] > 0.0 ? 1.0 / S[0] : 0.0;
    return;
  }
  if (cholesky(n, S, work)) {
    cholesky_inverse(n, work, work + n * n, out);
    return;
  }
  eigen_pseudo_inverse(n, S, out, work);
}

}  // namespace smoother
}  // namespace dravon
