// .Call entry of the fits' in-place fills: a build's scratch array that its
// caller holds alone (never given to a user) is written where its values
// change, instead of a copy of the whole array per evaluation; and the
// row products of their Jacobians.
#define USE_FC_LEN_T
#include "entries/fill_call.h"

#include <R_ext/BLAS.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <algorithm>

#include "entries/call_args.h"
#include "entries/ergodic.h"
#include "entries/r_lapack.h"
#include "entries/stationary.h"
#include "entries/r_sums.h"
#include "kernels/dense.h"

using dravon::entries::covariance_ok;
using dravon::entries::r_rounded;
using dravon::entries::solve_as_r;

namespace {

// The 1-based positions `idx` (integer or double) as 0-based offsets, each
// checked to be a whole number within 1 .. n.
class Positions {
 public:
  Positions(const dravon::entries::CallArgs& args, SEXP idx, R_xlen_t n,
            const char* name)
      : ints_(TYPEOF(idx) == INTSXP ? INTEGER(idx) : nullptr),
        reals_(TYPEOF(idx) == REALSXP ? REAL(idx) : nullptr) {
    if (!ints_ && !reals_)
      Rf_error("%s: %s must be a numeric vector", args.entry(), name);
    for (R_xlen_t i = 0; i < XLENGTH(idx); ++i) {
      const double v = ints_ ? (ints_[i] == NA_INTEGER ? 0.0 : ints_[i]) : reals_[i];
      if (!(v >= 1 && v <= static_cast<double>(n) && v == static_cast<double>(static_cast<R_xlen_t>(v))))
        Rf_error("%s: %s[%lld] must be a position within 1 .. %lld", args.entry(),
                 name, static_cast<long long>(i + 1), static_cast<long long>(n));
    }
  }
  R_xlen_t operator[](R_xlen_t i) const {
    return ints_ ? ints_[i] - 1 : static_cast<R_xlen_t>(reals_[i]) - 1;
  }

 private:
  const int* ints_;
  const double* reals_;
};

}  // namespace

// target[at[i]] = source[from[i]] for every i, in place; returns NULL.
extern "C" SEXP dravon_fill_at(SEXP target, SEXP at, SEXP source, SEXP from) {
  const dravon::entries::CallArgs args("dravon_fill_at");
  if (TYPEOF(target) != REALSXP || TYPEOF(source) != REALSXP)
    Rf_error("dravon_fill_at: target and source must be double vectors");
  if (XLENGTH(at) != XLENGTH(from))
    Rf_error("dravon_fill_at: at and from must have the same length, got %lld and %lld",
             static_cast<long long>(XLENGTH(at)), static_cast<long long>(XLENGTH(from)));
  const Positions to(args, at, XLENGTH(target), "at");
  const Positions of(args, from, XLENGTH(source), "from");
  double* t = REAL(target);
  const double* s = REAL(source);
  for (R_xlen_t i = 0; i < XLENGTH(at); ++i) t[to[i]] = s[of[i]];
  return R_NilValue;
}

namespace {

// Element `name` of maps: an integer vector of `count` positions within
// 1 .. n, as 0-based offsets.
class Map {
 public:
  Map(const dravon::entries::CallArgs& args, SEXP maps, const char* name,
      R_xlen_t count, R_xlen_t n)
      : p_(nullptr) {
    SEXP x = args.element(maps, name);
    if (TYPEOF(x) != INTSXP || XLENGTH(x) != count)
      Rf_error("%s: maps$%s must be an integer vector of %lld positions", args.entry(),
               name, static_cast<long long>(count));
    p_ = INTEGER(x);
    for (R_xlen_t i = 0; i < count; ++i)
      if (p_[i] == NA_INTEGER || p_[i] < 1 || p_[i] > n)
        Rf_error("%s: maps$%s[%lld] must be a position within 1 .. %lld", args.entry(),
                 name, static_cast<long long>(i + 1), static_cast<long long>(n));
  }
  R_xlen_t operator[](R_xlen_t i) const { return p_[i] - 1; }

