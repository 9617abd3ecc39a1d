// .Call entry of the fits' in-place fills.
#ifndef DRAVON_ENTRIES_FILL_CALL_H
#define DRAVON_ENTRIES_FILL_CALL_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" {
// C linkage keeps these names unmangled for R's symbol lookup, and .Call passes and returns only
// SEXP, so a changed argument count must also change in the definition and R's calls.
SEXP dravon_fill_at(SEXP target, SEXP at, SEXP source, SEXP from);
SEXP dravon_ar_fill(SEXP theta, SEXP maps, SEXP arrays, SEXP start, SEXP E);
SEXP dravon_regression_fill(SEXP theta, SEXP maps, SEXP arrays, SEXP start);
SEXP dravon_ucm_fill(SEXP theta, SEXP maps, SEXP arrays, SEXP start);
SEXP dravon_row_prods(SEXP x);
SEXP dravon_ergodic_tangent(SEXP p, SEXP pi, SEXP dp);
}

#endif
