// Solves and checks as R computes them (r_lapack.h).
#define USE_FC_LEN_T
#include "entries/r_lapack.h"

#include <cfloat>
#include <cmath>

#include <Rinternals.h>
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

namespace dravon {
namespace entries {

namespace {

// A lower bound on the reciprocal condition number of the n x n A in the
// 1-norm, 1 / (|A|_1 |A^-1|_1), where A = I - M with |M| < 1 in the 1- or
// the infinity-norm (|A^-1|_1 <= 1 / (1 - |M|_1), or n / (1 - |M|_inf));
// 0 where neither is below 1 or A holds a value that is not finite.
double rcond_bound(const double* A, int n) {
  double anorm = 0.0, col = 0.0, row = 0.0;
  for (int j = 0; j < n; ++j) {
    double a = 0.0, m = 0.0;
    for (int i = 0; i < n; ++i) {
      const double v = A[i + static_cast<R_xlen_t>(n) * j];
      a += std::fabs(v);
      m += std::fabs((i == j ? 1.0 : 0.0) - v);
    }
    if (!std::isfinite(a) || !std::isfinite(m)) return 0.0;
    anorm = a > anorm ? a : anorm;
    col = m > col ? m : col;
  }
  for (int i = 0; i < n; ++i) {
    double m = 0.0;
    for (int j = 0; j < n; ++j)
      m += std::fabs((i == j ? 1.0 : 0.0) - A[i + static_cast<R_xlen_t>(n) * j]);
    row = m > row ? m : row;
  }
  const double inverse = std::fmin(col < 1.0 ? 1.0 / (1.0 - col) : INFINITY,
                                   row < 1.0 ? n / (1.0 - row) : INFINITY);
  return std::isfinite(anorm * inverse) ? 1.0 / (anorm * inverse) : 0.0;
}

}  // namespace

// X of A X = B as R's solve(A, B) gives it, in place of B (A n x n, B
// n x nrhs, A overwritten): LAPACK's dgesv, then solve()'s check that the
// reciprocal condition number of A in the 1-norm, as dgecon estimates it,
// is at least the machine epsilon (its tol). Where a bound puts that
// number far above (1e-4: the estimate, a lower bound but for rounding
// within a few n eps of relative error, cannot fall to eps), dgecon is not
// asked. False where solve() signals an error.
bool solve_as_r(double* A, int n, double* B, int nrhs) {
  const char one[] = "1";
  const bool certain = rcond_bound(A, n) >= 1e-4;
  int stack[64];
  SEXP ints = PROTECT(n > 32 ? Rf_allocVector(INTSXP, 2 * static_cast<R_xlen_t>(n)) : R_NilValue);
  int* ipiv = n > 32 ? INTEGER(ints) : stack;
  int info = 0;
  const double anorm = certain ? 0.0 : F77_CALL(dlange)(one, &n, &n, A, &n, nullptr FCONE);
  F77_CALL(dgesv)(&n, &nrhs, A, &n, ipiv, B, &n, &info);
  double rcond = 1.0;
  if (info == 0 && !certain) {
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 4 * static_cast<R_xlen_t>(n)));
    F77_CALL(dgecon)(one, &n, A, &n, &anorm, &rcond, REAL(work), ipiv + n, &info FCONE);
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return info == 0 && !(rcond < DBL_EPSILON);
}

// Whether the symmetric m (n x n) passes check_covariance: m / max|m| is
// symmetric within 1e-10 and the smallest eigenvalue of its symmetric part,
// by LAPACK's dsyevr as eigen(symmetric = TRUE) calls it, is at least -1e-8.
bool covariance_ok(const double* m, int n) {
  const R_xlen_t nn = static_cast<R_xlen_t>(n) * n;
  double scale = 0.0;
  for (R_xlen_t i = 0; i < nn; ++i) scale = std::fabs(m[i]) > scale ? std::fabs(m[i]) : scale;
  if (scale == 0.0) return true;
  SEXP sym = PROTECT(Rf_allocVector(REALSXP, nn));
  double* x = REAL(sym);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double a = m[i + n * j] / scale, b = m[j + n * i] / scale;
      if (!(std::fabs(a - b) <= 1e-10) || !std::isfinite(a)) {
        UNPROTECT(1);
        return false;
      }
      x[i + n * j] = a / 2 + b / 2;
    }
  const char jobz[] = "N", range[] = "A", uplo[] = "L";
  double vl = 0.0, vu = 0.0, abstol = 0.0, size = 0.0;
  int il = 0, iu = 0, found = 0, lwork = -1, liwork = -1, isize = 0, info = 0;
  SEXP values = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP support = PROTECT(Rf_allocVector(INTSXP, 2 * static_cast<R_xlen_t>(n)));
  F77_CALL(dsyevr)(jobz, range, uplo, &n, x, &n, &vl, &vu, &il, &iu, &abstol, &found,
                   REAL(values), nullptr, &n, INTEGER(support), &size, &lwork, &isize,
                   &liwork, &info FCONE FCONE FCONE);
  bool ok = info == 0;
  if (ok) {
    lwork = static_cast<int>(size);
    liwork = isize;
    SEXP work = PROTECT(Rf_allocVector(REALSXP, lwork));
    SEXP iwork = PROTECT(Rf_allocVector(INTSXP, liwork));
    F77_CALL(dsyevr)(jobz, range, uplo, &n, x, &n, &vl, &vu, &il, &iu, &abstol, &found,
                     REAL(values), nullptr, &n, INTEGER(support), REAL(work), &lwork,
                     INTEGER(iwork), &liwork, &info FCONE FCONE FCONE);
    UNPROTECT(2);
    ok = info == 0;
    for (int i = 0; i < n && ok; ++i) ok = !(REAL(values)[i] < -1e-8);
  }
  UNPROTECT(3);
  return ok;
}

}  // namespace entries
}  // namespace dravon