 private:
  const int* p_;
};

// A count in maps (a positive integer).
R_xlen_t count_of(const dravon::entries::CallArgs& args, SEXP maps, const char* name) {
  SEXP x = args.element(maps, name);
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER ||
      INTEGER(x)[0] < 1)
    Rf_error("%s: maps$%s must be a positive integer", args.entry(), name);
  return INTEGER(x)[0];
}

bool is_finite(double x) { return x - x == 0.0; }

// The transition matrix of two regimes from eta (softmax_matrix, and
// transition_softmax at one time point): p[, i] = w / sum(w),
// w = exp(e - max(e)), e the column's eta with 0 at i.
void softmax2(const double eta[2], double* p) {
  for (R_xlen_t i = 0; i < 2; ++i) {
    double e[2], w[2];
    for (R_xlen_t j = 0; j < 2; ++j) e[j] = j == i ? 0.0 : eta[i];
    const double m = e[0] > e[1] ? e[0] : e[1];
    double s = 0.0;
    for (R_xlen_t j = 0; j < 2; ++j) {
      w[j] = std::exp(e[j] - m);
      s += w[j];
    }
    for (R_xlen_t j = 0; j < 2; ++j) p[j + 2 * i] = w[j] / s;
  }
}

// The transition matrix of two regimes from theta's eta.
void softmax2(const double* th, const Map& eta, double* p) {
  const double e[2] = {th[eta[0]], th[eta[1]]};
  softmax2(e, p);
}

// Element `name` of the named list `list` set to value.
void set_element(const dravon::entries::CallArgs& args, SEXP list, const char* name,
                 SEXP value) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) == STRSXP)
    for (R_xlen_t k = 0; k < XLENGTH(list); ++k)
      if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) {
        SET_VECTOR_ELT(list, k, value);
        return;
      }
  Rf_error("%s: element '%s' is missing", args.entry(), name);
}

// theta as a double vector (protected by the caller).
SEXP as_doubles(SEXP theta) {
  return TYPEOF(theta) == REALSXP ? theta : Rf_coerceVector(theta, REALSXP);
}

// list(arrays, start): copies of the two lists that share their elements,
// for a fill to set the elements it makes.
SEXP filled(SEXP arrays, SEXP start) {
  const char* names[] = {"arrays", "start", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_shallow_duplicate(arrays));
  SET_VECTOR_ELT(out, 1, Rf_shallow_duplicate(start));
  UNPROTECT(1);
  return out;
}

// A new double vector of n elements as element `name` of list.
double* element(const dravon::entries::CallArgs& args, SEXP list, const char* name,
                R_xlen_t n) {
  SEXP x = PROTECT(Rf_allocVector(REALSXP, n));
  set_element(args, list, name, x);
  UNPROTECT(1);
  return REAL(x);
}

// The base transition matrices of two regimes, one per row of the linear
// indices E (npt x 2, column i the eta of origin i), as transition_softmax
// gives them: npt slices of 4 in pt. False where one is not finite.
bool tvtp_softmax2(SEXP E, R_xlen_t npt, double* pt) {
  const double* e = REAL(E);
  bool ok = true;
  for (R_xlen_t t = 0; t < npt; ++t) {
    const double eta[2] = {e[t], e[t + npt]};
    softmax2(eta, pt + 4 * t);
    for (R_xlen_t i = 0; i < 4; ++i) ok = ok && is_finite(pt[4 * t + i]);
  }
  return ok;
}

}  // namespace

