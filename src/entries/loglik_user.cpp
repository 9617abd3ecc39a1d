// .Call entries of ms_loglik: its common case as the user calls it, checked
// here in one pass, and the form for models whose regime fixes the state.
//
// The common case is a model of ms_model()'s shape with double arrays of
// the dimensions' lengths, plain observations (a double vector or ts, a
// double matrix for several series) and inputs as plain doubles, the
// starting values as resolve_init takes them (user_start.h), the flags TRUE
// or FALSE and not `gradient`, and `filtered` where y has no time stamps
// and the model no base regimes. It gives the bits of R's full path, which
// builds the same arrays and calls the same engine. Anything else, anything
// to report and a value that is not finite give NULL: R then checks,
// reports and recomputes in full, so that every message is R's own.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "entries/call_args.h"
#include "entries/calls.h"
#include "entries/filter_args.h"
#include "entries/r_sums.h"
#include "entries/user_start.h"
#include "filter/fixed_state.h"
#include "filter/run.h"
#include "host/host.h"
#include "kernels/dense.h"

namespace dravon {
namespace entries {
namespace {

using filter::index_t;

SEXP named(SEXP list, const char* name) {
  return CallArgs("ms_loglik").optional_element(list, name);
}

// TRUE or FALSE into `out`.
bool flag(SEXP v, bool& out) {
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
    return false;
  out = LOGICAL(v)[0] != 0;
  return true;
}

// One whole number in [lo, hi] (integer or double, not a factor).
bool whole(SEXP v, double lo, double hi, double& out) {
  if (XLENGTH(v) != 1 || Rf_isObject(v)) return false;
  if (TYPEOF(v) == INTSXP) {
    if (INTEGER(v)[0] == NA_INTEGER) return false;
    out = INTEGER(v)[0];
  } else if (TYPEOF(v) == REALSXP) {
    out = REAL(v)[0];
  } else {
    return false;
  }
  return std::isfinite(out) && out == std::round(out) && out >= lo && out <= hi;
}

// A plain vector, or a ts of class "ts" alone; neither with dim or names.
bool plain_series(SEXP y) {
  if (Rf_getAttrib(y, R_DimSymbol) != R_NilValue || Rf_getAttrib(y, R_NamesSymbol) != R_NilValue)
    return false;
  SEXP tsp = Rf_getAttrib(y, R_TspSymbol);
  if (!Rf_isObject(y)) return tsp == R_NilValue;
  SEXP cl = Rf_getAttrib(y, R_ClassSymbol);
  return tsp != R_NilValue && TYPEOF(cl) == STRSXP && XLENGTH(cl) == 1 &&
         std::strcmp(CHAR(STRING_ELT(cl, 0)), "ts") == 0;
}

// dims: c(nm = , ne = , ny = , nx = ) of whole numbers, nm, ne, ny >= 1.
bool model_dims(SEXP dims, int* n) {
  const char* names[] = {"nm", "ne", "ny", "nx"};
  SEXP nms = Rf_getAttrib(dims, R_NamesSymbol);
  if ((TYPEOF(dims) != INTSXP && TYPEOF(dims) != REALSXP) || XLENGTH(dims) != 4 ||
      TYPEOF(nms) != STRSXP || Rf_isObject(dims))
    return false;
  for (int k = 0; k < 4; ++k) {
    const double v = TYPEOF(dims) == REALSXP ? REAL(dims)[k]
                     : INTEGER(dims)[k] == NA_INTEGER ? NAN : INTEGER(dims)[k];
    if (!(v == std::round(v) && v >= (k == 3 ? 0 : 1) && v <= 2147483647.0) ||
        std::strcmp(CHAR(STRING_ELT(nms, k)), names[k]) != 0)
      return false;
    n[k] = static_cast<int>(v);
  }
  return true;
}

// The array's elements between time points' slices (0 for one slice), or
// -1 when it is not a double array of n or n x nt elements.
index_t array_step(SEXP a, R_xlen_t n, R_xlen_t nt) {
  if (TYPEOF(a) != REALSXP) return -1;
  if (XLENGTH(a) == n) return 0;
  if (static_cast<double>(XLENGTH(a)) == static_cast<double>(n) * nt) return n;
  return -1;
}

// The system arrays of `model` as decode_model reads them, for nt time
// points; false where a length or type does not fit.
bool model_arrays(SEXP model, const filter::Dims& d, filter::Model& m) {
  const R_xlen_t nt = d.nt, nm = d.nm, ne = d.ne, ny = d.ny, nx = d.nx;
  struct Row {
    const char* name;
    R_xlen_t n;
    const double** data;
    index_t* step;
  } rows[] = {{"c", ne * nm, &m.c, &m.c_step},
              {"H", ne * ne * nm, &m.H, &m.H_step},
              {"B", ny * nx * nm, &m.B, &m.B_step},
              {"K", ne * ne * nm, &m.K, &m.K_step},
              {"G", ne * ne * nm, &m.G, &m.G_step},
              {"R", ny * ny * nm, &m.R, &m.R_step},
              {"W", ny * ne * nm, &m.W, &m.W_step}};
  for (const Row& r : rows) {
    SEXP a = named(model, r.name);
    const index_t step = array_step(a, r.n, nt);
    if (step < 0) return false;
    *r.data = REAL(a);
    *r.step = step;
  }
  return true;
}

// The time points of p's third dimension (1 without one), or -1 when p is
// not an nm x nm (x k) double array of finite numbers.
int transition_slices(SEXP p, int nm) {
  SEXP dp = Rf_getAttrib(p, R_DimSymbol);
  if (TYPEOF(p) != REALSXP || TYPEOF(dp) != INTSXP || XLENGTH(p) == 0 ||
      (XLENGTH(dp) != 2 && XLENGTH(dp) != 3) || INTEGER(dp)[0] != nm ||
      INTEGER(dp)[1] != nm || !all_finite(XLENGTH(p), REAL(p)))
    return -1;
  return XLENGTH(dp) == 3 ? INTEGER(dp)[2] : 1;
}

// The last extent of the first of the model's `varying` arrays (1 when none
// varies), as the model's time points; -1 when it cannot be read.
int varying_slices(SEXP model) {
  SEXP v = named(model, "varying");
  if (v == R_NilValue || (TYPEOF(v) == STRSXP && XLENGTH(v) == 0)) return 1;
  if (TYPEOF(v) != STRSXP || STRING_ELT(v, 0) == NA_STRING) return -1;
  SEXP dim = Rf_getAttrib(named(model, CHAR(STRING_ELT(v, 0))), R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) == 0) return -1;
  return INTEGER(dim)[XLENGTH(dim) - 1];
}

// The model: an ms_model whose dimensions, regime names and transition
// matrices are what ms_loglik checks, and whose arrays fit them, for nt time
// points.
bool user_model(SEXP model, int nt, filter::Dims& d, filter::Model& m) {
  if (TYPEOF(model) != VECSXP || !Rf_inherits(model, "ms_model")) return false;
  int n[4];
  if (!model_dims(named(model, "dims"), n)) return false;
  d = filter::Dims{nt, n[0], n[1], n[2], n[3]};
  SEXP rg = named(model, "regimes");
  if (TYPEOF(rg) != STRSXP || XLENGTH(rg) != d.nm) return false;
  for (R_xlen_t k = 0; k < d.nm; ++k)
    if (STRING_ELT(rg, k) == NA_STRING) return false;
  SEXP p = named(model, "p");
  const int kp = transition_slices(p, d.nm);
  const int ka = varying_slices(model);
  if ((kp != 1 && kp != nt) || (ka != 1 && ka != nt)) return false;
  if (!model_arrays(model, d, m)) return false;
  m.p = REAL(p);
  m.p_step = kp > 1 ? static_cast<index_t>(d.nm) * d.nm : 0;
  return true;
}

// y: one plain double series (no attributes, or a ts's tsp and class), or
// for ny > 1 a double nt x ny matrix without a class; no infinite values.
// Column t of the ny x nt observations, its NaNs R's NA (a copy where one
// is not, and a transposed copy for ny > 1); its nt into nt.
const double* plain_observations(SEXP y, int ny, R_xlen_t& nt, SEXP& copy) {
  if (TYPEOF(y) != REALSXP || XLENGTH(y) == 0) return nullptr;
  if (ny == 1) {
    if (!plain_series(y)) return nullptr;
    nt = XLENGTH(y);
  } else {
    SEXP dim = Rf_getAttrib(y, R_DimSymbol);
    if (Rf_isObject(y) || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
        INTEGER(dim)[1] != ny || Rf_getAttrib(y, R_TspSymbol) != R_NilValue)
      return nullptr;
    nt = INTEGER(dim)[0];
  }
  const double* v = REAL(y);
  const R_xlen_t n = XLENGTH(y);
  bool nan = false;
  for (R_xlen_t k = 0; k < n; ++k) {
    if (std::isinf(v[k])) return nullptr;
    if (std::isnan(v[k]) && !R_IsNA(v[k])) nan = true;
  }
  if (!nan && ny == 1) return v;
  copy = Rf_allocVector(REALSXP, n);
  double* c = REAL(copy);
  for (R_xlen_t t = 0; t < nt; ++t)
    for (R_xlen_t r = 0; r < ny; ++r) {
      const double e = v[t + nt * r];
      c[r + ny * t] = std::isnan(e) ? NA_REAL : e;
    }
  return c;
}

// x: NULL without inputs; one input as a double vector (or one column) of
// nt; nx of them as a double nt x nx matrix; finite, no class. Column t of
// the nx x nt inputs (a transposed copy for nx > 1).
const double* plain_inputs(SEXP x, int nt, int nx, SEXP& copy) {
  if (nx == 0) return x == R_NilValue ? REAL(copy = Rf_allocVector(REALSXP, 0)) : nullptr;
  if (TYPEOF(x) != REALSXP || Rf_isObject(x)) return nullptr;
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  const R_xlen_t nd = dim == R_NilValue ? 0 : XLENGTH(dim);
  if (nx == 1) {
    if (XLENGTH(x) != nt || (nd >= 2 && INTEGER(dim)[1] != 1)) return nullptr;
  } else if (nd != 2 || INTEGER(dim)[0] != nt || INTEGER(dim)[1] != nx) {
    return nullptr;
  }
  const double* v = REAL(x);
  if (!std::isfinite(r_sum(v, XLENGTH(x)))) return nullptr;
  if (nx == 1) return v;
  copy = Rf_allocVector(REALSXP, XLENGTH(x));
  double* c = REAL(copy);
  for (R_xlen_t t = 0; t < nt; ++t)
    for (R_xlen_t k = 0; k < nx; ++k) c[k + nx * t] = v[t + nt * k];
  return c;
}

struct Flags {
  bool scaled, filtered, gradient, exact, fixed_state;
};

bool user_flags(SEXP flags, Flags& f) {
  return TYPEOF(flags) == VECSXP && XLENGTH(flags) == 5 &&
         flag(VECTOR_ELT(flags, 0), f.scaled) &&
         flag(VECTOR_ELT(flags, 1), f.filtered) &&
         flag(VECTOR_ELT(flags, 2), f.gradient) &&
         flag(VECTOR_ELT(flags, 3), f.exact) &&
         flag(VECTOR_ELT(flags, 4), f.fixed_state);
}

// The fixed-state form's value, or the reason it does not apply (with the
// time point from 1 where the lags part).
SEXP fixed_value(const filter::Input& in, int burn) {
  filter::Unfixed why = filter::Unfixed::ok;
  int at = 0;
  const double ll = host::guarded([&] {
    why = filter::fixed_structure(in);
    return why == filter::Unfixed::ok ? filter::fixed_state_loglik(in, burn, why, at) : NAN;
  });
  if (why == filter::Unfixed::ok) return Rf_ScalarReal(ll);
  char msg[256];
  if (why == filter::Unfixed::lags)
    std::snprintf(msg, sizeof msg, "%s (at time point %d)", filter::unfixed_reason(why), at + 1);
  else
    std::snprintf(msg, sizeof msg, "%s", filter::unfixed_reason(why));
  return Rf_mkString(msg);
}

// The filtered probabilities go back as the engine gives them for y
// without time stamps (R makes a ts of them) and a model without base
// regimes to sum them into (`base`, or a name R's `$` takes for it).
bool plain_filtered(SEXP model, SEXP y) {
  if (Rf_getAttrib(y, R_TspSymbol) != R_NilValue) return false;
  SEXP nms = Rf_getAttrib(model, R_NamesSymbol);
  if (TYPEOF(nms) != STRSXP) return false;
  for (R_xlen_t k = 0; k < XLENGTH(nms); ++k)
    if (std::strncmp(CHAR(STRING_ELT(nms, k)), "base", 4) == 0) return false;
  return true;
}

// list(loglik, filtered) as ms_loglik returns it, the nt x nm filtered
// probabilities named by regime.
SEXP with_filtered(double ll, SEXP filtered, SEXP regimes) {
  SEXP dn = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dn, 1, regimes);
  Rf_dimnamesgets(filtered, dn);
  const char* names[] = {"loglik", "filtered", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(ll));
  SET_VECTOR_ELT(out, 1, filtered);
  UNPROTECT(2);
  return out;
}

}  // namespace
}  // namespace entries
}  // namespace dravon

