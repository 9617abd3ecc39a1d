// The starting values of ms_loglik's common call, read as R's resolve_init
// reads them, with the bits it gives: NULL, ms_init() or a plain list of
// prob, state and cov in each shape R takes (one value for every regime, a
// list or an array by regime), covariances checked as check_covariance
// checks them, and the stationary start computed as stationary_start
// computes it, through the same LAPACK and BLAS routines with the same
// arguments. Where R's decision rests on arithmetic that is not reproduced
// here (its eigenvalues near a bound), the start is left to R.
#define USE_FC_LEN_T
#include "entries/user_start.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include <R_ext/Applic.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

#include "entries/ergodic.h"
#include "entries/r_lapack.h"
#include "entries/r_sums.h"
#include "entries/stationary.h"
#include "kernels/dense.h"

namespace dravon {
namespace entries {
namespace {

using filter::index_t;

// The ergodic distribution of the nm x nm p (the first time point's) as
// ergodic_or_null finds it: closed form for two regimes, else R's
// least-squares QR of rbind(I - p, 1) pi = (0, ..., 0, 1) with its
// negative elements set to 0 and the sum scaled to 1. False when the chain
// has no unique one.
bool ergodic(const double* p, int nm, double* pi) {
  if (nm == 1) {
    pi[0] = 1.0;
    return true;
  }
  if (nm == 2) return ergodic2(p, pi);
  int n = nm + 1, k = nm, rank = 0, ny = 1, info = 0;
  double tol = 1e-07;
  // (nm + 1) x nm, then qraux (nm), the right side (nm + 1), dqrdc2's 2 nm
  SEXP work = PROTECT(Rf_allocVector(REALSXP, (nm + 1) * nm + 5 * nm + 1));
  double* a = REAL(work);
  double* qraux = a + n * nm;
  double* rhs = qraux + nm;
  double* dwork = rhs + n;
  SEXP pivots = PROTECT(Rf_allocVector(INTSXP, nm));
  int* pivot = INTEGER(pivots);
  for (int j = 0; j < nm; ++j) {
    for (int i = 0; i < nm; ++i) a[i + n * j] = (i == j ? 1.0 : 0.0) - p[i + nm * j];
    a[nm + n * j] = 1.0;
    pivot[j] = j + 1;
  }
  F77_CALL(dqrdc2)(a, &n, &n, &k, &tol, &rank, qraux, pivot, dwork);
  if (rank == nm) {
    for (int i = 0; i < n; ++i) rhs[i] = i == nm ? 1.0 : 0.0;
    F77_CALL(dqrcf)(a, &n, &rank, qraux, rhs, &ny, pi, &info);
  }
  UNPROTECT(2);
  if (rank < nm || info != 0) return false;
  for (int i = 0; i < nm; ++i)
    if (pi[i] < 0.0) pi[i] = 0.0;
  const double sum = r_sum(pi, nm);
  for (int i = 0; i < nm; ++i) pi[i] = pi[i] / sum;
  return true;
}

// n elements of the integer or double v from `from` as doubles into out;
// false for one that is NA or not finite.
bool finite_doubles(SEXP v, R_xlen_t from, R_xlen_t n, double* out) {
  if (TYPEOF(v) == INTSXP) {
    const int* a = INTEGER(v) + from;
    for (R_xlen_t k = 0; k < n; ++k) {
      if (a[k] == NA_INTEGER) return false;
      out[k] = a[k];
    }
    return true;
  }
  std::memcpy(out, REAL(v) + from, sizeof(double) * n);
  return all_finite(n, out);
}

bool plain_numeric(SEXP v) {
  return (TYPEOF(v) == REALSXP || TYPEOF(v) == INTSXP) && !Rf_isObject(v);
}

// One regime's r x c value as as_model_matrix reads it: a vector (a
// column, so one number for 1 x 1) or an r x c matrix.
bool one_slice(SEXP v, R_xlen_t r, R_xlen_t c, double* out) {
  if (!plain_numeric(v) || XLENGTH(v) != r * c) return false;
  SEXP dim = Rf_getAttrib(v, R_DimSymbol);
  if (dim == R_NilValue ? c != 1
                        : XLENGTH(dim) != 2 || INTEGER(dim)[0] != r || INTEGER(dim)[1] != c)
    return false;
  return finite_doubles(v, 0, r * c, out);
}

// The nm regimes' r x c values of x as regime_slices splits them, into
// out (r x c x nm): one value for every regime, a list of one or nm, or an
// array whose last dimension (the columns, for a vector: c = 1) is 1 or
// nm.
bool regime_values(SEXP x, int nm, R_xlen_t r, R_xlen_t c, bool vector, double* out) {
  const R_xlen_t n = r * c;
  if (TYPEOF(x) == VECSXP) {
    const R_xlen_t k = XLENGTH(x);
    if (Rf_isObject(x) || (k != 1 && k != nm)) return false;
    for (int m = 0; m < nm; ++m)
      if (!one_slice(VECTOR_ELT(x, k == 1 ? 0 : m), r, c, out + n * m)) return false;
    return true;
  }
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  const R_xlen_t nd = dim == R_NilValue ? 0 : XLENGTH(dim);
  if (nd == 3 || (vector && nd == 2)) {
    const int* dm = INTEGER(dim);
    const int k = dm[nd - 1];
    if (!plain_numeric(x) || (k != 1 && k != nm) || dm[0] != r ||
        (nd == 3 ? dm[1] != c : c != 1))
      return false;
    for (int m = 0; m < nm; ++m)
      if (!finite_doubles(x, k == 1 ? 0 : n * m, n, out + n * m)) return false;
    return true;
  }
  if (!one_slice(x, r, c, out)) return false;
  for (int m = 1; m < nm; ++m) std::memcpy(out + n * m, out, sizeof(double) * n);
  return true;
}

// check_covariance accepts the n x n v (covariance_ok), taken first from
// a diagonal that is not negative or from the Cholesky factor of s/2 +
// s'/2, s = v / max|v| (symmetric within 1e-10), where it exists: that
// matrix is then within n(n+1) eps of a positive definite one, and R's
// computed eigenvalues within a few n eps of its own, far inside R's -1e-8.
// w: n x n scratch.
bool start_covariance_ok(const double* v, index_t n, double* w) {
  if (n > 1000) return covariance_ok(v, static_cast<int>(n));
  double scale = 0.0;
  for (index_t k = 0; k < n * n; ++k) scale = std::fmax(scale, std::fabs(v[k]));
  if (scale == 0.0) return true;
  bool diagonal = true, nonnegative = true;
  for (index_t b = 0; b < n; ++b)
    for (index_t a = 0; a < n; ++a) {
      const double sab = v[a + n * b] / scale, sba = v[b + n * a] / scale;
      if (std::fabs(sab - sba) > 1e-10) return false;
      if (a != b && v[a + n * b] != 0.0) diagonal = false;
      if (a == b && v[a + n * b] < 0.0) nonnegative = false;
      w[a + n * b] = sab / 2 + sba / 2;
    }
  if (diagonal && nonnegative) return true;
  // w = L L', L in w's lower triangle
  for (index_t j = 0; j < n; ++j) {
    double djj = w[j + n * j];
    for (index_t k = 0; k < j; ++k) djj = djj - w[j + n * k] * w[j + n * k];
    if (!(djj > 0.0)) return covariance_ok(v, static_cast<int>(n));
    w[j + n * j] = std::sqrt(djj);
    for (index_t i = j + 1; i < n; ++i) {
      double lij = w[i + n * j];
      for (index_t k = 0; k < j; ++k) lij = lij - w[i + n * k] * w[j + n * k];
      w[i + n * j] = lij / w[j + n * j];
    }
  }
  return true;
}

// ---- the stationary start, as stationary_start() computes it ------------

// R's %*% takes its plain loop instead of BLAS where this says the values
// may hold a NaN or an infinity (a pair's sum that overflows included).
bool may_have_nan_or_inf(const double* x, R_xlen_t n) {
  if ((n & 1) != 0 && !std::isfinite(x[0])) return true;
  for (R_xlen_t i = n & 1; i < n; i += 2)
    if (!std::isfinite(x[i] + x[i + 1])) return true;
  return false;
}

// Whether options("matprod") is R's default.
bool default_matprod() {
  static SEXP symbol = Rf_install("matprod");
  SEXP opt = Rf_GetOption1(symbol);
  return opt == R_NilValue || (TYPEOF(opt) == STRSXP && XLENGTH(opt) == 1 &&
                               std::strcmp(CHAR(STRING_ELT(opt, 0)), "default") == 0);
}

// out = a b of n x n matrices, as R's %*% computes it with its default
// options("matprod") (default_matprod()): BLAS dgemm (dgemv for n = 1);
// false where R would not take that path.
bool r_matprod(const double* a, const double* b, int n, double* out) {
  if (may_have_nan_or_inf(a, static_cast<R_xlen_t>(n) * n) ||
      may_have_nan_or_inf(b, static_cast<R_xlen_t>(n) * n))
    return false;
  const double one = 1.0, zero = 0.0;
  const int ione = 1;
  // R takes dgemv where the right side has one column
  if (n == 1)
    F77_CALL(dgemv)("N", &n, &n, &one, a, &n, b, &ione, &zero, out, &ione FCONE);
  else
    F77_CALL(dgemm)("N", "N", &n, &n, &n, &one, a, &n, b, &n, &zero, out, &n FCONE FCONE);
  return true;
}

// The eigenvalues' largest modulus of the n x n h (overwritten) is below
// 1, as R's max(Mod(eigen(h, only.values = TRUE)$values)) finds it: an h
// that isSymmetric() takes as symmetric by dsyevr, any other by dgeev, each
// with its optimal workspace as R asks for it. False otherwise, and where
// R's choice of routine or its modulus (cabs) is not certain here.
bool stable(double* h, int n) {
  if (n == 1) return std::fabs(h[0]) < 1.0;
  // a column or row norm of h below 1 - 1e-8 bounds every eigenvalue of h
  // and of the nearby matrix (within n^2 eps |h|) whose eigenvalues
  // LAPACK's are exactly, so R's are below 1 too
  double col = 0.0, row = 0.0;
  for (int a = 0; a < n; ++a) {
    double sc = 0.0, sr = 0.0;
    for (int b = 0; b < n; ++b) {
      sc += std::fabs(h[b + n * a]);
      sr += std::fabs(h[a + n * b]);
    }
    col = std::fmax(col, sc);
    row = std::fmax(row, sr);
  }
  if (std::fmin(col, row) <= 1.0 - 1e-8) return true;
  // isSymmetric(): all.equal(h, t(h)), the mean relative difference of the
  // elements that differ within 100 eps
  long double diff = 0.0, size = 0.0;
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a)
      if (h[a + n * b] != h[b + n * a]) {
        diff += std::fabs(h[a + n * b] - h[b + n * a]);
        size += std::fabs(h[a + n * b]);
      }
  const bool symmetric = diff == 0.0;
  if (!symmetric && !(size > 1e-12 * n * n && diff > 1e-12 * size)) return false;
  int info = 0, lwork = -1, liwork = -1, itmp = 0, found = 0, il = 0, iu = 0;
  double tmp = 0.0, vl = 0.0, vu = 0.0, abstol = 0.0;
  SEXP values = PROTECT(Rf_allocVector(REALSXP, 2 * static_cast<R_xlen_t>(n)));
  double* wr = REAL(values);
  double* wi = wr + n;
  if (symmetric) {
    SEXP isuppz = PROTECT(Rf_allocVector(INTSXP, 2 * static_cast<R_xlen_t>(n)));
    F77_CALL(dsyevr)("N", "A", "L", &n, h, &n, &vl, &vu, &il, &iu, &abstol, &found, wr,
                     nullptr, &n, INTEGER(isuppz), &tmp, &lwork, &itmp, &liwork,
                     &info FCONE FCONE FCONE);
    lwork = static_cast<int>(tmp);
    liwork = itmp;
    SEXP work = PROTECT(Rf_allocVector(REALSXP, lwork));
    SEXP iwork = PROTECT(Rf_allocVector(INTSXP, liwork));
    if (info == 0)
      F77_CALL(dsyevr)("N", "A", "L", &n, h, &n, &vl, &vu, &il, &iu, &abstol, &found, wr,
                       nullptr, &n, INTEGER(isuppz), REAL(work), &lwork, INTEGER(iwork),
                       &liwork, &info FCONE FCONE FCONE);
    UNPROTECT(3);
    for (int k = 0; k < n; ++k) wi[k] = 0.0;
  } else {
    F77_CALL(dgeev)("N", "N", &n, h, &n, wr, wi, nullptr, &n, nullptr, &n, &tmp, &lwork,
                    &info FCONE FCONE);
    lwork = static_cast<int>(tmp);
    SEXP work = PROTECT(Rf_allocVector(REALSXP, lwork));
    if (info == 0)
      F77_CALL(dgeev)("N", "N", &n, h, &n, wr, wi, nullptr, &n, nullptr, &n, REAL(work),
                      &lwork, &info FCONE FCONE);
    UNPROTECT(1);
  }
  // R keeps the imaginary parts when one is above 10 eps of its real part,
  // and then takes moduli by cabs, within an ulp of hypot
  bool complex = false;
  for (int k = 0; k < n; ++k)
    if (std::fabs(wi[k]) > 10 * DBL_EPSILON * std::fabs(wr[k])) complex = true;
  double root = 0.0;
  for (int k = 0; k < n; ++k)
    root = std::fmax(root, complex ? std::hypot(wr[k], wi[k]) : std::fabs(wr[k]));
  UNPROTECT(1);
  return info == 0 && root < (complex ? 1.0 - 1e-14 : 1.0);
}

// The elements that start diffuse: `given` (whole numbers in 1..ne), or
// for NULL those with H[k, k] = 1 in some regime and every element they
// feed (H[a, k] != 0 in some regime), in turn. false for a `given` that R
// refuses.
bool diffuse_elements(SEXP given, const filter::Dims& d, const double* H, bool* diffuse) {
  const index_t ne = d.ne, nm = d.nm;
  for (index_t k = 0; k < ne; ++k) diffuse[k] = false;
  if (given != R_NilValue) {
    if (!plain_numeric(given)) return false;
    for (R_xlen_t k = 0; k < XLENGTH(given); ++k) {
      const double v = TYPEOF(given) == INTSXP
                           ? (INTEGER(given)[k] == NA_INTEGER ? NAN : INTEGER(given)[k])
                           : REAL(given)[k];
      if (!(v == std::round(v) && v >= 1 && v <= ne)) return false;
      diffuse[static_cast<index_t>(v) - 1] = true;
    }
    return true;
  }
  for (index_t m = 0; m < nm; ++m)
    for (index_t k = 0; k < ne; ++k)
      if (H[k * (ne + 1) + ne * ne * m] == 1.0) diffuse[k] = true;
  for (bool more = true; more;) {
    more = false;
    for (index_t a = 0; a < ne; ++a)
      for (index_t k = 0; k < ne && !diffuse[a]; ++k)
        for (index_t m = 0; m < nm; ++m)
          if (diffuse[k] && H[a + ne * k + ne * ne * m] != 0.0) {
            diffuse[a] = more = true;
            break;
          }
  }
  return true;
}

// Regime j's stationary start on the n elements S, the others' rows and
// columns left as they are: state[S] = (I - H)^-1 c, and cov[S, S] the
// symmetrised solution of vec(P) = (I - H (x) H)^-1 vec(Q), H = H_j[S, S],
// Q = (G K G')[S, S]. w: scratch of n^4 + 2 n^2 + 3 ne^2.
bool stationary_regime(const filter::Model& m, index_t j, index_t ne, const index_t* S,
                       index_t n, double* state, double* cov, double* w) {
  const index_t n2 = n * n, sq = ne * ne;
  const double* H = m.H + sq * j;
  const double* G = m.G + sq * j;
  double* A = w;           // n^2 x n^2
  double* Hs = A + n2 * n2;  // n x n
  double* P = Hs + n2;      // n x n
  double* GK = P + n2;      // ne x ne
  double* Gt = GK + sq;     // ne x ne
  double* Q = Gt + sq;      // ne x ne
  for (index_t b = 0; b < n; ++b)
    for (index_t a = 0; a < n; ++a) Hs[a + n * b] = H[S[a] + ne * S[b]];
  if (!stable(Hs, static_cast<int>(n))) return false;
  for (index_t b = 0; b < ne; ++b)
    for (index_t a = 0; a < ne; ++a) Gt[a + ne * b] = G[b + ne * a];
  if (!r_matprod(G, m.K + sq * j, static_cast<int>(ne), GK) ||
      !r_matprod(GK, Gt, static_cast<int>(ne), Q))
    return false;
  if (!stationary_mean(H, ne, S, n, m.c + ne * j, 1, A, P)) return false;
  for (index_t b = 0; b < n; ++b) state[S[b]] = P[b];
  return stationary_cov(H, ne, S, n, Q, A, P, cov);
}

// Whether regime j's H, G, K and c (at the first time point) are, bit for
// bit, regime i's: then so is its stationary start.
bool same_system(const filter::Model& m, index_t i, index_t j, index_t ne) {
  const std::size_t sq = sizeof(double) * ne * ne;
  return std::memcmp(m.H + ne * ne * i, m.H + ne * ne * j, sq) == 0 &&
         std::memcmp(m.G + ne * ne * i, m.G + ne * ne * j, sq) == 0 &&
         std::memcmp(m.K + ne * ne * i, m.K + ne * ne * j, sq) == 0 &&
         std::memcmp(m.c + ne * i, m.c + ne * j, sizeof(double) * ne) == 0;
}

// The stationary start of the model's first time point into auc and Puc,
// as stationary_start() gives it: the diffuse elements at 0 with variance
// kappa, the others at their stationary mean and covariance in every
// regime. False where R refuses the model or its diffuse elements.
bool stationary_start(const filter::Dims& d, const filter::Model& m, SEXP given,
                      double kappa, double* auc, double* Puc) {
  const index_t ne = d.ne, nm = d.nm, sq = ne * ne;
  if (ne > 32 || !default_matprod() || !all_finite(sq * nm, m.H) || !all_finite(sq * nm, m.G) ||
      !all_finite(sq * nm, m.K) || !all_finite(ne * nm, m.c))
    return false;
  bool diffuse[32];
  index_t S[32], n = 0;
  if (!diffuse_elements(given, d, m.H, diffuse)) return false;
  for (index_t k = 0; k < ne; ++k)
    if (!diffuse[k]) S[n++] = k;
  // R refuses stationary elements that diffuse ones drive
  for (index_t j = 0; j < nm; ++j)
    for (index_t a = 0; a < n; ++a)
      for (index_t k = 0; k < ne; ++k)
        if (diffuse[k] && m.H[S[a] + ne * k + sq * j] != 0.0) return false;
  SEXP work = PROTECT(Rf_allocVector(REALSXP, n * n * n * n + 2 * n * n + 3 * sq));
  bool ok = true;
  for (index_t j = 0; j < nm && ok; ++j) {
    index_t i = 0;
    while (i < j && !same_system(m, i, j, ne)) ++i;
    if (i < j) {
      std::memcpy(auc + ne * j, auc + ne * i, sizeof(double) * ne);
      std::memcpy(Puc + sq * j, Puc + sq * i, sizeof(double) * sq);
      continue;
    }
    if (n > 0) ok = stationary_regime(m, j, ne, S, n, auc + ne * j, Puc + sq * j, REAL(work));
    for (index_t k = 0; k < ne; ++k)
      if (diffuse[k]) Puc[k * (ne + 1) + sq * j] = kappa;
  }
  UNPROTECT(1);
  // ms_init() refuses values that are not finite
  return ok && all_finite(ne * nm, auc) && all_finite(sq * nm, Puc);
}

// ---- the parts of init ----------------------------------------------------

struct Parts {
  SEXP prob = R_NilValue, state = R_NilValue, cov = R_NilValue;
  bool stationary = false;
  SEXP diffuse = R_NilValue, kappa = R_NilValue;
};

// The elements of ms_init() (or of a plain list of prob, state and cov) by
// exact name; false for a name that is not one of them or twice the same.
bool init_parts(SEXP init, Parts& p) {
  if (init == R_NilValue) return true;
  if (TYPEOF(init) != VECSXP) return false;
  const bool classed = Rf_inherits(init, "ms_init");
  if (!classed && (Rf_isObject(init) || XLENGTH(init) == 0)) return false;
  SEXP nms = Rf_getAttrib(init, R_NamesSymbol);
  if (TYPEOF(nms) != STRSXP) return false;
  const char* names[] = {"prob", "state", "cov", "stationary", "diffuse", "kappa"};
  SEXP* field[] = {&p.prob, &p.state, &p.cov, nullptr, &p.diffuse, &p.kappa};
  bool seen[6] = {false, false, false, false, false, false};
  for (R_xlen_t e = 0; e < XLENGTH(init); ++e) {
    const char* nm = CHAR(STRING_ELT(nms, e));
    int k = 0;
    while (k < (classed ? 6 : 3) && std::strcmp(nm, names[k]) != 0) ++k;
    if (k == (classed ? 6 : 3) || seen[k]) return false;
    seen[k] = true;
    SEXP v = VECTOR_ELT(init, e);
    if (field[k] != nullptr) {
      *field[k] = v;
    } else {
      if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL) return false;
      p.stationary = LOGICAL(v)[0] != 0;
    }
  }
  return true;
}

// prob as ms_init() and check_probabilities() take it: nm finite numbers
// (a vector or a 1 x nm or nm x 1 matrix) in [0, 1] summing to 1 within
// 1e-8.
bool given_prob(SEXP prob, int nm, double* pr) {
  SEXP dim = Rf_getAttrib(prob, R_DimSymbol);
  if (!plain_numeric(prob) || XLENGTH(prob) != nm ||
      (dim != R_NilValue && XLENGTH(dim) > 1 &&
       (XLENGTH(dim) != 2 || (INTEGER(dim)[0] != 1 && INTEGER(dim)[1] != 1))) ||
      !finite_doubles(prob, 0, nm, pr))
    return false;
  for (int k = 0; k < nm; ++k)
    if (pr[k] < 0.0 || pr[k] > 1.0) return false;
  return std::fabs(r_sum(pr, nm) - 1.0) <= 1e-8;
}

// kappa as check_kappa() takes it: one finite positive number.
bool given_kappa(SEXP kappa, double& out) {
  return plain_numeric(kappa) && XLENGTH(kappa) == 1 && finite_doubles(kappa, 0, 1, &out) &&
         out > 0.0;
}

}  // namespace

