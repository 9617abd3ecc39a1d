// .Call entries of the R interface: R objects in, checked against the
// dimensions, then handed to the filter as plain arrays.
#include "entries/calls.h"

#include "filter/run.h"
#include "entries/filter_args.h"
#include "host/host.h"

// dims = c(nt, nm, ne, ny, nx); model = list(c, H, B, K, G, R, W, p), p
// nm x nm or nm x nm x nt; init = list(pr, auc, Puc) (the starting slice);
// y ny x nt, x nx x nt.
// Returns the log-likelihood, or list(loglik, filtered) when probs is TRUE;
// exact = FALSE forms H Puc H' as (H Puc) H'; the first init$burn time
// points (none without it) are filtered but not summed.
extern "C" SEXP dravon_loglik(SEXP dims, SEXP model, SEXP init, SEXP y,
                              SEXP x, SEXP scaled, SEXP probs, SEXP exact) {
  const dravon::entries::CallArgs args("dravon_loglik");
  const dravon::entries::FilterArgs a =
      dravon::entries::filter_args(args, dims, model, init, y, x);
  const dravon::filter::LoglikInput in{a.d,    a.m,      a.y,    a.x,
                                       a.pr0,  a.auc0,   a.Puc0,
                                       Rf_asLogical(scaled) == TRUE,
                                       Rf_asLogical(exact) != FALSE,
                                       a.burn};
  const int* n = INTEGER(dims);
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
