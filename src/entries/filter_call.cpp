// .Call entry of the full filter: the input decoded into the engine's
// Input, every output of the table allocated here with its dims, then the
// engine's full filter over them.
#include "entries/calls.h"
#include "entries/filter_args.h"
#include "entries/options.h"
#include "filter/run.h"
#include "host/host.h"
#include "kernels/dense.h"

namespace {

namespace filter = dravon::filter;

// Elements of an output, in double so that no product overflows.
double elements(const filter::Shape& z) {
  double n = 1.0;
  for (int e = 0; e < z.rank; ++e) n *= static_cast<double>(z.extent[e]);
  return n;
}

// Whether output k is kept over time.
bool kept(const filter::Options& opt, int k) {
  return ((static_cast<unsigned>(opt.keep) >> k) & 1u) != 0;
}

// The shape of output k as the call stores it: of every time point, or of
// one (two slices of the outputs indexed by regime and slice).
filter::Shape stored_shape(int k, const filter::Dims& d, const filter::Options& opt) {
  filter::Shape z = filter::shape_of(k, d);
  if (!kept(opt, k))
    z.extent[z.rank - 1] = filter::outputs[k].index == filter::Index::regime ? 2 : 1;
  return z;
}

struct Request {
  filter::Dims d;
  filter::Options opt;
};

// list(<every output of the table>, loglik), each output with its dims,
// with the attribute terms, one per time point.
SEXP allocate(void* data) {
  const Request& r = *static_cast<const Request*>(data);
  const filter::Dims& d = r.d;
  const char* names[filter::out::count + 2];
  for (int k = 0; k < filter::out::count; ++k) names[k] = filter::outputs[k].name;
  names[filter::out::count] = "loglik";
  names[filter::out::count + 1] = "";
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  for (int k = 0; k < filter::out::count; ++k) {
    const filter::Shape z = stored_shape(k, d, r.opt);
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, z.rank));
    for (int e = 0; e < z.rank; ++e) INTEGER(dim)[e] = static_cast<int>(z.extent[e]);
    SEXP a = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(elements(z))));
    Rf_setAttrib(a, R_DimSymbol, dim);
    SET_VECTOR_ELT(result, k, a);
    UNPROTECT(2);
  }
  SET_VECTOR_ELT(result, filter::out::count, Rf_allocVector(REALSXP, 1));
  SEXP terms = PROTECT(Rf_allocVector(REALSXP, d.nt));
  Rf_setAttrib(result, Rf_install("terms"), terms);
  UNPROTECT(2);
  return result;
}

SEXP out_of_memory(SEXP, void*) { return R_NilValue; }

}  // namespace

// dims, model, init, y and x as dravon_loglik reads them; options =
// list(scaled, trace, keep), trace being kfilter_timeloop's trace control
// and keep the bits of the outputs kept over time (see filter/options.h);
// the first init$burn time points are filtered but not summed. Returns
// list(<the outputs of filter/outputs.h>, loglik), arrays in
// kfilter_timeloop's layouts (the outputs left untouched at a missing time
// point NA there; those not kept NULL), with the attribute "terms", each
// time point's log-likelihood term (0 where missing), or NULL when R cannot
// allocate the outputs.
extern "C" SEXP dravon_filter(SEXP dims, SEXP model, SEXP init, SEXP y,
                              SEXP x, SEXP options) {
  const dravon::entries::CallArgs args("dravon_filter");
  const filter::Input in =
      dravon::entries::decode_input(args, dims, model, init, y, x);
  filter::Options opt = dravon::entries::decode_options(
      args, dravon::entries::filter_entry, options);
  if (opt.trace != 0 && opt.keep != -1)
    Rf_error("dravon_filter: options$keep cannot be given with a trace");
  opt.burn = dravon::entries::burn_in(args, init, in.d.nt);
  for (int k = 0; k < filter::out::count; ++k) {
    const double n = elements(stored_shape(k, in.d, opt));
    if (n > static_cast<double>(R_XLEN_T_MAX))
      Rf_error("dravon_filter: the output %s would have %.0f elements, more than R allows",
               filter::outputs[k].name, n);
  }
  Request request{in.d, opt};
  SEXP out = PROTECT(R_tryCatchError(allocate, &request, out_of_memory, nullptr));
  if (out == R_NilValue) {
    UNPROTECT(1);
    return R_NilValue;
  }
  double* arrays[filter::out::count];
  for (int k = 0; k < filter::out::count; ++k) {
    SEXP a = VECTOR_ELT(out, k);
    arrays[k] = REAL(a);
    dravon::fill(XLENGTH(a), filter::outputs[k].na_at_missing ? NA_REAL : 0.0,
                 arrays[k]);
  }
  filter::Tracks tracks = filter::full_tracks(in.d, arrays);
  // the outputs not kept: one slice, or the slices t and t+1
  for (int k = 0; k < filter::out::count; ++k)
    if (!kept(opt, k))
      tracks[k].mask = filter::outputs[k].index == filter::Index::regime ? 1 : 0;
  double* loglik = REAL(VECTOR_ELT(out, filter::out::count));
  double* terms = REAL(Rf_getAttrib(out, Rf_install("terms")));
  *loglik = dravon::host::guarded(
      [&] { return filter::run(in, tracks, opt, terms); });
  for (int k = 0; k < filter::out::count; ++k)
    if (!kept(opt, k)) SET_VECTOR_ELT(out, k, R_NilValue);
  UNPROTECT(1);
  return out;
}

// The table of outputs for R's result building: list(name, element,
// index, na_at_missing, smoother), one element per output; element the
// extents of one element ("ny", "ne"), index "from_to", "to_from" or
// "regime" (see filter/outputs.h).
extern "C" SEXP dravon_outputs(void) {
  const int n = filter::out::count;
  const char* columns[] = {"name", "element", "index", "na_at_missing",
                           "smoother", ""};
  SEXP table = PROTECT(Rf_mkNamed(VECSXP, columns));
  SEXP name = Rf_allocVector(STRSXP, n);
  SET_VECTOR_ELT(table, 0, name);
  SEXP element = Rf_allocVector(VECSXP, n);
  SET_VECTOR_ELT(table, 1, element);
  SEXP index = Rf_allocVector(STRSXP, n);
  SET_VECTOR_ELT(table, 2, index);
  SEXP na = Rf_allocVector(LGLSXP, n);
  SET_VECTOR_ELT(table, 3, na);
  SEXP smoother = Rf_allocVector(LGLSXP, n);
  SET_VECTOR_ELT(table, 4, smoother);
  const char* indices[] = {"from_to", "to_from", "regime"};
  for (int k = 0; k < n; ++k) {
    const filter::Output& o = filter::outputs[k];
    SET_STRING_ELT(name, k, Rf_mkChar(o.name));
    int rank = 0;
    for (filter::Extent e : o.element) rank += e != filter::Extent::none;
    SEXP extents = Rf_allocVector(STRSXP, rank);
    SET_VECTOR_ELT(element, k, extents);
    for (int e = 0; e < rank; ++e)
      SET_STRING_ELT(extents, e,
                     Rf_mkChar(o.element[e] == filter::Extent::ny ? "ny" : "ne"));
    SET_STRING_ELT(index, k, Rf_mkChar(indices[static_cast<int>(o.index)]));
    LOGICAL(na)[k] = o.na_at_missing;
    LOGICAL(smoother)[k] = o.smoother;
  }
  UNPROTECT(1);
  return table;
}
