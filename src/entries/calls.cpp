// .Call entry of the likelihood-only filter: R objects decoded into the
// engine's Input, checked against the dimensions, then the lean filter.
#include "entries/calls.h"

#include "entries/filter_args.h"
#include "entries/options.h"
#include "filter/run.h"
#include "host/host.h"

// dims = c(nt, nm, ne, ny, nx); model = list(c, H, B, K, G, R, W, p), p
// nm x nm or nm x nm x nt; init = list(pr, auc, Puc) (the starting slice);
// y ny x nt, x nx x nt; options = list(scaled, exact, filtered). The first
// init$burn time points (none without it) are filtered but not summed.
// Returns the log-likelihood, or list(loglik, filtered) when filtered is
// TRUE; exact = FALSE forms H Puc H' as (H Puc) H' and takes the series of
// a diagonal R one at a time.
extern "C" SEXP dravon_loglik(SEXP dims, SEXP model, SEXP init, SEXP y,
                              SEXP x, SEXP options) {
  const dravon::entries::CallArgs args("dravon_loglik");
  const dravon::filter::Input in =
      dravon::entries::decode_input(args, dims, model, init, y, x);
  dravon::filter::Options opt =
      dravon::entries::decode_options(args, dravon::entries::loglik, options);
  opt.burn = dravon::entries::burn_in(args, init, in.d.nt);
  SEXP filtered = PROTECT(opt.filtered ? Rf_allocMatrix(REALSXP, in.d.nt, in.d.nm)
                                       : R_NilValue);
  double* out = opt.filtered ? REAL(filtered) : nullptr;
  const double loglik = dravon::host::guarded(
      [&] { return dravon::filter::loglik_only(in, opt, out); });
  SEXP result;
  if (opt.filtered) {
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