// The arrays of ms_ar's form without a state for two regimes, from theta,
// with R's arithmetic of its build (colSums and sum accumulate in long
// double, as R does): pt the base transition matrices, the softmax of eta
// by column (E = R_NilValue), or one per time point from the linear
// indices E = Z Gamma (npt x 2); s2 = exp(log_sigma2),
// B[1, c] = mu[now[c]] - sum_l phi[l, c] mu[lags[l, c]],
// B[l + 1, c] = phi[l, c], R[c] = s2[now[c]], prob[c] = pi[first[c]]
// prod_l pt[chain[l, c]] / (their sum), pi the ergodic distribution of
// pt's first matrix, and slice s of arrays$p (nc x nc x nf) written in
// place where a composite moves, P[move] = pt[base] of time point
// move_time + s. Returns list(arrays, start): copies of the lists with these
// B, R and pr; NULL where a check of the build fails, for the caller to
// take the generic way.
extern "C" SEXP dravon_ar_fill(SEXP theta, SEXP maps, SEXP arrays, SEXP start, SEXP E) {
  const dravon::entries::CallArgs args("dravon_ar_fill");
  if (TYPEOF(maps) != VECSXP || TYPEOF(arrays) != VECSXP || TYPEOF(start) != VECSXP)
    Rf_error("dravon_ar_fill: maps, arrays and start must be lists");
  if (E != R_NilValue && TYPEOF(E) != REALSXP)
    Rf_error("dravon_ar_fill: E must be NULL or a double matrix");
  theta = PROTECT(as_doubles(theta));
  const R_xlen_t n = XLENGTH(theta);
  const R_xlen_t q = count_of(args, maps, "q"), nc = count_of(args, maps, "nc");
  const R_xlen_t nphi = count_of(args, maps, "nphi"), nv = count_of(args, maps, "nv");
  const R_xlen_t nmu = count_of(args, maps, "nmu"), moves = count_of(args, maps, "moves");
  const R_xlen_t nf = count_of(args, maps, "nf"), npt = count_of(args, maps, "npt");
  const R_xlen_t shift = count_of(args, maps, "move_time") - 1;
  const R_xlen_t k = 2;
  SEXP P = args.element(arrays, "p");
  if (nphi > k || nv > k || nmu > k || TYPEOF(P) != REALSXP ||
      XLENGTH(P) != nc * nc * nf || shift + nf > npt ||
      (E == R_NilValue ? npt != 1 : XLENGTH(E) != 2 * npt))
    Rf_error("dravon_ar_fill: maps do not fit two regimes, E and p of %lld x %lld x %lld",
             static_cast<long long>(nc), static_cast<long long>(nc),
             static_cast<long long>(nf));
  const Map mu(args, maps, "mu", nmu, n);
  const Map ar(args, maps, "ar", q * nphi, n), var(args, maps, "var", nv, n);
  const Map now(args, maps, "now", nc, k), which_phi(args, maps, "which_phi", nc, nphi);
  const Map lags(args, maps, "lags", q * nc, k), chain(args, maps, "chain", q * nc, k * k * npt);
  const Map first(args, maps, "first", nc, k);
  const Map move(args, maps, "move", moves, nc * nc), base(args, maps, "base", moves, k * k);
  const double* th = REAL(theta);
  SEXP pts = PROTECT(Rf_allocVector(REALSXP, 4 * npt));
  double* pt = REAL(pts);
  bool ok = true;
  if (E == R_NilValue) {
    softmax2(th, Map(args, maps, "eta", k * (k - 1), n), pt);
    for (R_xlen_t i = 0; i < 4; ++i) ok = ok && is_finite(pt[i]);
  } else {
    ok = tvtp_softmax2(E, npt, pt);
  }
  double s2[2], m[2], pi[2];
  for (R_xlen_t j = 0; j < k; ++j) {
    s2[j] = std::exp(th[var[j % nv]]);
    m[j] = th[mu[j % nmu]];
    ok = ok && s2[j] > 0;
  }
  if (!ok || !dravon::entries::ergodic2(pt, pi)) {
    UNPROTECT(2);
    return R_NilValue;
  }
  SEXP result = PROTECT(filled(arrays, start));
  SEXP a = VECTOR_ELT(result, 0);
  double* B = element(args, a, "B", (q + 1) * nc);
  double* R = element(args, a, "R", nc);
  double* prob = element(args, VECTOR_ELT(result, 1), "pr", nc);
  long double total = 0.0;
  for (R_xlen_t c = 0; c < nc; ++c) {
    long double lagged = 0.0;
    for (R_xlen_t l = 0; l < q; ++l) {
      const double f = th[ar[l + q * which_phi[c]]];
      lagged += f * m[lags[l + q * c]];
      B[l + 1 + (q + 1) * c] = f;
    }
    B[(q + 1) * c] = m[now[c]] - static_cast<double>(lagged);
    R[c] = s2[now[c]];
    double pr = pi[first[c]];
    for (R_xlen_t l = 0; l < q; ++l) pr *= pt[chain[l + q * c]];
    prob[c] = pr;
    total += pr;
    for (R_xlen_t r = 0; r <= q; ++r) ok = ok && is_finite(B[r + (q + 1) * c]);
    ok = ok && is_finite(R[c]);
  }
  const double sum = static_cast<double>(total);
  long double check = 0.0;
  for (R_xlen_t c = 0; c < nc; ++c) {
    prob[c] /= sum;
    ok = ok && is_finite(prob[c]) && !(prob[c] < 0 || prob[c] > 1);
    check += prob[c];
  }
  if (!ok || std::fabs(static_cast<double>(check) - 1) > 1e-8) {
    UNPROTECT(3);
    return R_NilValue;
  }
  // P[, , s][move] = pt[, , move_time + s][base]
  double* target = REAL(P);
  for (R_xlen_t s = 0; s < nf; ++s) {
    double* slice = target + nc * nc * s;
    const double* from = pt + 4 * (shift + s);
    for (R_xlen_t i = 0; i < moves; ++i) slice[move[i]] = from[base[i]];
  }
  UNPROTECT(3);
  return result;
}

