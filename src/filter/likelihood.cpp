// Pair weights, joint densities, the log-likelihood and the posterior pair
// weights of a time point.
#include <cmath>

#include "kernels/products.h"
#include "filter/pair_step.h"
#include "filter/structure.h"
#include "filter/trace.h"

namespace dravon {
namespace filter {
namespace {

// tpr[j, i] = p_t[j, i] pr[i, t], stored and returned
double prior_weight(State& s, const Pair& q) {
  const index_t k = q.j + index_t{s.d.nm} * q.i;
  return s.o[out::tpr].at(q.t)[k] = s.transition(q.t)[k] * s.o[out::pr].at(q.t)[q.i];
}

}  // namespace

void pair_contribution(State& s, const Pair& q) {
  const index_t nm = s.d.nm;
  const int i = q.i, j = q.j, t = q.t;
  const double tpr = prior_weight(s, q);
  if (s.missing) return;
  Scratch& w = s.w();
  w.vtFinvv[0] = s.sequential ? s.sequential_quad : quadratic_form(s.d.ny, q.v, w.Finv.get());
  s.sequential = false;
  if (s.opt.scaled) {
    // log jd = log tpr - (ny/2) log(2 pi) - v' Finv v / 2 - log|F| / 2
    s.o[out::jd].at(t)[j + nm * i] = std::log(tpr) + std::log(s.g) +
                               (-0.5 * w.vtFinvv[0]) - 0.5 * std::log(s.detF);
    return;
  }
  trace::quadratic_form(s, i, j, t);
  // jd = tpr (2 pi)^(-ny/2) exp(-v' Finv v / 2) / sqrt|F|
  const double e = std::exp(-0.5 * w.vtFinvv[0]);
  const double root = std::sqrt(s.detF);
  double& jd = s.o[out::jd].at(t)[j + nm * i];
  jd = ((tpr * s.g) * e) / root;
  trace::density(s, i, j, t, s.g);
  s.jm = s.jm + jd;
}

void no_state_contribution(State& s, const Pair& q) {
  const index_t k = q.j + index_t{s.d.nm} * q.i;
  const double tpr = prior_weight(s, q);
  if (s.missing) return;
  const NoState& z = *s.no_state;
  const double jd = s.opt.scaled ? std::log(tpr) + std::log(s.g) + z.quad[q.j] - z.half_log_det[q.j]
                             : ((tpr * s.g) * z.e[q.j]) / z.root[q.j];
  if (jd != jd) {
    // a NaN carries the bits of one of its operands: the general form's
    const index_t ny = s.d.ny;
    for (index_t r = 0; r < ny * ny; ++r) s.w().Finv[r] = z.Finv[ny * ny * q.j + r];
    s.detF = z.detF[q.j];
    pair_contribution(s, q);
    return;
  }
  s.o[out::jd].at(q.t)[k] = jd;
  if (!s.opt.scaled) s.jm = s.jm + jd;
}

namespace {

// log jm = m + log sum exp(log jd - m), m the largest log density; the
// densities are replaced by exp(log jd - m), so that jd / jm is unchanged.
void combine_log_densities(State& s, int t) {
  const index_t pairs = index_t{s.d.nm} * s.d.nm;
  double* jd = s.o[out::jd].at(t);
  double m = -HUGE_VAL;
  for (index_t k = 0; k < pairs; ++k)
    if (jd[k] > m) m = jd[k];
  for (index_t k = 0; k < pairs; ++k)
    jd[k] = m == -HUGE_VAL ? 0.0 : std::exp(jd[k] - m);
  for (index_t j = 0; j < s.d.nm; ++j)
    for (index_t i = 0; i < s.d.nm; ++i) s.jm = s.jm + jd[j + s.d.nm * i];
  s.add_term(t, m + std::log(s.jm));
}

}  // namespace

void time_point_step(State& s, int t) {
  const index_t nm = s.d.nm;
  if (!s.missing) {
    if (s.opt.scaled)
      combine_log_densities(s, t);
    else
      s.add_term(t, std::log(s.jm));
  } else if (s.terms != nullptr) {
    s.terms[t] = 0.0;
  }
  trace::likelihood(s);
  double* utpr = s.o[out::utpr].at(t);
  if (!s.missing) {
    // utpr[i, j] = jd[j, i] (1 / jm)
    const double r = 1.0 / s.jm;
    const double* jd = s.o[out::jd].at(t);
    for (index_t i = 0; i < nm; ++i)
      for (index_t j = 0; j < nm; ++j) utpr[i + nm * j] = jd[j + nm * i] * r;
  } else {
    // missing: utpr[i, j] = tpr[j, i], the prediction
    const double* tpr = s.o[out::tpr].at(t);
    for (index_t i = 0; i < nm; ++i)
      for (index_t j = 0; j < nm; ++j) utpr[i + nm * j] = tpr[j + nm * i];
  }
  trace::posterior(s, t);
}

}  // namespace filter
}  // namespace dravon
