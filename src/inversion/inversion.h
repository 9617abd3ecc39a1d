// The inversion routines on row-pointer matrices, which src/api/ exports in
// their exact forms and the filter calls directly. They may raise through
// host::fail (a C++ exception); the exported symbols wrap them in
// host::guarded.
#ifndef DRAVON_INVERSION_H
#define DRAVON_INVERSION_H

#include <cstddef>

namespace dravon {

// A = U'U in place: U's off-diagonal into the strict upper triangle,
// rp[i] = 1/U_ii, det = prod U_ii^2. A non-positive pivot stops quietly,
// leaving det untouched.
void cholesky_factor(int n, double** a, double* rp, double* det);

// A^-1 from the factor, in place; det(A), or 0 when the factorisation fails
// (the pivots rp then left by the caller are used as they are).
void cholesky_inverse(double** a, int n, double* det, double* rp);

// The same in the portable loops, and in AVX2 vector lanes for n >= 4
// (compiled where kernels/simd.h says; the caller checks the processor):
// every path gives the same bits.
void cholesky_factor_portable(int n, double** a, double* rp, double* det);
void cholesky_inverse_portable(double** a, int n, double* det, double* rp);
void cholesky_factor_avx2(int n, double** a, double* rp, double* det);
void cholesky_inverse_avx2(double** a, int n, double* det, double* rp);

// F^-1 and |F| of the column-major n x n F with the bits of
// cholesky_inverse on its row-pointer copy with zero pivots: F^-1
// column-major, its lower triangle a copy of the upper. False, with nothing
// of Finv or det to be used, where the factor stops or n is not 1 ..
// spd_inverse_largest; the results are those bits only where F holds no
// NaN (a NaN's payload may come from the other operand). AVX2, compiled
// where kernels/simd.h says; the caller checks the processor. `work` holds
// spd_inverse_work(n) doubles.
constexpr int spd_inverse_largest = 64;
inline std::size_t spd_inverse_stride(int n) {
  return static_cast<std::size_t>(n + 6) & ~static_cast<std::size_t>(3);
}
inline std::size_t spd_inverse_work(int n) {
  if (n < 1 || n > spd_inverse_largest) return 0;
  return (2 * static_cast<std::size_t>(n) + 1) * spd_inverse_stride(n);
}
// Z and Z'Z take eight AVX-512 lanes with eight_lanes (which needs the
// processor to have them), else four: the same bits.
bool spd_inverse_avx2(int n, const double* F, double* Finv, double* det, double* work,
                      bool eight_lanes);

// The same with a fresh reciprocal-pivot vector; returns det(A), or 0 when A
// is not positive definite.
double cholesky_inverse(int n, double** a);

// The column-major n x n A inverted in place through a row-pointer copy.
void column_major_inverse(int n, double* A, double* det);

// Gauss-Jordan inverse in place without pivoting; returns the product of the
// pivots, or 0 at a pivot below tol (0 selects 1.49e-08).
double gauss_jordan_inverse(double** a, int n, double tol);

}  // namespace dravon

#endif
