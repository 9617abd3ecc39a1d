// The stationary start of a state on some of its elements, as R's code
// computes it through solve(): the mean and the covariance of the state
// x[t] = H x[t-1] + c + e[t], Var(e) = Q, on the n elements S (S[i] the
// i-th, from 0) that start stationary. Shared by ms_loglik's start and
// ms_ucm's compiled build.
#ifndef DRAVON_ENTRIES_STATIONARY_H
#define DRAVON_ENTRIES_STATIONARY_H

#include <cstdint>

#include "entries/r_lapack.h"

namespace dravon {
namespace entries {

// x = solve(I - H[S, S], c[S, ]) for the nrhs columns of c (ne apart), as
// solve() gives it, into x (n x nrhs); H is ne x ne. A: n x n scratch.
// False where solve() stops.
template <class Index>
bool stationary_mean(const double* H, std::int64_t ne, const Index& S, std::int64_t n,
                     const double* c, int nrhs, double* A, double* x) {
  for (std::int64_t b = 0; b < n; ++b)
    for (std::int64_t a = 0; a < n; ++a)
      A[a + n * b] = (a == b ? 1.0 : 0.0) - H[S[a] + ne * S[b]];
  for (int j = 0; j < nrhs; ++j)
    for (std::int64_t a = 0; a < n; ++a) x[a + n * j] = c[S[a] + ne * j];
  return solve_as_r(A, static_cast<int>(n), x, nrhs);
}

// The covariance on S: vec(P) = solve(I - Hs (x) Hs, vec(Q[S, S])), Hs =
// H[S, S], symmetrised as (P + P') / 2 into cov[S, S] (ne x ne, the rest
// left as it is): A[(i, k), (l, o)] = [same] - Hs[i, l] Hs[k, o]. A: n^4
// scratch, q: n^2. False where solve() stops.
template <class Index>
bool stationary_cov(const double* H, std::int64_t ne, const Index& S, std::int64_t n,
                    const double* Q, double* A, double* q, double* cov) {
  const std::int64_t n2 = n * n;
  for (std::int64_t l = 0; l < n; ++l)
    for (std::int64_t o = 0; o < n; ++o)
      for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t k = 0; k < n; ++k) {
          const std::int64_t r = i * n + k, c = l * n + o;
          A[r + n2 * c] = (r == c ? 1.0 : 0.0) - H[S[i] + ne * S[l]] * H[S[k] + ne * S[o]];
        }
  for (std::int64_t b = 0; b < n; ++b)
    for (std::int64_t a = 0; a < n; ++a) q[a + n * b] = Q[S[a] + ne * S[b]];
  if (!solve_as_r(A, static_cast<int>(n2), q, 1)) return false;
  for (std::int64_t b = 0; b < n; ++b)
    for (std::int64_t a = 0; a < n; ++a)
      cov[S[a] + ne * S[b]] = (q[a + n * b] + q[b + n * a]) / 2;
  return true;
}

}  // namespace entries
}  // namespace dravon

#endif
