// .Call entry of the regression EM's M-step.
#ifndef DRAVON_ENTRIES_MSTEP_CALL_H
#define DRAVON_ENTRIES_MSTEP_CALL_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" {
SEXP dravon_regression_em_theta(SEXP fixed, SEXP theta, SEXP w, SEXP N);
}

#endif