// The arrays of ms_regression for two regimes and a constant transition,
// from theta, with R's arithmetic of its build: p the softmax of eta by
// column, B[1, c, j] = theta[coef[c, j]], R[j] = exp(log_sigma2[j]), and
// the ergodic probabilities. Returns list(arrays, start): copies of the
// lists with these p, B, R and pr; NULL where a check of the build fails
// (a variance that is not positive, a value that is not finite, columns of
// p whose sums, in long double as colSums, are not 1 within 1e-8), for the
// caller to take the generic way.
extern "C" SEXP dravon_regression_fill(SEXP theta, SEXP maps, SEXP arrays, SEXP start) {
  const dravon::entries::CallArgs args("dravon_regression_fill");
  if (TYPEOF(maps) != VECSXP || TYPEOF(arrays) != VECSXP || TYPEOF(start) != VECSXP)
    Rf_error("dravon_regression_fill: maps, arrays and start must be lists");
  theta = PROTECT(as_doubles(theta));
  const R_xlen_t n = XLENGTH(theta);
  const R_xlen_t nb = count_of(args, maps, "nb"), nv = count_of(args, maps, "nv");
  if (nv > 2) Rf_error("dravon_regression_fill: maps$nv must be 1 or 2");
  const Map eta(args, maps, "eta", 2, n), coef(args, maps, "coef", nb, n);
  const Map var(args, maps, "var", nv, n);
  const double* th = REAL(theta);
  double p[4], s2[2], pi[2];
  softmax2(th, eta, p);
  bool ok = true;
  for (R_xlen_t j = 0; j < 2; ++j) {
    s2[j] = std::exp(th[var[j % nv]]);
    ok = ok && s2[j] > 0;
  }
  for (double v : p) ok = ok && is_finite(v);
  for (R_xlen_t i = 0; i < nb; ++i) ok = ok && is_finite(th[coef[i]]);
  for (double v : s2) ok = ok && is_finite(v);
  for (R_xlen_t i = 0; i < 2 && ok; ++i) {
    const long double sum = static_cast<long double>(p[2 * i]) + p[2 * i + 1];
    ok = std::fabs(static_cast<double>(sum) - 1) <= 1e-8;
  }
  if (!ok || !dravon::entries::ergodic2(p, pi)) {
    UNPROTECT(1);
    return R_NilValue;
  }
  SEXP result = PROTECT(filled(arrays, start));
  SEXP a = VECTOR_ELT(result, 0);
  double* P = element(args, a, "p", 4);
  for (R_xlen_t i = 0; i < 4; ++i) P[i] = p[i];
  double* B = element(args, a, "B", nb);
  for (R_xlen_t i = 0; i < nb; ++i) B[i] = th[coef[i]];
  double* R = element(args, a, "R", 2);
  R[0] = s2[0];
  R[1] = s2[1];
  double* prob = element(args, VECTOR_ELT(result, 1), "pr", 2);
  prob[0] = pi[0];
  prob[1] = pi[1];
  UNPROTECT(2);
  return result;
}

