// Smoothed states of each regime (Kim 1994; Kim and Nelson 1999, ch. 5).
// For the pair (j at t, k at t+1), with the filter's estimate a_{t|t}^j,
// P_{t|t}^j and its pair prediction a_{t+1|t}^{(j,k)}, P_{t+1|t}^{(j,k)}:
//   G        = P_{t|t}^j H_k' (P_{t+1|t}^{(j,k)})^+
//   a^{jk}   = a_{t|t}^j + G (a^k_{t+1|T} - a_{t+1|t}^{(j,k)})
//   P^{jk}   = P_{t|t}^j + G (P^k_{t+1|T} - P_{t+1|t}^{(j,k)}) G'
// collapsed over k with the weights w_k = P(j at t, k at t+1 | all) /
// P(j at t | all): a^j = sum_k w_k a^{jk} and
// P^j = sum_k w_k (P^{jk} + (a^j - a^{jk})(a^j - a^{jk})').
#include "kernels/products.h"
#include "smoother/pseudo_inverse.h"
#include "smoother/steps.h"

namespace dravon {
namespace smoother {
namespace {

// a^{jk} into w.pair[., k]; w_k P^{jk} added into P.
void smooth_pair(const Dims& d, const Filtered& f, const Smoothed& s,
                 index_t t, index_t j, index_t k, double weight, double* P,
                 const Work& w) {
  const index_t ne = d.ne, nm = d.nm, nn = ne * ne;
  const index_t pair = j + nm * (k + nm * t);
  const double* a_f = f.auc + ne * (j + nm * t);
  const double* P_f = f.Puc + nn * (j + nm * t);
  const double* ap = f.ap + ne * pair;
  const double* Pp = f.Pp + nn * pair;
  const double* a_next = s.state + ne * (k + nm * (t + 1));
  const double* P_next = s.cov + nn * (k + nm * (t + 1));
  // G = (P_f H_k') Pp^+, H_k of the filter's time point t
  mul_ABt(ne, ne, ne, P_f, f.H + f.H_step * t + nn * k, w.cross);
  pseudo_inverse(ne, Pp, w.inverse, w.pinv);
  mul_AB(ne, ne, ne, w.cross, w.inverse, w.gain);
  // a^{jk} = a_f + G (a_next - ap)
  for (index_t e = 0; e < ne; ++e) w.gap[e] = a_next[e] - ap[e];
  double* a_jk = w.pair + ne * k;
  copy(ne, a_f, a_jk);
  for (index_t q = 0; q < ne; ++q) add_scaled(ne, w.gap[q], w.gain + ne * q, a_jk);
  // P += weight (P_f + G (P_next - Pp) G')
  for (index_t e = 0; e < nn; ++e) w.diff[e] = P_next[e] - Pp[e];
  mul_AB(ne, ne, ne, w.gain, w.diff, w.cross);
  mul_ABt(ne, ne, ne, w.cross, w.gain, w.diff);
  for (index_t e = 0; e < nn; ++e) P[e] = P[e] + weight * (P_f[e] + w.diff[e]);
}

}  // namespace

void smooth_states(const Dims& d, const Filtered& f, const Smoothed& s,
                   index_t t, const Work& w) {
  const index_t ne = d.ne, nm = d.nm, nn = ne * ne;
  const double* joint = s.joint + nm * nm * t;
  for (index_t j = 0; j < nm; ++j) {
    const double prob = s.prob[j + nm * t];
    double* a = s.state + ne * (j + nm * t);
    double* P = s.cov + nn * (j + nm * t);
    if (prob == 0.0) {
      // a regime ruled out at t keeps its filtered estimate
      copy(ne, f.auc + ne * (j + nm * t), a);
      copy(nn, f.Puc + nn * (j + nm * t), P);
      continue;
    }
    zero(ne, a);
    zero(nn, P);
    for (index_t k = 0; k < nm; ++k) {
      w.weight[k] = joint[j + nm * k] / prob;
      if (w.weight[k] == 0.0) continue;
      smooth_pair(d, f, s, t, j, k, w.weight[k], P, w);
      add_scaled(ne, w.weight[k], w.pair + ne * k, a);
    }
    for (index_t k = 0; k < nm; ++k) {
      if (w.weight[k] == 0.0) continue;
      const double* a_jk = w.pair + ne * k;
      for (index_t e = 0; e < ne; ++e) w.gap[e] = a[e] - a_jk[e];
      add_outer(ne, ne, w.weight[k], w.gap, w.gap, P);
    }
  }
}

}  // namespace smoother
}  // namespace dravon
