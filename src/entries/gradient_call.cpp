// .Call entry of the gradient: every array checked against the dimensions,
// the gradient arrays allocated in R, then the compiled forward and
// backward passes.
#include "entries/gradient_call.h"

#include <cstdint>

#include "gradient/gradient.h"
#include "entries/filter_args.h"
#include "host/host.h"

namespace {

const char* const entry = "dravon_loglik_gradient";

// The model's arrays in the order of filter::Model and of the result.
const char* const arrays[] = {"c", "H", "B", "K", "G", "R", "W", "p"};
const char* const starts[] = {"pr", "auc", "Puc"};
const char* names[] = {"c", "H", "B", "K", "G", "R", "W", "p",
                       "prob", "state", "cov", ""};

}  // namespace

// dims = c(nt, nm, ne, ny, nx); model = list(c, H, B, K, G, R, W, p), p
// nm x nm or nm x nm x nt (its gradient has the same shape);
// init = list(pr, auc, Puc); y ny x nt, x nx x nt. Returns list(loglik,
// gradient (one vector per array, in `names` order), outcome =
// c(code, regime, time)): code 0 ok, 1 log-likelihood not finite, 2 a
// regime of probability 0 at slice `time` (both from 0) feeds it.
// zero_p TRUE: the elements of p's gradient where p = 0 are 0 rather than
// their derivatives (see loglik_gradient), for callers whose p's zeros are
// structural.
extern "C" SEXP dravon_loglik_gradient(SEXP dims, SEXP model, SEXP init,
                                       SEXP y, SEXP x, SEXP scaled,
                                       SEXP zero_p) {
  const dravon::entries::CallArgs args(entry);
  const int* n = dravon::entries::checked_dims(args, dims, model, init);
  const std::int64_t nt = n[0], nm = n[1], ne = n[2], ny = n[3], nx = n[4];
  SEXP p = args.element(model, "p");
  const R_xlen_t p_slices = args.slices(p, nm * nm, nt, "p", "nm x nm");
  const std::int64_t lengths[] = {ne * nm,      ne * ne * nm, ny * nx * nm,
                                  ne * ne * nm, ne * ne * nm, ny * ny * nm,
                                  ny * ne * nm, nm * nm * p_slices, nm,
                                  ne * nm,      ne * ne * nm};
  const double* model_in[8];
  for (int k = 0; k < 8; ++k)
    model_in[k] = args.doubles(args.element(model, arrays[k]), lengths[k],
                               arrays[k]);
  const double* start[3];
  for (int k = 0; k < 3; ++k)
    start[k] = args.doubles(args.element(init, starts[k]), lengths[8 + k],
                            starts[k]);
  dravon::filter::LoglikInput in{
      {n[0], n[1], n[2], n[3], n[4]},
      {model_in[0], model_in[1], model_in[2], model_in[3], model_in[4],
       model_in[5], model_in[6], model_in[7], p_slices > 1 ? nm * nm : 0},
      args.doubles(y, ny * nt, "y"), args.doubles(x, nx * nt, "x"),
      start[0], start[1], start[2], Rf_asLogical(scaled) == TRUE};
  SEXP gradient = PROTECT(Rf_mkNamed(VECSXP, names));
  double* out[11];
  for (int k = 0; k < 11; ++k) {
    SET_VECTOR_ELT(gradient, k, Rf_allocVector(REALSXP, lengths[k]));
    out[k] = REAL(VECTOR_ELT(gradient, k));
  }
  const dravon::gradient::Gradient g{out[0], out[1], out[2], out[3],
                                     out[4], out[5], out[6], out[7],
                                     out[8], out[9], out[10]};
  const dravon::gradient::Result r = dravon::host::guarded(
      [&] {
        return dravon::gradient::loglik_gradient(in, g,
                                                 Rf_asLogical(zero_p) == TRUE);
      });
  const char* parts[] = {"loglik", "gradient", "outcome", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, parts));
  SET_VECTOR_ELT(result, 0, Rf_ScalarReal(r.loglik));
  SET_VECTOR_ELT(result, 1, gradient);
  SEXP outcome = Rf_allocVector(INTSXP, 3);
  SET_VECTOR_ELT(result, 2, outcome);
  INTEGER(outcome)[0] = static_cast<int>(r.outcome);
  INTEGER(outcome)[1] = r.regime;
  INTEGER(outcome)[2] = r.time;
  UNPROTECT(2);
  return result;
}
