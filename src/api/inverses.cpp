// The inversion routines in their exported forms, over inversion/.
#include "dravon.h"
#include "host/host.h"
#include "inversion/inversion.h"

// cholesk(n, a, unused, rp, det): A = U'U in place, rp[i] = 1/U_ii,
// det = prod U_ii^2.
extern "C" void cholesk(int n, double** a, int, double* rp, double* det) {
  dravon::cholesky_factor(n, a, rp, det);
}

// cholinv(a, passed_on, n, det, unused, rp): A^-1 in place with the
// caller's pivots; passed_on goes to cholesk's unused argument.
extern "C" void cholinv(double** a, int, int n, double* det, int, double* rp) {
  dravon::cholesky_inverse(a, n, det, rp);
}

// det = _inv(&n, a): A^-1 in place with fresh pivots.
extern "C" double _inv(int* n, double** a) {
  return dravon::host::guarded([&] { return dravon::cholesky_inverse(*n, a); });
}

// a_inv(&n, A, unused, det): column-major A inverted in place.
extern "C" void a_inv(int* n, double* A, void*, double* det) {
  dravon::host::guarded([&] { dravon::column_major_inverse(*n, A, det); });
}

// det = inv(a, n, tol): Gauss-Jordan inverse in place.
extern "C" double inv(double** a, int n, double tol) {
  return dravon::host::guarded(
      [&] { return dravon::gauss_jordan_inverse(a, n, tol); });
}
