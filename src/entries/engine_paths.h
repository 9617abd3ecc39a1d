// Internal .Call entries that run one computation of the filter by each of
// its paths, for the tests of their identical bits.
#ifndef DRAVON_ENTRIES_ENGINE_PATHS_H
#define DRAVON_ENTRIES_ENGINE_PATHS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" {
SEXP dravon_congruence_paths(SEXP A, SEXP S);
SEXP dravon_noise_paths(SEXP G, SEXP K);
SEXP dravon_inverse_paths(SEXP A, SEXP rp);
SEXP dravon_product_paths(SEXP A, SEXP S, SEXP P);
}

#endif
