// The filter's A S A' by its vector blocks (where the processor has them)
// and by its portable loops; G K G' by the identity shortcut and by the
// sum over (m, n); the Cholesky inverse by its vector lanes and by its
// portable loops. Each result as an R matrix with element [a, b].
#include "entries/engine_paths.h"

#include <cstddef>

#include "inversion/inversion.h"
#include "kernels/products.h"

namespace {

using dravon::index_t;

// The order n of the square double matrix `x`, named `name`.
index_t order_of(SEXP x, const char* name) {
  if (!Rf_isReal(x) || !Rf_isMatrix(x) || Rf_nrows(x) != Rf_ncols(x) ||
      Rf_nrows(x) < 1 || Rf_nrows(x) > 4096)
    Rf_error("%s must be a square double matrix of order 1 .. 4096", name);
  return Rf_nrows(x);
}

// rows[b + n*a] as the matrix with element [a, b].
SEXP as_matrix(index_t n, const double* rows) {
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(n)));
  double* z = REAL(out);
  for (index_t a = 0; a < n; ++a)
    for (index_t b = 0; b < n; ++b) z[a + n * b] = rows[b + n * a];
  UNPROTECT(1);
  return out;
}

SEXP named_pair(SEXP first, SEXP second, const char* name1, const char* name2) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, first);
  SET_VECTOR_ELT(out, 1, second);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar(name1));
  SET_STRING_ELT(names, 1, Rf_mkChar(name2));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

// list(a, det, rp): the row-pointer matrix a[i][j] = A[i + n j] after
// cholesky_inverse (or its portable loops) with the caller's pivots rp0.
SEXP inverse_by(bool portable, index_t n, const double* A, const double* rp0) {
  // rows from R's heap, so that an R error leaves nothing behind
  SEXP store = PROTECT(Rf_allocVector(REALSXP, n * n));
  SEXP pointers = PROTECT(Rf_allocVector(RAWSXP, n * static_cast<index_t>(sizeof(double*))));
  double** a = reinterpret_cast<double**>(RAW(pointers));
  for (index_t i = 0; i < n; ++i) a[i] = REAL(store) + n * i;
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < n; ++j) a[i][j] = A[i + n * j];
  SEXP rp = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP det = PROTECT(Rf_ScalarReal(-1.0));
  for (index_t i = 0; i < n; ++i) REAL(rp)[i] = rp0[i];
  if (portable)
    dravon::cholesky_inverse_portable(a, static_cast<int>(n), REAL(det), REAL(rp));
  else
    dravon::cholesky_inverse(a, static_cast<int>(n), REAL(det), REAL(rp));
  SEXP inverse = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(n)));
  for (index_t i = 0; i < n; ++i)
    for (index_t j = 0; j < n; ++j) REAL(inverse)[i + n * j] = a[i][j];
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, inverse);
  SET_VECTOR_ELT(out, 1, det);
  SET_VECTOR_ELT(out, 2, rp);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("a"));
  SET_STRING_ELT(names, 1, Rf_mkChar("det"));
  SET_STRING_ELT(names, 2, Rf_mkChar("rp"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(7);
  return out;
}

}  // namespace

extern "C" {

// list(vector, portable): the Cholesky inverse of A in place with the
// pivots rp, through cholesky_inverse and through its portable loops.
SEXP dravon_inverse_paths(SEXP A, SEXP rp) {
  const index_t n = order_of(A, "A");
  if (!Rf_isReal(rp) || Rf_xlength(rp) != n)
    Rf_error("rp must be a double vector of length %d, not of length %lld",
             static_cast<int>(n), static_cast<long long>(Rf_xlength(rp)));
  SEXP vector = PROTECT(inverse_by(false, n, REAL(A), REAL(rp)));
  SEXP portable = PROTECT(inverse_by(true, n, REAL(A), REAL(rp)));
  SEXP out = named_pair(vector, portable, "vector", "portable");
  UNPROTECT(2);
  return out;
}

// list(vector, portable): A S A' through congruence_rows and through the
// portable loops.
SEXP dravon_congruence_paths(SEXP A, SEXP S) {
  const index_t n = order_of(A, "A");
  if (order_of(S, "S") != n) Rf_error("S must have the order of A");
  SEXP work = PROTECT(Rf_allocVector(REALSXP, 6 * n * n));
  double* rows = REAL(work);
  double* scratch = rows + n * n;
  dravon::congruence_rows(n, REAL(A), REAL(S), rows, scratch);
  SEXP vector = PROTECT(as_matrix(n, rows));
  dravon::congruence_rows_portable(0, n, n, REAL(A), REAL(S), rows);
  SEXP portable = PROTECT(as_matrix(n, rows));
  SEXP out = named_pair(vector, portable, "vector", "portable");
  UNPROTECT(3);
  return out;
}

// list(shortcut, sum): G K G' through the identity shortcut (NULL where it
// does not apply) and through the sum over (m, n).
SEXP dravon_noise_paths(SEXP G, SEXP K) {
  const index_t n = order_of(G, "G");
  if (order_of(K, "K") != n) Rf_error("K must have the order of G");
  SEXP work = PROTECT(Rf_allocVector(REALSXP, 5 * n * n));
  SEXP shortcut = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(n)));
  if (!dravon::identity_congruence(n, REAL(G), REAL(K), REAL(shortcut)))
    shortcut = R_NilValue;
  PROTECT(shortcut);
  double* rows = REAL(work);
  dravon::congruence_rows(n, REAL(G), REAL(K), rows, rows + n * n);
  SEXP sum = PROTECT(as_matrix(n, rows));
  SEXP out = named_pair(shortcut, sum, "shortcut", "sum");
  UNPROTECT(4);
  return out;
}

}  // extern "C"
