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

// X of A X = B as R's solve(A, B) gives it, in place of B (A n x n, B
// n x nrhs, A overwritten): LAPACK's dgesv, then the reciprocal condition
// number of A in the 1-norm by dgecon, which must be at least the machine
// epsilon (solve()'s tol). False where solve() signals an error.
bool solve_as_r(double* A, int n, double* B, int nrhs) {
  const char one[] = "1";
  SEXP work = PROTECT(Rf_allocVector(REALSXP, 4 * static_cast<R_xlen_t>(n)));
  SEXP ints = PROTECT(Rf_allocVector(INTSXP, 2 * static_cast<R_xlen_t>(n)));
  int* ipiv = INTEGER(ints);
  int info = 0;
  const double anorm = F77_CALL(dlange)(one, &n, &n, A, &n, nullptr FCONE);
  F77_CALL(dgesv)(&n, &nrhs, A, &n, ipiv, B, &n, &info);
  double rcond = 0.0;
  if (info == 0)
    F77_CALL(dgecon)(one, &n, A, &n, &anorm, &rcond, REAL(work), ipiv + n, &info FCONE);
  UNPROTECT(2);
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
