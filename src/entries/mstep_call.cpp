// .Call entry of the regression EM's M-step, the arithmetic of
// regression_mstep() in R operation by operation: the weighted least squares
// through LINPACK's dqrls as .lm.fit calls it, the fitted values through
// BLAS dgemm as R's %*% calls it, the sums in long double as colSums,
// rowSums and sum take them. Anything the R code would treat otherwise
// (a weight not > 0, a value not finite where .lm.fit or %*% look) gives
// NULL, and the caller runs the R code.
#define USE_FC_LEN_T
#include "entries/mstep_call.h"

#include <R_ext/Applic.h>
#include <R_ext/BLAS.h>

#include <cmath>

#include "entries/call_args.h"
#include "entries/r_sums.h"
#include "kernels/dense.h"

#ifndef FCONE
#define FCONE
#endif

namespace {

using dravon::all_finite;
using dravon::entries::CallArgs;
using dravon::entries::r_rounded;

// The column count of the double matrix x with n rows, checked.
int columns(const CallArgs& args, SEXP x, R_xlen_t n, const char* name) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      INTEGER(dim)[0] != n)
    Rf_error("%s: %s must be a double matrix of %lld rows", args.entry(), name,
             static_cast<long long>(n));
  return INTEGER(dim)[1];
}

// The dimensions and fixed inputs of one M-step.
struct Mstep {
  R_xlen_t n, k, nx, np;
  const double *Z, *ys, *X, *y, *w, *N, *B, *s2;
  const int* coef_at;
  bool sw_var;
  double floor;
};

// b = lm.wfit(Z, ys, wt)$coefficients: the rows scaled by sqrt(wt),
// .lm.fit's dqrls (tolerance 1e-7), NA beyond the rank, in Z's column
// order; false where .lm.fit would stop (a value not finite).
bool wls(const Mstep& m, const double* wt, double* scratch, double* b) {
  const R_xlen_t rows = m.n * m.k;
  double* xs = scratch;
  double* yw = xs + rows * m.np;
  double* rsd = yw + rows;
  double* qty = rsd + rows;
  double* coef = qty + rows;
  double* qraux = coef + m.np;
  double* work = qraux + m.np;
  for (R_xlen_t i = 0; i < rows; ++i) {
    const double s = std::sqrt(wt[i]);
    yw[i] = m.ys[i] * s;
    for (R_xlen_t c = 0; c < m.np; ++c) xs[i + rows * c] = m.Z[i + rows * c] * s;
  }
  if (!all_finite(rows * m.np, xs) || !all_finite(rows, yw)) return false;
  int nr = static_cast<int>(rows), p = static_cast<int>(m.np), ny = 1, rank = 0;
  double tol = 1e-7;
  int* pivot = reinterpret_cast<int*>(R_alloc(m.np, sizeof(int)));
  for (int c = 0; c < p; ++c) pivot[c] = c + 1;
  F77_CALL(dqrls)(xs, &nr, &p, yw, &ny, &tol, coef, rsd, qty, &rank, pivot,
                  qraux, work);
  for (int c = rank; c < p; ++c) coef[c] = NA_REAL;
  for (int c = 0; c < p; ++c) b[pivot[c] - 1] = coef[c];
  return true;
}

// R2 = (y - X %*% t(B))^2 with X %*% t(B) as R's matprod takes it (dgemm,
// its inputs finite); false where it would not call dgemm.
bool squared_residuals(const Mstep& m, const double* B, double* Bt, double* R2) {
  for (R_xlen_t j = 0; j < m.k; ++j)
    for (R_xlen_t c = 0; c < m.nx; ++c) Bt[c + m.nx * j] = B[j + m.k * c];
  if (m.n < 2 || !all_finite(m.n * m.nx, m.X) || !all_finite(m.nx * m.k, Bt))
    return false;
  int nr = static_cast<int>(m.n), nc = static_cast<int>(m.k),
      inner = static_cast<int>(m.nx);
  const double one = 1.0, zero = 0.0;
  F77_CALL(dgemm)("N", "N", &nr, &nc, &inner, &one, m.X, &nr, Bt, &inner,
                  &zero, R2, &nr FCONE FCONE);
  for (R_xlen_t j = 0; j < m.k; ++j)
    for (R_xlen_t i = 0; i < m.n; ++i) {
      const double e = m.y[i] - R2[i + m.n * j];
      R2[i + m.n * j] = e * e;
    }
  return true;
}

