// .Call entry of the full filter: the model checked against the dimensions,
// every output allocated here with its dims, then the filter of
// kfilter_timeloop run over them.
#include <cstring>

#include "entries/calls.h"
#include "entries/filter_args.h"
#include "filter/run.h"
#include "host/host.h"

namespace {

using dravon::filter::Dims;

// The outputs in the order of the result list, with their extents.
struct Output {
  const char* name;
  int rank;
  R_xlen_t extent[5];
};

constexpr int outputs = 13;

void output_shapes(const Dims& d, Output* o) {
  const R_xlen_t nt = d.nt, nm = d.nm, ne = d.ne, ny = d.ny;
  const Output shapes[outputs] = {
      {"v", 4, {ny, nm, nm, nt}},       {"F", 5, {ny, ny, nm, nm, nt}},
      {"pr", 2, {nm, nt + 1}},          {"tpr", 3, {nm, nm, nt}},
      {"utpr", 3, {nm, nm, nt}},        {"jd", 3, {nm, nm, nt}},
      {"auc", 3, {ne, nm, nt + 1}},     {"au", 4, {ne, nm, nm, nt}},
      {"ap", 4, {ne, nm, nm, nt}},      {"Puc", 4, {ne, ne, nm, nt + 1}},
      {"Pu", 5, {ne, ne, nm, nm, nt}},  {"Pp", 5, {ne, ne, nm, nm, nt}},
      {"terms", 1, {nt}}};
  for (int k = 0; k < outputs; ++k) o[k] = shapes[k];
}

// Elements of an output, in double so that no product overflows.
double elements(const Output& o) {
  double n = 1.0;
  for (int e = 0; e < o.rank; ++e) n *= static_cast<double>(o.extent[e]);
  return n;
}

SEXP allocate(void* data) {
  const Output* o = static_cast<const Output*>(data);
  const char* names[outputs + 2];
  for (int k = 0; k < outputs; ++k) names[k] = o[k].name;
  names[outputs] = "loglik";
  names[outputs + 1] = "";
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  for (int k = 0; k < outputs; ++k) {
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, o[k].rank));
    for (int e = 0; e < o[k].rank; ++e)
      INTEGER(dim)[e] = static_cast<int>(o[k].extent[e]);
    SEXP a = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(elements(o[k]))));
    Rf_setAttrib(a, R_DimSymbol, dim);
    SET_VECTOR_ELT(result, k, a);
    UNPROTECT(2);
  }
  SET_VECTOR_ELT(result, outputs, Rf_allocVector(REALSXP, 1));
  UNPROTECT(1);
  return result;
}

SEXP out_of_memory(SEXP, void*) { return R_NilValue; }

void fill(SEXP a, double value) {
  double* x = REAL(a);
  for (R_xlen_t k = 0; k < XLENGTH(a); ++k) x[k] = value;
}

void copy(const double* from, R_xlen_t n, SEXP to) {
  if (n > 0) std::memcpy(REAL(to), from, static_cast<std::size_t>(n) * sizeof(double));
}

}  // namespace

// dims, model, init, y and x as dravon_loglik reads them; scaled
// selects the log-sum-exp form, trace is kfilter_timeloop's trace control.
// Returns list(v, F, pr, tpr, utpr, jd, auc, au, ap, Puc, Pu, Pp, terms,
// loglik), arrays in kfilter_timeloop's layouts (v and jd NA where a time
// point is missing), terms each time point's log-likelihood term (0 where
// missing), or NULL when R cannot allocate the outputs.
extern "C" SEXP dravon_filter(SEXP dims, SEXP model, SEXP init, SEXP y,
                              SEXP x, SEXP scaled, SEXP trace) {
  const dravon::entries::CallArgs args("dravon_filter");
  const dravon::entries::FilterArgs a =
      dravon::entries::filter_args(args, dims, model, init, y, x);
  if (TYPEOF(trace) != INTSXP || XLENGTH(trace) != 1 ||
      INTEGER(trace)[0] == NA_INTEGER)
    Rf_error("dravon_filter: trace must be one integer");
  Output o[outputs];
  output_shapes(a.d, o);
  for (int k = 0; k < outputs; ++k)
    if (elements(o[k]) > static_cast<double>(R_XLEN_T_MAX))
      Rf_error("dravon_filter: the output %s would have %.0f elements, more than R allows",
               o[k].name, elements(o[k]));
  SEXP out = PROTECT(R_tryCatchError(allocate, o, out_of_memory, nullptr));
  if (out == R_NilValue) {
    UNPROTECT(1);
    return R_NilValue;
  }
  for (int k = 0; k < outputs; ++k) {
    const bool kept_at_missing = k == 0 || k == 5;  // v, jd
    fill(VECTOR_ELT(out, k), kept_at_missing ? NA_REAL : 0.0);
  }
  const Dims& d = a.d;
  const R_xlen_t nm = d.nm, ne = d.ne;
  copy(a.pr0, nm, VECTOR_ELT(out, 2));
  copy(a.auc0, ne * nm, VECTOR_ELT(out, 6));
  copy(a.Puc0, ne * ne * nm, VECTOR_ELT(out, 9));
  int n[5] = {d.nt, d.nm, d.ne, d.ny, d.nx};
  int trace_value = INTEGER(trace)[0];
  double spare = 0.0;
  auto at = [&](int k) { return REAL(VECTOR_ELT(out, k)); };
  auto in = [](const double* p) { return const_cast<double*>(p); };
  const dravon::filter::Args call{
      &n[0], &n[1], &n[2], &n[3], &n[4],
      in(a.m.c), in(a.m.H), in(a.m.B), in(a.m.K), in(a.m.G), in(a.m.R), in(a.m.W),
      at(0), at(1), at(2), at(3), at(4), at(5), &spare,
      at(6), at(7), at(8), in(a.m.p), at(9), at(10), at(11),
      in(a.y), in(a.x), at(13), &trace_value};
  const dravon::filter::Options options{Rf_asLogical(scaled) == TRUE,
                                        a.m.p_step, a.m, a.burn, at(12)};
  dravon::host::guarded([&] { dravon::filter::run(call, options); });
  UNPROTECT(1);
  return out;
}
