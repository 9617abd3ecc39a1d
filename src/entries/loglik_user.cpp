// .Call entries of ms_loglik: its common case as the user calls it, checked
// here in one pass, and the form for models whose regime fixes the state.
//
// The common case is a model of ms_model()'s shape with double arrays of
// the dimensions' lengths, plain observations (a double vector or ts, a
// double matrix for several series) and inputs as plain doubles, the
// starting values as resolve_init takes them (user_start.h) and the flags
// TRUE or FALSE. It gives the bits of R's full path, which builds the same
// arrays and calls the same engines, in the shapes R gives them: the
// gradient in the model's shapes, the filtered probabilities named by
// regime (summed into the base regimes of a model that has them) and with
// y's time stamps. Anything else, anything to report and a value that is
// not finite give NULL: R then checks, reports and recomputes in full, so
// that every message is R's own.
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
#include "gradient/gradient.h"
#include "host/host.h"
#include "kernels/dense.h"

namespace dravon {
namespace entries {
namespace {

using filter::index_t;

SEXP named(SEXP list, const char* name) {
  return CallArgs("ms_loglik").optional_element(list, name);
}

// The model's elements that the entry reads, each the first of its exact
// name, found in one pass over the names (R_NilValue where there is none);
// partial_base: a name that begins with "base" and is not "base", which
// R's model$base would take where there is no "base".
enum Field { f_c, f_H, f_B, f_K, f_G, f_R, f_W, f_p, f_dims, f_regimes, f_varying, f_base, n_fields };

struct Fields {
  SEXP at[n_fields];
  bool partial_base = false;
};

bool model_fields(SEXP model, Fields& f) {
  static const char* const names[] = {"c", "H",    "B",       "K",       "G",   "R",
                                      "W", "p", "dims", "regimes", "varying", "base"};
  for (SEXP& a : f.at) a = R_NilValue;
  bool found[n_fields] = {};
  SEXP nms = Rf_getAttrib(model, R_NamesSymbol);
  if (TYPEOF(model) != VECSXP || TYPEOF(nms) != STRSXP) return false;
  for (R_xlen_t k = 0; k < XLENGTH(nms); ++k) {
    const char* s = CHAR(STRING_ELT(nms, k));
    int j = 0;
    while (j < n_fields && (s[0] != names[j][0] || std::strcmp(s, names[j]) != 0)) ++j;
    if (j < n_fields && !found[j]) {
      found[j] = true;
      f.at[j] = VECTOR_ELT(model, k);
    } else if (j == n_fields && std::strncmp(s, "base", 4) == 0) {
      f.partial_base = true;
    }
  }
  return true;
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

// The system arrays of the model as decode_model reads them, for nt time
// points; false where a length or type does not fit.
bool model_arrays(const Fields& f, const filter::Dims& d, filter::Model& m) {
  const R_xlen_t nt = d.nt, nm = d.nm, ne = d.ne, ny = d.ny, nx = d.nx;
  struct Row {
    Field field;
    R_xlen_t n;
    const double** data;
    index_t* step;
  } rows[] = {{f_c, ne * nm, &m.c, &m.c_step},
              {f_H, ne * ne * nm, &m.H, &m.H_step},
              {f_B, ny * nx * nm, &m.B, &m.B_step},
              {f_K, ne * ne * nm, &m.K, &m.K_step},
              {f_G, ne * ne * nm, &m.G, &m.G_step},
              {f_R, ny * ny * nm, &m.R, &m.R_step},
              {f_W, ny * ne * nm, &m.W, &m.W_step}};
  for (const Row& r : rows) {
    SEXP a = f.at[r.field];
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
int varying_slices(SEXP model, SEXP v) {
  if (v == R_NilValue || (TYPEOF(v) == STRSXP && XLENGTH(v) == 0)) return 1;
  if (TYPEOF(v) != STRSXP || STRING_ELT(v, 0) == NA_STRING) return -1;
  SEXP dim = Rf_getAttrib(named(model, CHAR(STRING_ELT(v, 0))), R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) == 0) return -1;
  return INTEGER(dim)[XLENGTH(dim) - 1];
}

// The model: an ms_model of the dimensions n (model_dims) whose regime
// names and transition matrices are what ms_loglik checks, and whose arrays
// fit them, for nt time points.
bool user_model(SEXP model, const Fields& f, const int* n, int nt, filter::Dims& d,
                filter::Model& m) {
  if (!Rf_inherits(model, "ms_model")) return false;
  d = filter::Dims{nt, n[0], n[1], n[2], n[3]};
  SEXP rg = f.at[f_regimes];
  if (TYPEOF(rg) != STRSXP || XLENGTH(rg) != d.nm) return false;
  for (R_xlen_t k = 0; k < d.nm; ++k)
    if (STRING_ELT(rg, k) == NA_STRING) return false;
  SEXP p = f.at[f_p];
  const int kp = transition_slices(p, d.nm);
  const int ka = varying_slices(model, f.at[f_varying]);
  if ((kp != 1 && kp != nt) || (ka != 1 && ka != nt)) return false;
  if (!model_arrays(f, d, m)) return false;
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
  if (!r_sum_finite(v, XLENGTH(x))) return nullptr;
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

// The base regimes the nm regimes sum into, as base_map reads them.
struct Base {
  SEXP names = R_NilValue;  // the levels; R_NilValue: no base regimes
  const int* of = nullptr;  // each regime's base, from 1
};

// b: NULL, or a factor (of class "factor" alone) of nm codes without NA
// whose levels (plain names) are all used. False for anything else, which
// R's path refuses or reads another way.
bool base_regimes(SEXP b, int nm, Base& base) {
  if (b == R_NilValue) return true;
  SEXP cl = Rf_getAttrib(b, R_ClassSymbol);
  SEXP lv = Rf_getAttrib(b, R_LevelsSymbol);
  if (TYPEOF(b) != INTSXP || XLENGTH(b) != nm || TYPEOF(cl) != STRSXP ||
      XLENGTH(cl) != 1 || std::strcmp(CHAR(STRING_ELT(cl, 0)), "factor") != 0 ||
      TYPEOF(lv) != STRSXP || ATTRIB(lv) != R_NilValue || XLENGTH(lv) == 0)
    return false;
  const R_xlen_t k = XLENGTH(lv);
  // R's allocator: a failure is R's error, not an exception across .Call
  char* used = R_alloc(static_cast<std::size_t>(k), 1);
  std::memset(used, 0, static_cast<std::size_t>(k));
  const int* of = INTEGER(b);
  for (int j = 0; j < nm; ++j) {
    if (of[j] == NA_INTEGER || of[j] < 1 || of[j] > k) return false;
    used[of[j] - 1] = 1;
  }
  for (R_xlen_t u = 0; u < k; ++u)
    if (used[u] == 0) return false;
  base.names = lv;
  base.of = of;
  return true;
}

// The time stamps stats::ts(m, start = tsp[1], frequency = tsp[3]) gives
// the nt rows of m, into out; false where ts() would round the frequency
// or stop (left to R), or the option ts.eps is not one number.
bool ts_stamps(const double* tsp, R_xlen_t nt, double* out) {
  static SEXP eps_symbol = Rf_install("ts.eps");
  SEXP eps = Rf_GetOption1(eps_symbol);
  if (TYPEOF(eps) != REALSXP || XLENGTH(eps) != 1) return false;
  const double e = REAL(eps)[0], f = tsp[2], start = tsp[0];
  const double d = std::fabs(f - std::nearbyint(f));
  if (!(f > 0.0) || (f > 1.0 && d > 0.0 && d < e)) return false;
  // end = start + (ndata - 1) / frequency, whole cycles after start
  const double end = start + static_cast<double>(nt - 1) / f;
  const double cycles = (end - start) * f;
  if (!(start <= end) || std::fabs(std::nearbyint(cycles) - cycles) > e * std::fmax(cycles, 1.0) ||
      std::floor(cycles + 1.01) != static_cast<double>(nt))
    return false;
  out[0] = start;
  out[1] = end;
  out[2] = f;
  return true;
}

// The class stats::ts() gives a matrix of several series (its default
// differs between versions of R), asked of R once; R_NilValue if that
// fails.
SEXP mts_class() {
  static SEXP cls = nullptr;
  if (cls != nullptr) return cls;
  SEXP fn = PROTECT(Rf_lang3(Rf_install("::"), Rf_install("stats"), Rf_install("ts")));
  SEXP m = PROTECT(Rf_allocMatrix(REALSXP, 1, 2));
  REAL(m)[0] = REAL(m)[1] = 0.0;
  SEXP call = PROTECT(Rf_lang2(fn, m));
  int failed = 0;
  SEXP res = R_tryEvalSilent(call, R_BaseEnv, &failed);
  cls = failed ? R_NilValue : Rf_getAttrib(res, R_ClassSymbol);
  R_PreserveObject(cls);
  UNPROTECT(3);
  return cls;
}

// The nt x nm filtered probabilities p summed into the base regimes, an
// nt x k matrix: out[, b] = 0 + p[, j] + ... over the regimes j of base b in
// order, as to_base sums them.
SEXP to_base(SEXP p, R_xlen_t nt, int nm, const Base& base) {
  const R_xlen_t k = XLENGTH(base.names);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(nt), static_cast<int>(k)));
  double* o = REAL(out);
  const double* v = REAL(p);
  for (R_xlen_t e = 0; e < nt * k; ++e) o[e] = 0.0;
  for (int j = 0; j < nm; ++j) {
    double* col = o + nt * (base.of[j] - 1);
    for (R_xlen_t t = 0; t < nt; ++t) col[t] = col[t] + v[t + nt * j];
  }
  UNPROTECT(1);
  return out;
}

// The filtered probabilities as ms_loglik gives them: named by regime (or
// summed into the base regimes), a ts of y's time stamps where y has them.
// R_NilValue where R's path must shape them.
SEXP shaped_filtered(SEXP p, R_xlen_t nt, int nm, SEXP regimes, const Base& base, SEXP y) {
  double stamps[3];
  SEXP tsp = Rf_getAttrib(y, R_TspSymbol);
  if (tsp != R_NilValue && (TYPEOF(tsp) != REALSXP || XLENGTH(tsp) != 3 ||
                            !ts_stamps(REAL(tsp), nt, stamps)))
    return R_NilValue;
  SEXP out = PROTECT(base.of == nullptr ? p : to_base(p, nt, nm, base));
  SEXP dn = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dn, 1, base.of == nullptr ? regimes : base.names);
  Rf_dimnamesgets(out, dn);
  if (tsp != R_NilValue) {
    SEXP cls = Rf_ncols(out) > 1 ? mts_class() : Rf_mkString("ts");
    if (cls == R_NilValue) {
      UNPROTECT(2);
      return R_NilValue;
    }
    PROTECT(cls);
    SEXP s = PROTECT(Rf_allocVector(REALSXP, 3));
    std::memcpy(REAL(s), stamps, sizeof stamps);
    Rf_setAttrib(out, R_TspSymbol, s);
    Rf_classgets(out, cls);
    UNPROTECT(2);
  }
  UNPROTECT(2);
  return out;
}

// list(loglik, filtered) as ms_loglik returns it.
SEXP with_filtered(double ll, SEXP filtered) {
  const char* names[] = {"loglik", "filtered", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(ll));
  SET_VECTOR_ELT(out, 1, filtered);
  UNPROTECT(1);
  return out;
}

// The log-likelihood with its gradient as R's path gives it: attribute
// "gradient" a list of the arrays' gradients in the model's shapes, prob's
// named by regime, state's ne x nm and cov's ne x ne x nm. R_NilValue where
// the gradient is NaN (R's path says why) or the regime names carry
// attributes.
SEXP with_gradient(const filter::Input& in, const filter::Options& opt, const Fields& fields) {
  SEXP regimes = fields.at[f_regimes];
  if (ATTRIB(regimes) != R_NilValue) return R_NilValue;
  const filter::Dims& d = in.d;
  const filter::Model& m = in.m;
  const R_xlen_t nt = d.nt, nm = d.nm, ne = d.ne, ny = d.ny, nx = d.nx;
  const auto length = [&](R_xlen_t n, index_t step) { return step > 0 ? n * nt : n; };
  // in R's order: c, H, G, K, W, B, R, p, prob, state, cov
  const char* names[] = {"c", "H", "G", "K", "W", "B", "R", "p", "prob", "state", "cov", ""};
  const R_xlen_t lengths[] = {length(ne * nm, m.c_step),      length(ne * ne * nm, m.H_step),
                              length(ne * ne * nm, m.G_step), length(ne * ne * nm, m.K_step),
                              length(ny * ne * nm, m.W_step), length(ny * nx * nm, m.B_step),
                              length(ny * ny * nm, m.R_step), length(nm * nm, m.p_step),
                              nm, ne * nm, ne * ne * nm};
  SEXP g = PROTECT(Rf_mkNamed(VECSXP, names));
  double* out[11];
  for (int k = 0; k < 11; ++k) {
    SET_VECTOR_ELT(g, k, Rf_allocVector(REALSXP, lengths[k]));
    out[k] = REAL(VECTOR_ELT(g, k));
  }
  const gradient::Gradient grad{out[0], out[1], out[5], out[3], out[2], out[6],
                                out[4], out[7], out[8], out[9], out[10]};
  const gradient::Result r = host::guarded([&] { return gradient::loglik_gradient(in, opt, grad); });
  if (r.outcome != gradient::Outcome::ok) {
    UNPROTECT(1);
    return R_NilValue;
  }
  const Field of[] = {f_c, f_H, f_G, f_K, f_W, f_B, f_R, f_p};
  for (int k = 0; k < 8; ++k) {
    SEXP dim = Rf_getAttrib(fields.at[of[k]], R_DimSymbol);
    if (dim != R_NilValue) Rf_setAttrib(VECTOR_ELT(g, k), R_DimSymbol, dim);
  }
  Rf_namesgets(VECTOR_ELT(g, 8), regimes);
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
  INTEGER(dim)[0] = INTEGER(dim)[1] = d.ne;
  INTEGER(dim)[2] = d.nm;
  Rf_setAttrib(VECTOR_ELT(g, 10), R_DimSymbol, dim);
  SEXP dim2 = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim2)[0] = d.ne;
  INTEGER(dim2)[1] = d.nm;
  Rf_setAttrib(VECTOR_ELT(g, 9), R_DimSymbol, dim2);
  SEXP ll = PROTECT(Rf_ScalarReal(r.loglik));
  static SEXP gradient_symbol = Rf_install("gradient");
  Rf_setAttrib(ll, gradient_symbol, g);
  UNPROTECT(4);
  return ll;
}

}  // namespace
}  // namespace entries
}  // namespace dravon