// s2[j] = colSums(w * R2)[j] / colSums(w)[j] (switching variance), else
// sum(w * R2) / n in every regime; not finite: the current one; then at
// least the floor.
void variances(const Mstep& m, const double* R2, double* s2) {
  const R_xlen_t n = m.n;
  if (m.sw_var) {
    for (R_xlen_t j = 0; j < m.k; ++j) {
      long double num = 0.0, den = 0.0;
      for (R_xlen_t i = 0; i < n; ++i) {
        const double wr = m.w[i + n * j] * R2[i + n * j];
        num += wr;
        den += m.w[i + n * j];
      }
      s2[j] = static_cast<double>(num) / static_cast<double>(den);
    }
  } else {
    long double num = 0.0;
    for (R_xlen_t i = 0; i < n * m.k; ++i) {
      const double wr = m.w[i] * R2[i];
      num += wr;
    }
    const double v = r_rounded(num) / static_cast<double>(n);
    for (R_xlen_t j = 0; j < m.k; ++j) s2[j] = v;
  }
  for (R_xlen_t j = 0; j < m.k; ++j) {
    if (!std::isfinite(s2[j])) s2[j] = m.s2[j];
    if (s2[j] < m.floor) s2[j] = m.floor;
  }
}

// p = t(N / rowSums(N)).
void transitions(const Mstep& m, double* p) {
  for (R_xlen_t i = 0; i < m.k; ++i) {
    long double s = 0.0;
    for (R_xlen_t j = 0; j < m.k; ++j) s += m.N[i + m.k * j];
    const double rs = static_cast<double>(s);
    for (R_xlen_t j = 0; j < m.k; ++j) p[j + m.k * i] = m.N[i + m.k * j] / rs;
  }
}

// Positions (1-based) of `name` in `fixed`: an integer vector of n, each
// within 1 .. hi.
const int* positions(const CallArgs& args, SEXP fixed, const char* name,
                     R_xlen_t n, R_xlen_t hi) {
  SEXP at = args.element(fixed, name);
  if (TYPEOF(at) != INTSXP || XLENGTH(at) != n)
    Rf_error("%s: %s must be an integer vector of %lld elements", args.entry(),
             name, static_cast<long long>(n));
  const int* v = INTEGER(at);
  for (R_xlen_t i = 0; i < n; ++i)
    if (v[i] < 1 || v[i] > hi)
      Rf_error("%s: %s must be within 1 .. %lld", args.entry(), name,
               static_cast<long long>(hi));
  return v;
}

// The fixed inputs, checked against the dimensions of w (n x k); N, B and
// s2 are set by the caller.
Mstep fixed_inputs(const CallArgs& args, SEXP fixed, SEXP w) {
  Mstep m;
  SEXP y = args.element(fixed, "y");
  m.n = XLENGTH(y);
  m.y = args.doubles(y, m.n, "y");
  m.k = columns(args, w, m.n, "w");
  m.w = REAL(w);
  SEXP X = args.element(fixed, "X");
  m.nx = columns(args, X, m.n, "X");
  m.X = REAL(X);
  SEXP Z = args.element(fixed, "Z");
  args.within_limit(static_cast<double>(m.n) * m.k);
  m.np = columns(args, Z, m.n * m.k, "Z");
  m.Z = REAL(Z);
  m.ys = args.doubles(args.element(fixed, "ys"), m.n * m.k, "ys");
  m.coef_at = positions(args, fixed, "coef_at", m.k * m.nx, m.np);
  SEXP sw = args.element(fixed, "sw_var");
  if (TYPEOF(sw) != LGLSXP || XLENGTH(sw) != 1 || LOGICAL(sw)[0] == NA_LOGICAL)
    Rf_error("%s: sw_var must be TRUE or FALSE", args.entry());
  m.sw_var = LOGICAL(sw)[0];
  m.floor = *args.doubles(args.element(fixed, "floor"), 1, "floor");
  return m;
}

// The M-step into p (k x k), B (k x nx) and s2 (k); false where the R code
// must run it.
bool mstep(const Mstep& m, double* p, double* B, double* s2) {
  const R_xlen_t rows = m.n * m.k;
  // wt = as.vector(w) / rep(s2, each = n), every one > 0 (else lm.wfit)
  double* wt = reinterpret_cast<double*>(R_alloc(rows, sizeof(double)));
  for (R_xlen_t j = 0; j < m.k; ++j)
    for (R_xlen_t i = 0; i < m.n; ++i) {
      wt[i + m.n * j] = m.w[i + m.n * j] / m.s2[j];
      if (!(wt[i + m.n * j] > 0)) return false;
    }
  double* scratch = reinterpret_cast<double*>(
      R_alloc(rows * (m.np + 3) + 4 * m.np, sizeof(double)));
  double* b = reinterpret_cast<double*>(R_alloc(m.np, sizeof(double)));
  if (!wls(m, wt, scratch, b)) return false;
  // B[fit] <- b[coef_at][fit], fit where the estimate is finite
  for (R_xlen_t i = 0; i < m.k * m.nx; ++i) {
    const double est = b[m.coef_at[i] - 1];
    B[i] = std::isfinite(est) ? est : m.B[i];
  }
  double* R2 = scratch;  // the least squares' scratch is free again
  if (!squared_residuals(m, B, R2 + rows, R2)) return false;
  variances(m, R2, s2);
  transitions(m, p);
  return true;
}

