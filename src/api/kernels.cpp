// The matrix kernels in their .C form: every dimension and scalar through a
// pointer, read once, then the loop of kernels/.
#include "dravon.h"
#include "kernels/matrix.h"

namespace kernels = dravon::kernels;

// Runs the same loop as mmataddAB, so both give the same bits; Z may be A itself.
extern "C" void addmat(int* n, int* m, double* A, double* B, double* Z) {
  kernels::add(*n, *m, A, B, Z);
}

extern "C" void mmataddAB(int* n, int* m, double* A, double* B, double* Z) {
  kernels::add(*n, *m, A, B, Z);
}

// B is m x n: with n = 2 and m = 3, Z(0, 2) is A[4] + B[2].
extern "C" void mmataddABt(int* n, int* m, double* A, double* B, double* Z) {
  kernels::add_transposed(*n, *m, A, B, Z);
}

extern "C" void mmatmulAB(int* n, int* k, double* A, double* B, int* m,
                          double* Z) {
  // The .C order puts m after B; all three dimensions are ints, so a swapped pair would still
  // compile.
  kernels::mul_AB(*n, *k, *m, A, B, Z);
}

extern "C" void mmatmulABt(int* n, int* k, double* A, double* B, int* m,
                           double* Z) {
  kernels::mul_ABt(*n, *k, *m, A, B, Z);
}

// The inner dimension k comes first here, because A is k x n; Z is n x m.
extern "C" void mmatmulAtB(int* k, int* n, double* A, double* B, int* m,
                           double* Z) {
  kernels::mul_AtB(*k, *n, *m, A, B, Z);
}

extern "C" void mmatmulABAt(int* n, int* m, double* A, double* S, double* Z) {
  kernels::congruence(*n, *m, A, S, Z);
}

// The upper triangle has mmatmulABAt's bits and the lower mirrors it, so Z is exactly symmetric
// despite rounding.
extern "C" void mmatmulASAt(int* n, int* m, double* A, double* S, double* Z) {
  kernels::congruence_mirrored(*n, *m, A, S, Z);
}

// Here m is the inner dimension, the length of b; the matrix forms below call that k.
extern "C" void mx_plus_alpha_multAb(double* x, int* n, double* alpha,
                                     double* A, int* m, double* b, double* y) {
  kernels::add_scaled_Ab(x, *n, *alpha, A, *m, b, y);
}

extern "C" void mX_plus_alpha_multAB(double* X, int* n, int* m, double* alpha,
                                     double* A, int* k, double* B, double* Y) {
  kernels::add_scaled_AB(X, *n, *m, *alpha, A, *k, B, Y);
}

// B is m x k, so its transpose fits A, which is n x k.
extern "C" void mX_plus_alpha_multABt(double* X, int* n, int* m,
                                      double* alpha, double* A, int* k,
                                      double* B, double* Y) {
  kernels::add_scaled_ABt(X, *n, *m, *alpha, A, *k, B, Y);
}