// model, y, x, burn and init as ms_loglik takes them; flags = list(scaled,
// filtered, gradient, exact, fixed_state). The log-likelihood (with the
// filtered probabilities for `filtered`, its gradient for `gradient`), or
// NULL for R to take the call in full (see above).
extern "C" SEXP dravon_loglik_user(SEXP model, SEXP y, SEXP x, SEXP burn,
                                   SEXP init, SEXP flags) {
  using namespace dravon;
  entries::Flags f;
  entries::Fields fields;
  // R's path refuses these pairs of flags; model$base by a partial name is
  // left to it
  if (!entries::user_flags(flags, f) ||
      (f.gradient && (f.filtered || !f.exact || f.fixed_state)) ||
      (f.filtered && f.fixed_state) || !entries::model_fields(model, fields) ||
      (f.filtered && fields.at[entries::f_base] == R_NilValue && fields.partial_base))
    return R_NilValue;
  SEXP ycopy = R_NilValue, xcopy = R_NilValue;
  filter::Dims d{};
  filter::Model m{};
  entries::Base base;
  double b;
  // the model's ny first, to read y by it
  int n[4];
  if (!entries::model_dims(fields.at[entries::f_dims], n)) return R_NilValue;
  R_xlen_t nt = 0;
  const double* yv = entries::plain_observations(y, n[2], nt, ycopy);
  if (yv == nullptr || nt > 2147483647 ||
      !entries::user_model(model, fields, n, static_cast<int>(nt), d, m) ||
      (f.filtered && !entries::base_regimes(fields.at[entries::f_base], d.nm, base)))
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
    filter::Options opt;
    opt.scaled = f.scaled;
    opt.exact = f.exact;
    opt.burn = static_cast<int>(b);
    if (f.fixed_state) {
      SEXP v = entries::fixed_value(in, static_cast<int>(b));
      if (TYPEOF(v) == REALSXP) result = v;
    } else if (f.gradient) {
      result = entries::with_gradient(in, opt, fields);
    } else {
      SEXP filtered = PROTECT(f.filtered ? Rf_allocMatrix(REALSXP, d.nt, d.nm) : R_NilValue);
      double* out = f.filtered ? REAL(filtered) : nullptr;
      const double ll = host::guarded([&] { return filter::loglik_only(in, opt, out); });
      if (std::isfinite(ll) && !f.filtered) result = Rf_ScalarReal(ll);
      if (std::isfinite(ll) && f.filtered) {
        SEXP shaped = PROTECT(entries::shaped_filtered(filtered, d.nt, d.nm,
                                                       fields.at[entries::f_regimes], base, y));
        if (shaped != R_NilValue) result = entries::with_filtered(ll, shaped);
        UNPROTECT(1);
      }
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