bool user_start(SEXP init, const filter::Dims& d, const filter::Model& m,
                double* pr, double* auc, double* Puc) {
  Parts p;
  if (!init_parts(init, p)) return false;
  const index_t nm = d.nm, ne = d.ne, sq = ne * ne;
  if (p.prob == R_NilValue ? !ergodic(m.p, d.nm, pr) : !given_prob(p.prob, d.nm, pr))
    return false;
  if (p.stationary) {
    double kappa = 0.0;
    if (!given_kappa(p.kappa, kappa) || !stationary_start(d, m, p.diffuse, kappa, auc, Puc))
      return false;
  } else {
    if (p.state != R_NilValue && !regime_values(p.state, d.nm, ne, 1, true, auc)) return false;
    if (p.cov == R_NilValue) {
      for (index_t j = 0; j < nm; ++j)
        for (index_t k = 0; k < ne; ++k) Puc[k * (ne + 1) + sq * j] = 1e6;
      return true;
    }
    if (!regime_values(p.cov, d.nm, ne, ne, false, Puc)) return false;
  }
  SEXP work = PROTECT(Rf_allocVector(REALSXP, sq));
  bool ok = true;
  for (index_t j = 0; j < nm && ok; ++j) ok = start_covariance_ok(Puc + sq * j, ne, REAL(work));
  UNPROTECT(1);
  return ok;
}

}  // namespace entries
}  // namespace dravon