namespace {

// A flag in maps (TRUE or FALSE).
bool flag_of(const dravon::entries::CallArgs& args, SEXP maps, const char* name) {
  SEXP x = args.element(maps, name);
  if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
    Rf_error("%s: maps$%s must be TRUE or FALSE", args.entry(), name);
  return LOGICAL(x)[0];
}

// Element `name` of maps: positions within 1 .. n, as many as it has.
Map positions(const dravon::entries::CallArgs& args, SEXP maps, const char* name,
              R_xlen_t n) {
  return Map(args, maps, name, XLENGTH(args.element(maps, name)), n);
}

// phi of the AR(p) from unconstrained v (ar_from_pacf): r = tanh(v), then
// phi^(m)[l] = phi^(m-1)[l] - r[m] phi^(m-1)[m-l], phi^(m)[m] = r[m].
void ar_from_pacf(const double* v, int p, double* phi, double* scratch) {
  for (int m = 0; m < p; ++m) {
    const double r = std::tanh(v[m]);
    for (int l = 0; l < m; ++l) scratch[l] = phi[l] - r * phi[m - 1 - l];
    for (int l = 0; l < m; ++l) phi[l] = scratch[l];
    phi[m] = r;
  }
}

// The variance exp(theta[at[0]]), or 0 where at has no position.
double variance_at(const double* th, const Map& at, R_xlen_t count, R_xlen_t j) {
  return count ? std::exp(th[at[j % count]]) : 0.0;
}

}  // namespace