// Where regression_theta() puts the pieces in theta (nt of them): eta
// (k (k - 1)), B[from] at to (nb), the log variances at var (k or 1).
struct ThetaMap {
  R_xlen_t nt, nb, nv;
  const int *eta, *to, *from, *var;
};

ThetaMap theta_map(const CallArgs& args, SEXP fixed, const Mstep& m, R_xlen_t nt) {
  ThetaMap t;
  t.nt = nt;
  t.eta = positions(args, fixed, "eta", m.k * (m.k - 1), nt);
  t.nb = XLENGTH(args.element(fixed, "to"));
  t.to = positions(args, fixed, "to", t.nb, nt);
  t.from = positions(args, fixed, "from", t.nb, m.k * m.nx);
  t.nv = m.sw_var ? m.k : 1;
  t.var = positions(args, fixed, "var", t.nv, nt);
  return t;
}

// theta = regression_theta(setup, list(p, B, s2)): p clamped to
// [1e-8, 1], its columns divided by their sums (long double, as colSums),
// eta[., i] = log(p[-i, i] / p[i, i]) column by column, B[from] at to,
// log(s2) (of the first regime alone where the variance does not switch),
// 0 elsewhere.
void theta_of(const Mstep& m, const ThetaMap& t, double* p, const double* B,
              const double* s2, double* theta) {
  const R_xlen_t k = m.k;
  for (R_xlen_t i = 0; i < k * k; ++i) {
    if (p[i] < 1e-8) p[i] = 1e-8;
    if (p[i] > 1) p[i] = 1;
  }
  for (R_xlen_t j = 0; j < k; ++j) {
    long double s = 0.0;
    for (R_xlen_t i = 0; i < k; ++i) s += p[i + k * j];
    const double cs = static_cast<double>(s);
    for (R_xlen_t i = 0; i < k; ++i) p[i + k * j] /= cs;
  }
  for (R_xlen_t i = 0; i < t.nt; ++i) theta[i] = 0;
  R_xlen_t e = 0;
  for (R_xlen_t i = 0; i < k; ++i)
    for (R_xlen_t j = 0; j < k; ++j)
      if (j != i) theta[t.eta[e++] - 1] = std::log(p[j + k * i] / p[i + k * i]);
  for (R_xlen_t i = 0; i < t.nb; ++i) theta[t.to[i] - 1] = B[t.from[i] - 1];
  for (R_xlen_t j = 0; j < t.nv; ++j) theta[t.var[j] - 1] = std::log(s2[j]);
}

}  // namespace

// The EM's step from theta: the pieces B = theta[coef_map] (k x nx) and
// s2 = rep_len(exp(theta[var]), k) as coefficient_pieces() takes them, the
// M-step of regression_mstep() and the named theta of regression_theta().
// fixed = list(Z (n k x np, the stacked design), ys (its response), X
// (n x nx), y (n), coef_at (k nx positions in 1 .. np of B's elements
// among Z's columns), sw_var, floor, coef_map, and the theta map: eta, to,
// from, var, names); w (n x k) the regime weights, N (k x k) the expected
// moves. NULL where the R code must run it.
extern "C" SEXP dravon_regression_em_theta(SEXP fixed, SEXP theta, SEXP w,
                                           SEXP N) {
  const CallArgs args("dravon_regression_em_theta");
  Mstep m = fixed_inputs(args, fixed, w);
  SEXP names = args.element(fixed, "names");
  if (TYPEOF(names) != STRSXP)
    Rf_error("%s: names must be a character vector", args.entry());
  const R_xlen_t nt = XLENGTH(names);
  const double* th = args.doubles(theta, nt, "theta");
  m.N = args.doubles(N, m.k * m.k, "N");
  const ThetaMap t = theta_map(args, fixed, m, nt);
  const int* coef_map = positions(args, fixed, "coef_map", m.k * m.nx, nt);
  double* cur = reinterpret_cast<double*>(
      R_alloc(2 * (m.k * m.nx + m.k) + m.k * m.k, sizeof(double)));
  double* Bc = cur;
  double* s2c = Bc + m.k * m.nx;
  double* Bn = s2c + m.k;
  double* s2n = Bn + m.k * m.nx;
  double* p = s2n + m.k;
  for (R_xlen_t i = 0; i < m.k * m.nx; ++i) Bc[i] = th[coef_map[i] - 1];
  for (R_xlen_t j = 0; j < m.k; ++j) s2c[j] = std::exp(th[t.var[j % t.nv] - 1]);
  m.B = Bc;
  m.s2 = s2c;
  if (!mstep(m, p, Bn, s2n)) return R_NilValue;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nt));
  theta_of(m, t, p, Bn, s2n, REAL(out));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(1);
  return out;
}
