// .Call entries of the R interface.
#ifndef DRAVON_CALLS_H
#define DRAVON_CALLS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" {
SEXP dravon_loglik(SEXP dims, SEXP model, SEXP init, SEXP y, SEXP x,
                   SEXP options);
SEXP dravon_filter(SEXP dims, SEXP model, SEXP init, SEXP y, SEXP x,
                   SEXP options);
SEXP dravon_outputs(void);
}

#endif