// The arrays and start of ms_ucm for two regimes and a constant transition,
// from theta, with R's arithmetic of ucm_build and the checks of its
// start: p the softmax of eta by column; the cycle's phi from its partial
// autocorrelations; H with the cycle's companion (phi in row cyc[1]) and,
// in levels, the trend (and slope); c[cyc[1], j] = pluck[j] and, in
// levels, c[1, j] = delta[j], or B[j] = delta[j] in differences;
// K[cyc[1], cyc[1], j] = sigma2_u[j], K[1, 1] = sigma2_w and K[2, 2] =
// sigma2_z in levels; R = sigma2_w (differences) or sigma2_e (levels);
// the ergodic probabilities, and on the cycle the stationary means
// (I - H)^-1 c_j and covariances, vec(P) = (I - H (x) H)^-1 vec(K_j),
// symmetrised, by R's solve(), kappa on the diffuse elements, the rest
// of the state at a0. Returns list(arrays, start): copies of the lists
// with these p, c, H, K, B, R, pr, auc and Puc; NULL where a check of the
// build or of the start fails, for the caller to take the generic way.
extern "C" SEXP dravon_ucm_fill(SEXP theta, SEXP maps, SEXP arrays, SEXP start) {
  const dravon::entries::CallArgs args("dravon_ucm_fill");
  if (TYPEOF(maps) != VECSXP || TYPEOF(arrays) != VECSXP || TYPEOF(start) != VECSXP)
    Rf_error("dravon_ucm_fill: maps, arrays and start must be lists");
  theta = PROTECT(as_doubles(theta));
  const R_xlen_t n = XLENGTH(theta);
  const int ne = static_cast<int>(count_of(args, maps, "ne"));
  const int p = static_cast<int>(count_of(args, maps, "p"));
  const bool levels = flag_of(args, maps, "levels"), slope = flag_of(args, maps, "slope");
  const Map eta(args, maps, "eta", 2, n), phi_at(args, maps, "phi", p, n);
  const Map delta = positions(args, maps, "delta", n), pluck = positions(args, maps, "pluck", n);
  const Map u = positions(args, maps, "u", n), w = positions(args, maps, "w", n);
  const Map z = positions(args, maps, "z", n), e = positions(args, maps, "e", n);
  const Map cyc = positions(args, maps, "cyc", ne), diffuse = positions(args, maps, "diffuse", ne);
  const R_xlen_t nd = XLENGTH(args.element(maps, "delta")), np = XLENGTH(args.element(maps, "pluck"));
  const R_xlen_t nu = XLENGTH(args.element(maps, "u")), nw = XLENGTH(args.element(maps, "w"));
  const R_xlen_t nz = XLENGTH(args.element(maps, "z")), nr = XLENGTH(args.element(maps, "e"));
  const int nc = static_cast<int>(XLENGTH(args.element(maps, "cyc")));
  const R_xlen_t nf = XLENGTH(args.element(maps, "diffuse"));
  const double kappa = args.doubles(args.element(maps, "kappa"), 1, "maps$kappa")[0];
  const double* a0 = args.doubles(args.element(maps, "a0"), ne, "maps$a0");
  if (nd < 1 || nd > 2 || np > 1 || nu < 1 || nu > 2 || nw > 1 || nz > 1 || nr > 1 ||
      nc < p || nc < 1 || (!levels && slope) || (slope && ne < 2))
    Rf_error("dravon_ucm_fill: maps do not fit two regimes");
  const double* th = REAL(theta);
  const R_xlen_t ne2 = static_cast<R_xlen_t>(ne) * ne;
  const char* names[] = {"p", "c", "H", "K", "B", "R", ""};
  SEXP parts = PROTECT(Rf_mkNamed(VECSXP, names));
  const R_xlen_t lengths[] = {4, 2 * ne, 2 * ne2, 2 * ne2, 2, 2};
  for (int i = 0; i < 6; ++i) SET_VECTOR_ELT(parts, i, Rf_allocVector(REALSXP, lengths[i]));
  double* P = REAL(VECTOR_ELT(parts, 0));
  double* C = REAL(VECTOR_ELT(parts, 1));
  double* H = REAL(VECTOR_ELT(parts, 2));
  double* K = REAL(VECTOR_ELT(parts, 3));
  double* B = REAL(VECTOR_ELT(parts, 4));
  double* R = REAL(VECTOR_ELT(parts, 5));
  for (int i = 2; i < 6; ++i)
    std::fill(REAL(VECTOR_ELT(parts, i)), REAL(VECTOR_ELT(parts, i)) + lengths[i], 0.0);
  std::fill(C, C + 2 * ne, 0.0);
  softmax2(th, eta, P);
  // phi, the recursion's scratch and phi's free values
  SEXP scratch = PROTECT(Rf_allocVector(REALSXP, 3 * static_cast<R_xlen_t>(p)));
  double* phi = REAL(scratch);
  double* pacf = phi + 2 * p;
  for (int l = 0; l < p; ++l) pacf[l] = th[phi_at[l]];
  ar_from_pacf(pacf, p, phi, phi + p);
  bool ok = true;
  double s2u[2];
  for (R_xlen_t j = 0; j < 2; ++j) {
    s2u[j] = std::exp(th[u[j % nu]]);
    ok = ok && s2u[j] > 0;
  }
  const double s2w = variance_at(th, w, nw, 0), s2z = variance_at(th, z, nz, 0);
  const double s2e = variance_at(th, e, nr, 0);
  ok = ok && (!nw || s2w > 0) && (!nz || s2z > 0) && (!nr || s2e > 0);
  // ucm_system: H, C, K of each regime, B and R
  const R_xlen_t x1 = cyc[0];
  for (int j = 0; j < 2; ++j) {
    double* Hj = H + ne2 * j;
    double* Kj = K + ne2 * j;
    for (int l = 1; l < nc; ++l) Hj[cyc[l] + ne * cyc[l - 1]] = 1.0;
    for (int l = 0; l < p; ++l) Hj[x1 + ne * cyc[l]] = phi[l];
    C[x1 + ne * j] = np && j == 0 ? th[pluck[0]] : 0.0;
    Kj[x1 + ne * x1] = s2u[j];
    const double dj = th[delta[j % nd]];
    if (levels) {
      Hj[0] = 1.0;
      C[ne * j] = dj;
      if (slope) {
        Hj[ne] = 1.0;
        Hj[1 + ne] = 1.0;
        Kj[1 + ne] = s2z;
      }
      Kj[0] = s2w;
      R[j] = s2e;
    } else {
      B[j] = dj;
      R[j] = s2w;
    }
  }
  for (int i = 0; i < 6; ++i) {
    const double* a = REAL(VECTOR_ELT(parts, i));
    for (R_xlen_t k = 0; k < lengths[i]; ++k) ok = ok && is_finite(a[k]);
  }
  for (R_xlen_t i = 0; i < 2 && ok; ++i) {
    const long double sum = static_cast<long double>(P[2 * i]) + P[2 * i + 1];
    ok = std::fabs(static_cast<double>(sum) - 1) <= 1e-8;
  }
  double pi[2];
  if (!ok || !dravon::entries::ergodic2(P, pi)) {
    UNPROTECT(3);
    return R_NilValue;
  }
  SEXP result = PROTECT(filled(arrays, start));
  SEXP a = VECTOR_ELT(result, 0), st = VECTOR_ELT(result, 1);
  for (int i = 0; i < 6; ++i) set_element(args, a, names[i], VECTOR_ELT(parts, i));
  double* prob = element(args, st, "pr", 2);
  double* auc = element(args, st, "auc", 2 * static_cast<R_xlen_t>(ne));
  double* Puc = element(args, st, "Puc", 2 * ne2);
  prob[0] = pi[0];
  prob[1] = pi[1];
  // the means: solve(I - Hs, C[cyc, ]), the rest at a0
  const R_xlen_t nc2 = static_cast<R_xlen_t>(nc) * nc;
  SEXP work = PROTECT(Rf_allocVector(REALSXP, nc2 * nc2 + nc2 + 2 * nc));
  double* A = REAL(work);
  double* rhs = A + nc2 * nc2;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < ne; ++i) auc[i + ne * j] = a0[i];
  ok = dravon::entries::stationary_mean(H, ne, cyc, nc, C, 2, A, rhs);
  for (int j = 0; j < 2 && ok; ++j)
    for (int r = 0; r < nc; ++r) auc[cyc[r] + ne * j] = rhs[r + nc * j];
  // the covariances: vec(Ps) = solve(I - Hs (x) Hs, vec(K_j[cyc, cyc])),
  // (Ps + Ps') / 2, kappa on the diffuse elements
  std::fill(Puc, Puc + 2 * ne2, 0.0);
  for (int j = 0; j < 2 && ok; ++j) {
    double* Pj = Puc + ne2 * j;
    ok = dravon::entries::stationary_cov(H, ne, cyc, nc, K + ne2 * j, A, rhs, Pj);
    for (R_xlen_t f = 0; f < nf; ++f) Pj[diffuse[f] + ne * diffuse[f]] = kappa;
  }
  // ms_init's and the start's checks
  for (R_xlen_t i = 0; i < 2 * ne && ok; ++i) ok = is_finite(auc[i]);
  for (R_xlen_t i = 0; i < 2 * ne2 && ok; ++i) ok = is_finite(Puc[i]);
  ok = ok && is_finite(prob[0]) && is_finite(prob[1]);
  for (int i = 0; i < 2 && ok; ++i) ok = !(prob[i] < 0 || prob[i] > 1);
  if (ok) {
    const long double sum = static_cast<long double>(prob[0]) + prob[1];
    ok = !(std::fabs(static_cast<double>(sum) - 1) > 1e-8);
  }
  for (int j = 0; j < 2 && ok; ++j) ok = covariance_ok(Puc + ne2 * j, ne);
  UNPROTECT(5);
  return ok ? result : R_NilValue;
}

