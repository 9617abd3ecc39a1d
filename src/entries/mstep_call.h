// .Call entry of the regression EM's M-step.
#ifndef DRAVON_ENTRIES_MSTEP_CALL_H
#define DRAVON_ENTRIES_MSTEP_CALL_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" {
SEXP dravon_regression_mstep(SEXP fixed, SEXP w, SEXP N, SEXP B, SEXP s2);
}

#endif
