// .Call entry of the log-likelihood's gradient.
#ifndef DRAVON_ENTRIES_GRADIENT_CALL_H
#define DRAVON_ENTRIES_GRADIENT_CALL_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace dravon {
namespace entries {

// The entry's work, with the forward kept `segment` time points at a time
// (0: as the tape's budget decides).
SEXP gradient_call(SEXP dims, SEXP model, SEXP init, SEXP y, SEXP x,
                   SEXP scaled, SEXP zero_p, int segment);

}  // namespace entries
}  // namespace dravon

extern "C" SEXP dravon_loglik_gradient(SEXP dims, SEXP model, SEXP init,
                                       SEXP y, SEXP x, SEXP scaled,
                                       SEXP zero_p);

#endif
