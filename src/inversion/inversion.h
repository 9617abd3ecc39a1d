// Internal entry points of the inversion routines. They may raise through
// host::fail (a C++ exception); the exported symbols wrap them in
// host::guarded.
#ifndef DRAVON_INVERSION_H
#define DRAVON_INVERSION_H

namespace dravon {

// Inverse of a symmetric positive-definite row-pointer matrix in place with a
// fresh reciprocal-pivot vector; returns det(A), or 0 when A is not positive
// definite.
double cholesky_inverse(int n, double** a);

// Gauss-Jordan inverse in place without pivoting; returns the product of the
// pivots, or 0 at a pivot below tol (0 selects 1.49e-08).
double gauss_jordan_inverse(double** a, int n, double tol);

}  // namespace dravon

#endif
