// Moore-Penrose inverse of a symmetric positive semi-definite matrix: the
// predicted state covariance, which is singular for a state without noise
// (0 for a pure regression) or with exactly known components.
#ifndef DRAVON_SMOOTHER_PSEUDO_INVERSE_H
#define DRAVON_SMOOTHER_PSEUDO_INVERSE_H

#include "smoother/smoother.h"

namespace dravon {
namespace smoother {

// Eigenvalues at or below this multiple of the largest one count as zero.
constexpr double rank_tolerance = 1e-12;

// Doubles of scratch that pseudo_inverse needs for an n x n matrix.
inline index_t pseudo_inverse_work(index_t n) { return 2 * n * n; }

// out = S^+ for the n x n matrix S (column-major, symmetric; both triangles
// are averaged). The Cholesky inverse when every pivot is clearly positive,
// otherwise the inverse over the eigenvalues above the tolerance (Jacobi
// rotations). A matrix with a NaN or an infinity gives NaN throughout.
void pseudo_inverse(index_t n, const double* S, double* out, double* work);

}  // namespace smoother
}  // namespace dravon

#endif
