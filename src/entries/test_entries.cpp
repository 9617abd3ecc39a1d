// Internal .Call entries that let R reach the routines taking values or
// row-pointer matrices, and time the main kernel (used by the tests and the
// benchmarks; not part of the R API).
// The row-pointer matrices live in R vectors, so an error raised inside a
// routine leaves nothing to free.
#include <cstddef>

#include "dravon.h"
#include "entries/test_entries.h"
#include "kernels/products.h"
#include "host/host.h"
#include "inversion/row_matrix.h"

namespace {

struct RowPtr {
  SEXP rows;  // list of the n row vectors
  double** a;
  int n;
};

// Copy the square column-major matrix A into n separate row vectors.
RowPtr row_pointers(SEXP A) {
  const int n = Rf_isMatrix(A) ? Rf_nrows(A) : 0;
  if (!Rf_isReal(A) || !Rf_isMatrix(A) || Rf_ncols(A) != n)
    Rf_error("A must be a square double matrix");
  SEXP rows = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP block = PROTECT(Rf_allocVector(RAWSXP, sizeof(double*) * (n > 0 ? n : 1)));
  Rf_setAttrib(rows, Rf_install("block"), block);
  UNPROTECT(1);
  double** a = reinterpret_cast<double**>(RAW(block));
  const double* M = REAL(A);
  for (int i = 0; i < n; ++i) {
    SEXP row = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(rows, i, row);
    a[i] = REAL(row);
    for (int j = 0; j < n; ++j) a[i][j] = M[i + std::ptrdiff_t{n} * j];
  }
  UNPROTECT(1);
  return RowPtr{rows, a, n};
}

// The routines read and write n rows of n, and n reciprocal pivots: n may
// not exceed the matrix (a dimension below 1 touches nothing), nor rp.
int dimension(SEXP A, SEXP n, SEXP rp) {
  const int d = Rf_asInteger(n);
  const int size = Rf_isMatrix(A) ? Rf_nrows(A) : 0;
  if (d == NA_INTEGER || d > size)
    Rf_error("n must be at most the dimension of A (%d)", size);
  if (rp != R_NilValue && (!Rf_isReal(rp) || (d > 0 && XLENGTH(rp) < d)))
    Rf_error("rp must be a double vector of at least n = %d elements", d);
  return d;
}

SEXP as_matrix(const RowPtr& m) {
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m.n, m.n));
  double* M = REAL(out);
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j) M[i + std::ptrdiff_t{m.n} * j] = m.a[i][j];
  UNPROTECT(1);
  return out;
}

SEXP result(const RowPtr& m, SEXP rp, double det) {
  const char* names[] = {"a", "rp", "det", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, as_matrix(m));
  SET_VECTOR_ELT(out, 1, rp);
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(det));
  UNPROTECT(1);
  return out;
}

// routine(a, n, rp, &det) on copies of A, rp and det: list(a, rp, det).
template <class Routine>
SEXP with_pivots(SEXP A, SEXP n, SEXP rp, SEXP det, Routine routine) {
  if (!Rf_isReal(rp)) Rf_error("rp must be a double vector");
  const int d_n = dimension(A, n, rp);
  RowPtr m = row_pointers(A);
  PROTECT(m.rows);
  SEXP rp2 = PROTECT(Rf_duplicate(rp));
  double d = Rf_asReal(det);
  routine(m.a, d_n, REAL(rp2), &d);
  SEXP out = result(m, rp2, d);
  UNPROTECT(2);
  return out;
}

// The arrays of the in-place call against its dimensions, in double so that
// no product overflows (P = nm^2 nt pairs; the spare argument is not read).
// Dimensions the routine rejects are left to it: it stops before reading.
void check_inplace_lengths(SEXP args) {
  double n[5];
  for (int k = 0; k < 5; ++k) n[k] = INTEGER(VECTOR_ELT(args, k))[0];
  const double nt = n[0], nm = n[1], ne = n[2], ny = n[3], nx = n[4];
  for (int k = 0; k < 5; ++k)
    if (n[k] < (k == 3 ? 1 : 0)) return;  // NA_INTEGER is negative too
  const double P = nm * nm * nt, T = nt + 1;
  const double lengths[30] = {
      1, 1, 1, 1, 1, ne * nm, ne * ne * nm, ny * nx * nm, ne * ne * nm,
      ne * ne * nm, ny * ny * nm, ny * ne * nm, ny * P, ny * ny * P, nm * T,
      P, P, P, -1, ne * nm * T, ne * P, ne * P, nm * nm, ne * ne * nm * T,
      ne * ne * P, ne * ne * P, ny * nt, nx * nt, 1, 1};
  for (int k = 5; k < 29; ++k)
    if (lengths[k] >= 0 &&
        static_cast<double>(XLENGTH(VECTOR_ELT(args, k))) != lengths[k])
      Rf_error("argument %d must have %.0f elements, got %lld", k + 1,
               lengths[k], static_cast<long long>(XLENGTH(VECTOR_ELT(args, k))));
}

}  // namespace

