// .Call entry of the fits' in-place fills: a build's scratch array that its
// caller holds alone (never given to a user) is written where its values
// change, instead of a copy of the whole array per evaluation; and the
// row products of their Jacobians.
#include "entries/fill_call.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "entries/call_args.h"
#include "entries/ergodic.h"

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
    r[i] = s > DBL_MAX ? R_PosInf : s < -DBL_MAX ? R_NegInf : static_cast<double>(s);
  }
  UNPROTECT(1);
  return out;
}