// model, y, x, burn and init as ms_loglik takes them; flags = list(scaled,
// filtered, gradient, exact, fixed_state). The log-likelihood (with the
// filtered probabilities for `filtered`), or NULL for R to take the call in
// full (see above).
extern "C" SEXP dravon_loglik_user(SEXP model, SEXP y, SEXP x, SEXP burn,
                                   SEXP init, SEXP flags) {
  using namespace dravon;
  entries::Flags f;
  if (!entries::user_flags(flags, f) || f.gradient ||
      (f.filtered && (f.fixed_state || !entries::plain_filtered(model, y))))
    return R_NilValue;
  SEXP ycopy = R_NilValue, xcopy = R_NilValue;
  filter::Dims d{};
  filter::Model m{};
  double b;
  // the model's ny first, to read y by it
  int n[4];
  if (TYPEOF(model) != VECSXP || !entries::model_dims(entries::named(model, "dims"), n))
    return R_NilValue;
  R_xlen_t nt = 0;
  const double* yv = entries::plain_observations(y, n[2], nt, ycopy);
  if (yv == nullptr || nt > 2147483647 ||
      !entries::user_model(model, static_cast<int>(nt), d, m))
    return R_NilValue;
  PROTECT(ycopy);
  const double* xv = entries::plain_inputs(x, d.nt, d.nx, xcopy);
  PROTECT(xcopy);
  if (xv == nullptr || !entries::whole(burn, 0, d.nt, b)) {
    UNPROTECT(2);
    return R_NilValue;
  }
  const R_xlen_t nm = d.nm, ne = d.ne;
  // pr, auc, Puc
  SEXP start = PROTECT(Rf_allocVector(REALSXP, nm + ne * nm + ne * ne * nm));
  double* pr = REAL(start);
  double* auc = pr + nm;
  double* Puc = auc + ne * nm;
  std::memset(pr, 0, sizeof(double) * XLENGTH(start));
  SEXP result = R_NilValue;
  if (entries::user_start(init, d, m, pr, auc, Puc)) {
    const filter::Input in{d, m, yv, xv, pr, auc, Puc};
    if (f.fixed_state) {
      SEXP v = entries::fixed_value(in, static_cast<int>(b));
      if (TYPEOF(v) == REALSXP) result = v;
    } else {
      filter::Options opt;
      opt.scaled = f.scaled;
      opt.exact = f.exact;
      opt.burn = static_cast<int>(b);
      SEXP filtered = PROTECT(f.filtered ? Rf_allocMatrix(REALSXP, d.nt, d.nm) : R_NilValue);
      double* out = f.filtered ? REAL(filtered) : nullptr;
      const double ll = host::guarded([&] { return filter::loglik_only(in, opt, out); });
      if (std::isfinite(ll))
        result = f.filtered ? entries::with_filtered(ll, filtered, entries::named(model, "regimes"))
                            : Rf_ScalarReal(ll);
      UNPROTECT(1);
    }
  }
  UNPROTECT(3);
  return result;
}

// dims, model, init, y and x as dravon_loglik reads them (checked the same
// way). The log-likelihood in the form for a model whose regime fixes its
// state (filter/fixed_state.h), or a string saying why the model is not
// one.
extern "C" SEXP dravon_loglik_fixed(SEXP dims, SEXP model, SEXP init, SEXP y,
                                    SEXP x) {
  const dravon::entries::CallArgs args("dravon_loglik_fixed");
  const dravon::filter::Input in =
      dravon::entries::decode_input(args, dims, model, init, y, x);
  const int burn = dravon::entries::burn_in(args, init, in.d.nt);
  return dravon::entries::fixed_value(in, burn);
}