extern "C" {

// cholesk(n, a, n, rp, det) on copies of A, rp and det.
SEXP dravon_rp_cholesk(SEXP A, SEXP n, SEXP rp, SEXP det) {
  return with_pivots(A, n, rp, det, [](double** a, int d_n, double* r, double* d) {
    cholesk(d_n, a, d_n, r, d);
  });
}

// cholinv(a, n, n, det, 0, rp) on copies of A, rp and det.
SEXP dravon_rp_cholinv(SEXP A, SEXP n, SEXP rp, SEXP det) {
  return with_pivots(A, n, rp, det, [](double** a, int d_n, double* r, double* d) {
    cholinv(a, d_n, d_n, d, 0, r);
  });
}

// det = _inv(&n, a) on a copy of A.
SEXP dravon_rp_inv_chol(SEXP A, SEXP n) {
  int dim = dimension(A, n, R_NilValue);
  RowPtr m = row_pointers(A);
  PROTECT(m.rows);
  const double d = _inv(&dim, m.a);
  SEXP out = result(m, R_NilValue, d);
  UNPROTECT(1);
  return out;
}

// det = inv(a, n, tol) on a copy of A.
SEXP dravon_rp_inv(SEXP A, SEXP n, SEXP tol) {
  const int d_n = dimension(A, n, R_NilValue);
  RowPtr m = row_pointers(A);
  PROTECT(m.rows);
  const double d = inv(m.a, d_n, Rf_asReal(tol));
  SEXP out = result(m, R_NilValue, d);
  UNPROTECT(1);
  return out;
}

SEXP dravon_call_Err(SEXP name, SEXP number, SEXP value) {
  if (TYPEOF(name) != STRSXP || XLENGTH(name) != 1)
    Rf_error("name must be one string");
  Err(CHAR(STRING_ELT(name, 0)), Rf_asInteger(number), Rf_asInteger(value));
}

SEXP dravon_call_bla(void) { return Rf_ScalarInteger(bla()); }

// kfilter_timeloop on the thirty vectors of `args` in place (no copies), so
// that a test can see what a call that ends in an error left behind.
SEXP dravon_kfilter_inplace(SEXP args) {
  if (TYPEOF(args) != VECSXP || XLENGTH(args) != 30)
    Rf_error("args must be a list of the 30 arguments");
  void* p[30];
  for (int k = 0; k < 30; ++k) {
    SEXP a = VECTOR_ELT(args, k);
    const bool integer = k < 5 || k == 29;
    if (TYPEOF(a) != (integer ? INTSXP : REALSXP))
      Rf_error("argument %d must be %s", k + 1, integer ? "integer" : "double");
    if (integer && XLENGTH(a) != 1)
      Rf_error("argument %d must be one integer", k + 1);
    p[k] = integer ? static_cast<void*>(INTEGER(a)) : static_cast<void*>(REAL(a));
  }
  check_inplace_lengths(args);
  auto d = [&](int k) { return static_cast<double*>(p[k]); };
  auto i = [&](int k) { return static_cast<int*>(p[k]); };
  kfilter_timeloop(i(0), i(1), i(2), i(3), i(4), d(5), d(6), d(7), d(8), d(9),
                   d(10), d(11), d(12), d(13), d(14), d(15), d(16), d(17), p[18],
                   d(19), d(20), d(21), d(22), d(23), d(24), d(25), d(26), d(27),
                   d(28), i(29));
  return R_NilValue;
}

// Takes and releases a row-pointer matrix of n rows of n doubles, for the
// test of an allocation that fails part-way through.
SEXP dravon_row_matrix(SEXP n) {
  const int d = Rf_asInteger(n);
  if (d == NA_INTEGER || d < 0) Rf_error("n must be a count");
  dravon::host::guarded([&] { dravon::RowMatrix a(d); });
  return R_NilValue;
}

// Runs the filter's congruence kernel A S A' `reps` times on n x n
// matrices, for the benchmarks' flops-per-cycle figure.
SEXP dravon_bench_congruence(SEXP n_, SEXP reps_) {
  const int n = Rf_asInteger(n_), reps = Rf_asInteger(reps_);
  if (n < 1 || reps < 1 || n > 4096)
    Rf_error("n must be in 1 .. 4096 and reps positive");
  SEXP work = PROTECT(Rf_allocVector(REALSXP, 3 * std::ptrdiff_t{n} * n));
  double* A = REAL(work);
  double* S = A + std::ptrdiff_t{n} * n;
  double* out = S + std::ptrdiff_t{n} * n;
  for (std::ptrdiff_t k = 0; k < std::ptrdiff_t{n} * n; ++k) {
    A[k] = 1.0 / (1.0 + k);
    S[k] = 1.0 / (2.0 + k);
  }
  for (int r = 0; r < reps; ++r) dravon::congruence_rows(n, A, S, out);
  const double first = out[0];
  UNPROTECT(1);
  return Rf_ScalarReal(first);
}

}  // extern "C"
