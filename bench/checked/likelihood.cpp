// Pair weights, joint densities, the log-likelihood and the posterior pair
// weights of a time point.
#include <cmath>

#include "state.h"
#include "steps.h"

namespace dravon {
namespace baseline {
namespace {

constexpr double two_pi = 6.283185307179586;

// v' Finv v, one running sum with the grouping (v[a] Finv[a, b]) v[b]
double quadratic_form(State& s, int i, int j, int t) {
  const int ny = s.d.ny;
  const Scratch& w = *s.work;
  double q = 0.0;
  for (int a = 0; a < ny; ++a)
    for (int b = 0; b < ny; ++b)
      q = q + (s.o.v(a, i, j, t) * at(w.Finv, a, b, ny)) * s.o.v(b, i, j, t);
  return q;
}

}  // namespace

void pair_contribution(State& s, int i, int j, int t) {
  // tpr = p[j, i] pr[i, t]
  s.o.tpr(j, i, t) = s.m.p(j, i) * s.o.pr(i, t);
  if (s.missing) return;
  double& vtFinvv = s.w().vtFinvv[0];
  vtFinvv = quadratic_form(s, i, j, t);
  // jd = tpr (2 pi)^(-ny/2) exp(-v' Finv v / 2) / sqrt|F|
  const double g = std::pow(two_pi, -static_cast<double>(s.d.ny) * 0.5);
  const double e = std::exp(-0.5 * vtFinvv);
  const double root = std::sqrt(s.detF);
  s.o.jd(j, i, t) = ((s.o.tpr(j, i, t) * g) * e) / root;
  s.jm = s.jm + s.o.jd(j, i, t);
}

void time_point_step(State& s, int t) {
  if (!s.missing) s.L = s.L + std::log(s.jm);
  const int nm = s.d.nm;
  if (!s.missing) {
    // utpr[i, j] = jd[j, i] (1 / jm)
    const double r = 1.0 / s.jm;
    for (int i = 0; i < nm; ++i)
      for (int j = 0; j < nm; ++j) s.o.utpr(i, j, t) = s.o.jd(j, i, t) * r;
  } else {
    // missing: utpr[i, j] = tpr[j, i], the prediction
    for (int i = 0; i < nm; ++i)
      for (int j = 0; j < nm; ++j) s.o.utpr(i, j, t) = s.o.tpr(j, i, t);
  }
}

void regime_probability(State& s, int j, int t) {
  double sum = 0.0;
  for (int i = 0; i < s.d.nm; ++i) sum = sum + s.o.utpr(i, j, t);
  s.o.pr(j, t + 1) = sum;
}

}  // namespace baseline
}  // namespace dravon
