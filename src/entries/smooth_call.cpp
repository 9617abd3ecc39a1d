// .Call entry of Kim's smoother: the filter's arrays in, checked against the
// dimensions; the smoothed arrays out, allocated here with their dims.
#include "entries/smooth_call.h"

#include <cmath>
#include <initializer_list>

#include "entries/call_args.h"
#include "entries/options.h"
#include "host/host.h"
#include "smoother/smoother.h"

namespace {

// A double array with the given extents, stored as element k of list.
double* array(SEXP list, R_xlen_t k, std::initializer_list<R_xlen_t> extents) {
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(extents.size())));
  R_xlen_t n = 1, e = 0;
  for (R_xlen_t x : extents) {
    INTEGER(dim)[e++] = static_cast<int>(x);
    n *= x;
  }
  SEXP a = PROTECT(Rf_allocVector(REALSXP, n));
  Rf_setAttrib(a, R_DimSymbol, dim);
  SET_VECTOR_ELT(list, k, a);
  UNPROTECT(2);
  return REAL(a);
}

}  // namespace

// dims = c(nt, nm, ne); H ne x ne x nm, or with a slice per time point;
// filtered = list(pr, tpr, auc, Puc, ap, Pp) as the filter leaves them, and
// utpr when options$pair is TRUE (the
// backward step weighs the earlier regime with the posterior pair weights
// instead of Kim's prior ones). Returns list(prob, joint, state, cov,
// mixed_state, mixed_cov), every slice 0 .. nt given all the data.
extern "C" SEXP dravon_smooth(SEXP dims, SEXP H, SEXP filtered, SEXP options) {
  const dravon::entries::CallArgs args("dravon_smooth");
  if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 3)
    Rf_error("dravon_smooth: dims must be an integer vector c(nt, nm, ne)");
  if (TYPEOF(filtered) != VECSXP)
    Rf_error("dravon_smooth: filtered must be a list");
  const bool pair =
      dravon::entries::decode_options(args, dravon::entries::smooth, options).pair;
  const int* n = INTEGER(dims);
  for (int k = 0; k < 3; ++k)
    if (n[k] == NA_INTEGER || n[k] < (k == 0 ? 0 : 1))
      Rf_error("dravon_smooth: dims[%d] must be at least %d", k + 1,
               k == 0 ? 0 : 1);
  args.within_limit(static_cast<double>(n[2]) * n[2] * n[1] * n[1] * n[0]);
  args.within_limit(static_cast<double>(n[2]) * n[2] * n[1] * (n[0] + 1.0));
  const R_xlen_t nt = n[0], nm = n[1], ne = n[2];
  const R_xlen_t nn = ne * ne, pairs = nm * nm * nt;
  const dravon::smoother::Dims d{nt, nm, ne};
  const R_xlen_t H_slices =
      args.time_slices(H, nn * nm, nt > 0 ? nt : 1, "H", "ne x ne x nm");
  const dravon::smoother::Filtered f{
      REAL(H), H_slices > 1 ? nn * nm : 0,
      args.doubles(args.element(filtered, "pr"), nm * (nt + 1), "pr"),
      args.doubles(args.element(filtered, "tpr"), pairs, "tpr"),
      pair
          ? args.doubles(args.element(filtered, "utpr"), pairs, "utpr")
          : nullptr,
      args.doubles(args.element(filtered, "auc"), ne * nm * (nt + 1), "auc"),
      args.doubles(args.element(filtered, "Puc"), nn * nm * (nt + 1), "Puc"),
      args.doubles(args.element(filtered, "ap"), ne * pairs, "ap"),
      args.doubles(args.element(filtered, "Pp"), nn * pairs, "Pp")};
  const char* names[] = {"prob", "joint", "state", "cov", "mixed_state",
                         "mixed_cov", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  const dravon::smoother::Smoothed s{
      array(result, 0, {nm, nt + 1}),
      array(result, 1, {nm, nm, nt}),
      array(result, 2, {ne, nm, nt + 1}),
      array(result, 3, {ne, ne, nm, nt + 1}),
      array(result, 4, {ne, nt + 1}),
      array(result, 5, {ne, ne, nt + 1})};
  dravon::host::guarded([&] { dravon::smoother::smooth(d, f, s); });
  UNPROTECT(1);
  return result;
}

// dims = c(nt, nm); filtered = list(pr, tpr) as for dravon_smooth. Returns
// list(prob, joint), the bits of dravon_smooth's, without the states.
extern "C" SEXP dravon_smooth_regimes(SEXP dims, SEXP filtered) {
  const dravon::entries::CallArgs args("dravon_smooth_regimes");
  if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2)
    Rf_error("dravon_smooth_regimes: dims must be an integer vector c(nt, nm)");
  if (TYPEOF(filtered) != VECSXP)
    Rf_error("dravon_smooth_regimes: filtered must be a list");
  const int* n = INTEGER(dims);
  for (int k = 0; k < 2; ++k)
    if (n[k] == NA_INTEGER || n[k] < k)
      Rf_error("dravon_smooth_regimes: dims[%d] must be at least %d", k + 1, k);
  args.within_limit(static_cast<double>(n[1]) * n[1] * n[0]);
  const R_xlen_t nt = n[0], nm = n[1];
  const dravon::smoother::Dims d{nt, nm, 0};
  dravon::smoother::Filtered f{};
  f.pr = args.doubles(args.element(filtered, "pr"), nm * (nt + 1), "pr");
  f.tpr = args.doubles(args.element(filtered, "tpr"), nm * nm * nt, "tpr");
  const char* names[] = {"prob", "joint", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  dravon::smoother::Smoothed s{};
  s.prob = array(result, 0, {nm, nt + 1});
  s.joint = array(result, 1, {nm, nm, nt});
  dravon::host::guarded([&] { dravon::smoother::smooth_regimes(d, f, s); });
  UNPROTECT(1);
  return result;
}

