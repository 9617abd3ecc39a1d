// Solves and checks as R computes them: the LAPACK routines that R's
// solve() and eigen() call, with the same arguments, so that the results
// and R's decisions are the same bits.
#ifndef DRAVON_ENTRIES_R_LAPACK_H
#define DRAVON_ENTRIES_R_LAPACK_H

namespace dravon {
namespace entries {

// X of A X = B as solve(A, B) gives it, in place of B (A n x n, B n x nrhs,
// A overwritten); false where solve() signals an error.
bool solve_as_r(double* A, int n, double* B, int nrhs);

// Whether the n x n m passes check_covariance.
bool covariance_ok(const double* m, int n);

}  // namespace entries
}  // namespace dravon

#endif
