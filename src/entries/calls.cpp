// .Call entries of the R interface: R objects in, checked against the
// dimensions, then handed to the filter as plain arrays.
#include "entries/calls.h"

#include <cstdint>

#include "filter/run.h"
#include "entries/call_args.h"
#include "host/host.h"

// dims = c(nt, nm, ne, ny, nx); model = list(c, H, B, K, G, R, W, p);
// init = list(pr, auc, Puc) (the starting slice); y ny x nt, x nx x nt.
// Returns the log-likelihood, or list(loglik, filtered) when probs is TRUE.
extern "C" SEXP dravon_loglik(SEXP dims, SEXP model, SEXP init, SEXP y,
                              SEXP x, SEXP scaled, SEXP probs) {
  if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 5)
    Rf_error("dravon_loglik: dims must be an integer vector c(nt, nm, ne, ny, nx)");
  if (TYPEOF(model) != VECSXP || TYPEOF(init) != VECSXP)
    Rf_error("dravon_loglik: model and init must be lists");
  const int* n = INTEGER(dims);
  for (int k = 0; k < 5; ++k)
    if (n[k] == NA_INTEGER || n[k] < (k == 3 ? 1 : 0))
      Rf_error("dravon_loglik: dims[%d] must be at least %d", k + 1, k == 3 ? 1 : 0);
  const std::int64_t nt = n[0], nm = n[1], ne = n[2], ny = n[3], nx = n[4];
  const dravon::entries::CallArgs args("dravon_loglik");
  dravon::filter::LoglikInput in{
      {n[0], n[1], n[2], n[3], n[4]},
      {args.doubles(args.element(model, "c"), ne * nm, "c"),
       args.doubles(args.element(model, "H"), ne * ne * nm, "H"),
       args.doubles(args.element(model, "B"), ny * nx * nm, "B"),
       args.doubles(args.element(model, "K"), ne * ne * nm, "K"),
       args.doubles(args.element(model, "G"), ne * ne * nm, "G"),
       args.doubles(args.element(model, "R"), ny * ny * nm, "R"),
       args.doubles(args.element(model, "W"), ny * ne * nm, "W"),
       args.doubles(args.element(model, "p"), nm * nm, "p")},
      args.doubles(y, ny * nt, "y"),
      args.doubles(x, nx * nt, "x"),
      args.doubles(args.element(init, "pr"), nm, "init$pr"),
      args.doubles(args.element(init, "auc"), ne * nm, "init$auc"),
      args.doubles(args.element(init, "Puc"), ne * ne * nm, "init$Puc"),
      Rf_asLogical(scaled) == TRUE};
  const bool keep = Rf_asLogical(probs) == TRUE;
  SEXP filtered = PROTECT(keep ? Rf_allocMatrix(REALSXP, n[0], n[1])
                               : R_NilValue);
  double* out = keep ? REAL(filtered) : nullptr;
  const double loglik = dravon::host::guarded(
      [&] { return dravon::filter::loglik_only(in, out); });
  SEXP result;
  if (keep) {
    const char* names[] = {"loglik", "filtered", ""};
    result = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(result, 0, Rf_ScalarReal(loglik));
    SET_VECTOR_ELT(result, 1, filtered);
  } else {
    result = PROTECT(Rf_ScalarReal(loglik));
  }
  UNPROTECT(2);
  return result;
}
