// G K G' when G is the identity, without the O(ne^4) sum: with G = I every
// term (G[a, m] K[m, n]) G[b, n] of element (a, b) but (1 K[a, b]) 1 has an
// exact zero factor and, with K finite, is +0 or -0. A sum started at +0.0
// stays +0.0 through them, takes K[a, b] exactly, and keeps it after: the
// element is 0.0 + K[a, b], which is K[a, b] with a -0 turned into +0.
#include "kernels/dense.h"
#include "kernels/products.h"

namespace dravon {
namespace {

// G[a, m] is 1 on the diagonal and 0 (of either sign) elsewhere.
bool is_identity(index_t n, const double* G) {
  for (index_t m = 0; m < n; ++m)
    for (index_t a = 0; a < n; ++a)
      if (G[a + n * m] != (a == m ? 1.0 : 0.0)) return false;
  return true;
}

}  // namespace

bool identity_congruence(index_t n, const double* G, const double* K,
                         double* GKG) {
  if (!is_identity(n, G) || !all_finite(n * n, K)) return false;
  for (index_t k = 0; k < n * n; ++k) GKG[k] = 0.0 + K[k];
  return true;
}

}  // namespace dravon
