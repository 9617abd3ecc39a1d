// .Call entries of the R interface.
#ifndef DRAVON_CALLS_H
#define DRAVON_CALLS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" {
// Declares C-linkage functions for R to call; their parameters are all SEXP, so the compiler
// cannot catch swapped arguments.
SEXP dravon_loglik(SEXP dims, SEXP model, SEXP init, SEXP y, SEXP x,
                   SEXP options);
// Unlike dravon_loglik, takes no dims and puts init after the data and burn.
SEXP dravon_loglik_user(SEXP model, SEXP y, SEXP x, SEXP burn, SEXP init,
                        SEXP flags);
SEXP dravon_loglik_fixed(SEXP dims, SEXP model, SEXP init, SEXP y, SEXP x);
SEXP dravon_filter(SEXP dims, SEXP model, SEXP init, SEXP y, SEXP x,
                   SEXP options);
SEXP dravon_outputs(void);
}

#endif
