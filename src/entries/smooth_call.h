// .Call entry of Kim's smoother.
#ifndef DRAVON_SMOOTH_CALL_H
#define DRAVON_SMOOTH_CALL_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" {
// Checks dims and array lengths before smoothing into newly allocated arrays; only dravon_smooth
// also returns states and covariances.
SEXP dravon_smooth(SEXP dims, SEXP H, SEXP filtered, SEXP options);
SEXP dravon_smooth_regimes(SEXP dims, SEXP filtered);
SEXP dravon_em_regimes(SEXP dims, SEXP p, SEXP pr0, SEXP filtered, SEXP ok);
}

#endif
