// The filter's A S A' by its vector blocks (where the processor has them)
// and by its portable loops; G K G' by the identity shortcut and by the
// sum over (m, n); the Cholesky inverse by its vector lanes and by its
// portable loops; A S for a symmetric S by S's columns in the lanes, A S + P
// by A's rows in the lanes and A S by the plain loops. Each result as an R matrix with element [a, b].
#include "entries/engine_paths.h"

#include <cstddef>

#include "inversion/inversion.h"
#include "kernels/products.h"
#include "kernels/simd.h"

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

// list(name[0] = value[0], ...) of k elements
SEXP named_list(int k, const SEXP* value, const char* const* name) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, k));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, k));
  for (int i = 0; i < k; ++i) {
    SET_VECTOR_ELT(out, i, value[i]);
    SET_STRING_ELT(names, i, Rf_mkChar(name[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

SEXP named_pair(SEXP first, SEXP second, const char* name1, const char* name2) {
  const SEXP value[] = {first, second};
  const char* const name[] = {name1, name2};
  return named_list(2, value, name);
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

// list(a, det): the column-major A's inverse and determinant in the
// filter's vector lanes (Z and Z'Z in eight lanes with eight_lanes), or
// NULL where they decline or are not there.
SEXP inverse_in_lanes(index_t n, const double* A, bool eight_lanes) {
#if DRAVON_AVX2
  if (!dravon::has_avx2()) return R_NilValue;
  const int order = static_cast<int>(n);
  SEXP work = PROTECT(Rf_allocVector(REALSXP, static_cast<index_t>(dravon::spd_inverse_work(order))));
  SEXP inverse = PROTECT(Rf_allocMatrix(REALSXP, order, order));
  SEXP det = PROTECT(Rf_ScalarReal(-1.0));
  if (!dravon::spd_inverse_avx2(order, A, REAL(inverse), REAL(det), REAL(work), eight_lanes)) {
    UNPROTECT(3);
    return R_NilValue;
  }
  SEXP out = named_pair(inverse, det, "a", "det");
  UNPROTECT(3);
  return out;
#else
  (void)n;
  (void)A;
  (void)eight_lanes;
  return R_NilValue;
#endif
}

}  // namespace

extern "C" {

// list(vector, portable, lanes, lanes4): the Cholesky inverse of A in
// place with the pivots rp, through cholesky_inverse and through its
// portable loops; and of A in place in the filter's vector lanes (with zero
// pivots) as the filter takes them and with Z and Z'Z in four lanes, NULL
// where they decline.
SEXP dravon_inverse_paths(SEXP A, SEXP rp) {
  const index_t n = order_of(A, "A");
  if (!Rf_isReal(rp) || Rf_xlength(rp) != n)
    Rf_error("rp must be a double vector of length %d, not of length %lld",
             static_cast<int>(n), static_cast<long long>(Rf_xlength(rp)));
  SEXP vector = PROTECT(inverse_by(false, n, REAL(A), REAL(rp)));
  SEXP portable = PROTECT(inverse_by(true, n, REAL(A), REAL(rp)));
  SEXP lanes = PROTECT(inverse_in_lanes(n, REAL(A), dravon::has_avx512()));
  SEXP lanes4 = PROTECT(inverse_in_lanes(n, REAL(A), false));
  const SEXP value[] = {vector, portable, lanes, lanes4};
  const char* const name[] = {"vector", "portable", "lanes", "lanes4"};
  SEXP out = named_list(4, value, name);
  UNPROTECT(4);
  return out;
}

// list(vector, parts, portable): A S A' through congruence_rows, through
// congruence_rows_part four rows at a time (as the filter paces a large
// product) and through the portable loops.
SEXP dravon_congruence_paths(SEXP A, SEXP S) {
  const index_t n = order_of(A, "A");
  if (order_of(S, "S") != n) Rf_error("S must have the order of A");
  SEXP work = PROTECT(Rf_allocVector(REALSXP, n * n));
  double* rows = REAL(work);
  dravon::congruence_rows(n, REAL(A), REAL(S), rows);
  SEXP vector = PROTECT(as_matrix(n, rows));
  dravon::fill(n * n, NA_REAL, rows);  // a row that no part writes stays NA
  for (index_t a = 0; a < n; a += 4)
    dravon::congruence_rows_part(a, a + 4 < n ? a + 4 : n, n, REAL(A), REAL(S), rows);
  SEXP parts = PROTECT(as_matrix(n, rows));
  dravon::congruence_rows_portable(0, n, n, REAL(A), REAL(S), rows);
  SEXP portable = PROTECT(as_matrix(n, rows));
  const SEXP value[] = {vector, parts, portable};
  const char* const name[] = {"vector", "parts", "portable"};
  SEXP out = named_list(3, value, name);
  UNPROTECT(4);
  return out;
}

// list(lanes, plus, plus4, plain): A S for an exactly symmetric S through
// mul_symmetric_right (S's columns in the lanes where the processor has
// them), A S + P through mul_AB_plus (A's rows in the lanes, as the filter
// takes them and in four lanes) and A S through the plain loops of mul_AB.
SEXP dravon_product_paths(SEXP A, SEXP S, SEXP P) {
  const index_t k = order_of(S, "S");
  if (!Rf_isReal(A) || !Rf_isMatrix(A) || Rf_ncols(A) != k)
    Rf_error("A must be a double matrix of %d columns", static_cast<int>(k));
  const index_t n = Rf_nrows(A);
  if (!Rf_isReal(P) || Rf_xlength(P) != n * k)
    Rf_error("P must be a double vector of length %lld", static_cast<long long>(n * k));
  SEXP lanes = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(k)));
  SEXP plus = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(k)));
  SEXP plus4 = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(k)));
  SEXP plain = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(k)));
  dravon::mul_symmetric_right(n, k, REAL(A), REAL(S), REAL(lanes));
  dravon::mul_AB_plus(n, k, k, REAL(A), REAL(S), REAL(P), REAL(plus));
  dravon::mul_AB_plus(n, k, k, REAL(A), REAL(S), REAL(P), REAL(plus4), false);
  dravon::mul_strided_plain(n, k, k, REAL(A), REAL(S), 1, k, REAL(plain));
  const SEXP value[] = {lanes, plus, plus4, plain};
  const char* const name[] = {"lanes", "plus", "plus4", "plain"};
  SEXP out = named_list(4, value, name);
  UNPROTECT(4);
  return out;
}

// list(shortcut, sum): G K G' through the identity shortcut (NULL where it
// does not apply) and through the sum over (m, n).
SEXP dravon_noise_paths(SEXP G, SEXP K) {
  const index_t n = order_of(G, "G");
  if (order_of(K, "K") != n) Rf_error("K must have the order of G");
  SEXP work = PROTECT(Rf_allocVector(REALSXP, n * n));
  SEXP shortcut = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(n)));
  if (!dravon::identity_congruence(n, REAL(G), REAL(K), REAL(shortcut)))
    shortcut = R_NilValue;
  PROTECT(shortcut);
  double* rows = REAL(work);
  dravon::congruence_rows(n, REAL(G), REAL(K), rows);
  SEXP sum = PROTECT(as_matrix(n, rows));
  SEXP out = named_pair(shortcut, sum, "shortcut", "sum");
  UNPROTECT(4);
  return out;
}

}  // extern "C"
