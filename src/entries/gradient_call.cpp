// .Call entry of the gradient: every array checked against the dimensions,
// the gradient arrays allocated in R, then the compiled forward and
// backward passes.
#include "entries/gradient_call.h"

#include <cstdint>

#include "gradient/gradient.h"
#include "entries/filter_args.h"
#include "entries/options.h"
#include "host/host.h"

namespace {

const char* const entry = "dravon_loglik_gradient";

const char* names[] = {"c", "H", "B", "K", "G", "R", "W", "p",
                       "prob", "state", "cov", ""};

}  // namespace

// dims = c(nt, nm, ne, ny, nx); model = list(c, H, B, K, G, R, W, p), each
// one array or one slice per time point (its gradient has the same shape);
// init = list(pr, auc, Puc); y ny x nt, x nx x nt; options =
// list(scaled, zero_p); the first init$burn time points are filtered but
// not summed. Returns list(loglik,
// gradient (one vector per array, in `names` order), outcome =
// c(code, regime, time)): code 0 ok, 1 log-likelihood not finite, 2 a
// regime of probability 0 at slice `time` (both from 0) feeds it.
// options$zero_p TRUE: the elements of p's gradient where p = 0 are 0 rather than
// their derivatives (see loglik_gradient), for callers whose p's zeros are
// structural.
extern "C" SEXP dravon_loglik_gradient(SEXP dims, SEXP model, SEXP init,
                                       SEXP y, SEXP x, SEXP options) {
  const dravon::entries::CallArgs args(entry);
  const dravon::filter::Input in =
      dravon::entries::decode_input(args, dims, model, init, y, x);
  dravon::filter::Options opt =
      dravon::entries::decode_options(args, dravon::entries::gradient, options);
  opt.burn = dravon::entries::burn_in(args, init, in.d.nt);
  const std::int64_t nm = in.d.nm, ne = in.d.ne, ny = in.d.ny, nx = in.d.nx;
  const dravon::filter::Model& m = in.m;
  // The gradient of every array has the array's length.
  const auto length = [&](std::int64_t n, dravon::filter::index_t step) {
    return step > 0 ? n * in.d.nt : n;
  };
  const std::int64_t lengths[] = {length(ne * nm, m.c_step),
                                  length(ne * ne * nm, m.H_step),
                                  length(ny * nx * nm, m.B_step),
                                  length(ne * ne * nm, m.K_step),
                                  length(ne * ne * nm, m.G_step),
                                  length(ny * ny * nm, m.R_step),
                                  length(ny * ne * nm, m.W_step),
                                  length(nm * nm, m.p_step),
                                  nm, ne * nm, ne * ne * nm};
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
      [&] { return dravon::gradient::loglik_gradient(in, opt, g); });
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
