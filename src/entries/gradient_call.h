// .Call entry of the log-likelihood's gradient.
#ifndef DRAVON_ENTRIES_GRADIENT_CALL_H
#define DRAVON_ENTRIES_GRADIENT_CALL_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" SEXP dravon_loglik_gradient(SEXP dims, SEXP model, SEXP init,
                                       SEXP y, SEXP x, SEXP options);

#endif
