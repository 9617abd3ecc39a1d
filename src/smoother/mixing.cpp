// The smoothed state mixed over the regimes: the mixture mean
// sum_j P(j | all) a^j and its covariance, the regimes' covariances plus
// the spread of their means, sum_j P(j | all) (P^j + (a^j - a)(a^j - a)').
#include "kernels/products.h"
#include "smoother/steps.h"

namespace dravon {
namespace smoother {

void mix(const Dims& d, const Smoothed& s, index_t t) {
  const index_t ne = d.ne, nm = d.nm, nn = ne * ne;
  const double* prob = s.prob + nm * t;
  double* a = s.mixed_state + ne * t;
  double* P = s.mixed_cov + nn * t;
  zero(ne, a);
  zero(nn, P);
  for (index_t j = 0; j < nm; ++j)
    if (prob[j] != 0.0) add_scaled(ne, prob[j], s.state + ne * (j + nm * t), a);
  for (index_t j = 0; j < nm; ++j) {
    if (prob[j] == 0.0) continue;
    const double* a_j = s.state + ne * (j + nm * t);
    add_scaled(nn, prob[j], s.cov + nn * (j + nm * t), P);
    for (index_t c = 0; c < ne; ++c) {
      const double dc = a_j[c] - a[c];
      for (index_t r = 0; r < ne; ++r)
        P[r + ne * c] = P[r + ne * c] + prob[j] * ((a_j[r] - a[r]) * dc);
    }
  }
}

}  // namespace smoother
}  // namespace dravon
