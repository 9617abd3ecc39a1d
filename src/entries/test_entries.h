// Internal .Call entries for the tests.
#ifndef DRAVON_TEST_ENTRIES_H
#define DRAVON_TEST_ENTRIES_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" {
// Runs the matrix routines on copies, so the caller's A stays unchanged, whereas
// dravon_kfilter_inplace works directly in its arguments' memory.
SEXP dravon_rp_cholesk(SEXP A, SEXP n, SEXP rp, SEXP det);
SEXP dravon_rp_cholinv(SEXP A, SEXP n, SEXP rp, SEXP det);
SEXP dravon_rp_inv_chol(SEXP A, SEXP n);
SEXP dravon_rp_inv(SEXP A, SEXP n, SEXP tol);
[[noreturn]] SEXP dravon_call_Err(SEXP name, SEXP number, SEXP value);
SEXP dravon_call_bla(void);
SEXP dravon_kfilter_inplace(SEXP args);
SEXP dravon_bench_congruence(SEXP n, SEXP reps);
// A negative or NA n is an error; 0 is accepted.
SEXP dravon_row_matrix(SEXP n);
}

#endif
