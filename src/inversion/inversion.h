// The inversion routines on row-pointer matrices, which src/api/ exports in
// their exact forms and the filter calls directly. They may raise through
// host::fail (a C++ exception); the exported symbols wrap them in
// host::guarded.
#ifndef DRAVON_INVERSION_H
#define DRAVON_INVERSION_H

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