// The regression EM's E-step from the likelihood-only filter's output:
// dims = c(nt, nm); p the transition (nm x nm, or with a slice per time
// point); pr0 (nm) the start; filtered (nt x nm) the filtered
// probabilities; ok (nt) the time points to keep. With pr = cbind(pr0,
// t(filtered)) and tpr[k, j, t] = p[k, j] pr[j, t] (the filter's prior
// pair weights), the smoothed probabilities give w = t(prob[, -1])[ok, ]
// and the expected moves N = matrix(.rowSums(joint), nm, nm) + 1e-8 (sums
// over time in long double, as .rowSums): list(w, N), w NULL where one is
// not finite.
extern "C" SEXP dravon_em_regimes(SEXP dims, SEXP p, SEXP pr0, SEXP filtered,
                                  SEXP ok) {
  const dravon::entries::CallArgs args("dravon_em_regimes");
  if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2)
    Rf_error("dravon_em_regimes: dims must be an integer vector c(nt, nm)");
  const int* n = INTEGER(dims);
  for (int k = 0; k < 2; ++k)
    if (n[k] == NA_INTEGER || n[k] < 1)
      Rf_error("dravon_em_regimes: dims[%d] must be at least 1", k + 1);
  args.within_limit(static_cast<double>(n[1]) * n[1] * n[0]);
  const R_xlen_t nt = n[0], nm = n[1], nn = nm * nm;
  const R_xlen_t p_slices = args.time_slices(p, nn, nt, "p", "nm x nm");
  const double* pv = REAL(p);
  const double* start = args.doubles(pr0, nm, "pr0");
  const double* filt = args.doubles(filtered, nt * nm, "filtered");
  if (TYPEOF(ok) != LGLSXP || XLENGTH(ok) != nt)
    Rf_error("dravon_em_regimes: ok must be a logical vector of %lld elements",
             static_cast<long long>(nt));
  const int* keep = LOGICAL(ok);
  R_xlen_t nk = 0;
  for (R_xlen_t t = 0; t < nt; ++t) nk += keep[t] == TRUE;

  const char* in_names[] = {"pr", "tpr", ""};
  SEXP in = PROTECT(Rf_mkNamed(VECSXP, in_names));
  double* pr = array(in, 0, {nm, nt + 1});
  double* tpr = array(in, 1, {nm, nm, nt});
  for (R_xlen_t j = 0; j < nm; ++j) pr[j] = start[j];
  for (R_xlen_t t = 0; t < nt; ++t)
    for (R_xlen_t j = 0; j < nm; ++j) pr[j + nm * (t + 1)] = filt[t + nt * j];
  for (R_xlen_t t = 0; t < nt; ++t) {
    const double* pt = pv + (p_slices > 1 ? nn * t : 0);
    for (R_xlen_t j = 0; j < nm; ++j)
      for (R_xlen_t k = 0; k < nm; ++k)
        tpr[k + nm * j + nn * t] = pt[k + nm * j] * pr[j + nm * t];
  }
  const char* sm_names[] = {"prob", "joint", ""};
  SEXP sm = PROTECT(Rf_mkNamed(VECSXP, sm_names));
  dravon::smoother::Smoothed s{};
  s.prob = array(sm, 0, {nm, nt + 1});
  s.joint = array(sm, 1, {nm, nm, nt});
  dravon::smoother::Filtered f{};
  f.pr = pr;
  f.tpr = tpr;
  const dravon::smoother::Dims d{nt, nm, 0};
  dravon::host::guarded([&] { dravon::smoother::smooth_regimes(d, f, s); });

  const char* names[] = {"w", "N", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  double* w = array(result, 0, {nk, nm});
  bool finite = true;
  for (R_xlen_t j = 0; j < nm; ++j) {
    R_xlen_t r = 0;
    for (R_xlen_t t = 0; t < nt; ++t)
      if (keep[t] == TRUE) {
        const double v = s.prob[j + nm * (t + 1)];
        finite = finite && std::isfinite(v);
        w[r++ + nk * j] = v;
      }
  }
  if (!finite) SET_VECTOR_ELT(result, 0, R_NilValue);
  double* N = array(result, 1, {nm, nm});
  for (R_xlen_t i = 0; i < nn; ++i) {
    long double sum = 0.0;
    for (R_xlen_t t = 0; t < nt; ++t) sum += s.joint[i + nn * t];
    N[i] = static_cast<double>(sum) + 1e-8;
  }
  UNPROTECT(3);
  return result;
}