// The product of each row of the double matrix x (nr x nc) as R's prod()
// takes it, apply(x, 1, prod): a long double product from 1 in column
// order, rounded once to double (to +-Inf beyond the double range).
extern "C" SEXP dravon_row_prods(SEXP x) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("dravon_row_prods: x must be a double matrix");
  const R_xlen_t nr = INTEGER(dim)[0], nc = INTEGER(dim)[1];
  const double* v = REAL(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nr));
  double* r = REAL(out);
  for (R_xlen_t i = 0; i < nr; ++i) {
    long double s = 1.0;
    for (R_xlen_t j = 0; j < nc; ++j) s *= v[i + nr * j];
    r[i] = r_rounded(s);
  }
  UNPROTECT(1);
  return out;
}

namespace {

// M = solve(crossprod(A), t(A))[, 1:nm] with A = rbind(diag(nm) - p, 1)
// ((nm + 1) x nm, into A), as R takes it: crossprod by dsyrk and its upper
// triangle mirrored, then solve_as_r (dgesv, and solve()'s check of the reciprocal
// condition number against the double epsilon). M is
// nm x nm of the nm x (nm + 1) solution in S; false where R stops or its
// inputs are not finite.
bool ergodic_solver(const double* p, int nm, double* A, double* C, double* S) {
  const int na = nm + 1;
  for (int j = 0; j < nm; ++j) {
    for (int i = 0; i < nm; ++i) A[i + na * j] = (i == j ? 1.0 : 0.0) - p[i + nm * j];
    A[nm + na * j] = 1.0;
  }
  // R's %*% and crossprod take finite values to BLAS, others to their own loops
  if (!dravon::all_finite(static_cast<R_xlen_t>(na) * nm, A)) return false;
  const double one = 1.0, zero = 0.0;
  F77_CALL(dsyrk)("U", "T", &nm, &na, &one, A, &na, &zero, C, &nm FCONE FCONE);
  for (int i = 1; i < nm; ++i)
    for (int j = 0; j < i; ++j) C[i + nm * j] = C[j + nm * i];
  for (int i = 0; i < nm; ++i)
    for (int j = 0; j < na; ++j) S[i + nm * j] = A[j + na * i];
  return solve_as_r(C, nm, S, na);
}

}  // namespace

// ergodic_tangent(p, pi, dp) as R computes it: d(pi) / d(theta) = M dp pi
// column by column (M from ergodic_solver(), the products by dgemv as
// %*% takes a matrix times a vector), 0 in the columns where dp is all 0;
// p nm x nm, pi nm, dp nm^2 x n. NULL where R would stop or take another
// arithmetic (values not finite).
extern "C" SEXP dravon_ergodic_tangent(SEXP p, SEXP pi, SEXP dp) {
  SEXP dim = Rf_getAttrib(p, R_DimSymbol);
  if (TYPEOF(p) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      INTEGER(dim)[0] != INTEGER(dim)[1] || INTEGER(dim)[0] < 1 ||
      INTEGER(dim)[0] > 4096)
    Rf_error("dravon_ergodic_tangent: p must be a square double matrix");
  const int nm = INTEGER(dim)[0];
  const R_xlen_t nn = static_cast<R_xlen_t>(nm) * nm;
  SEXP ddim = Rf_getAttrib(dp, R_DimSymbol);
  if (TYPEOF(pi) != REALSXP || XLENGTH(pi) != nm)
    Rf_error("dravon_ergodic_tangent: pi must be a double vector of %d", nm);
  if (TYPEOF(dp) != REALSXP || TYPEOF(ddim) != INTSXP || XLENGTH(ddim) != 2 ||
      INTEGER(ddim)[0] != nn)
    Rf_error("dravon_ergodic_tangent: dp must be a double matrix of %lld rows",
             static_cast<long long>(nn));
  const R_xlen_t n = INTEGER(ddim)[1];
  const double* P = REAL(p);
  const double* pv = REAL(pi);
  const double* D = REAL(dp);
  const R_xlen_t na = nm + 1;
  double* scratch = reinterpret_cast<double*>(
      R_alloc(na * nm * 2 + nn + 2 * nm, sizeof(double)));
  double* A = scratch;
  double* S = A + na * nm;
  double* C = S + na * nm;
  double* v = C + nn;
  double* col = v + nm;
  if (!dravon::all_finite(nm, pv) || !dravon::all_finite(nn * n, D) ||
      !ergodic_solver(P, nm, A, C, S))
    return R_NilValue;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, nm, static_cast<int>(n)));
  double* o = REAL(out);
  const double one = 1.0, zero = 0.0;
  const int inc = 1;
  for (R_xlen_t j = 0; j < n; ++j) {
    const double* dj = D + nn * j;
    double* oj = o + static_cast<R_xlen_t>(nm) * j;
    bool all_zero = true;
    for (R_xlen_t i = 0; i < nn && all_zero; ++i) all_zero = dj[i] == 0;
    if (all_zero) {
      for (int i = 0; i < nm; ++i) oj[i] = 0;
      continue;
    }
    // v = matrix(dp[, j], nm, nm) %*% pi, then M %*% v (M: S's first nm columns)
    F77_CALL(dgemv)("N", &nm, &nm, &one, dj, &nm, pv, &inc, &zero, v, &inc FCONE);
    F77_CALL(dgemv)("N", &nm, &nm, &one, S, &nm, v, &inc, &zero, col, &inc FCONE);
    for (int i = 0; i < nm; ++i) oj[i] = col[i];
  }
  UNPROTECT(1);
  return out;
}
