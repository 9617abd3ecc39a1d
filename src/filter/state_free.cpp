// The likelihood-only filter's time points of a state-free model.
//
// At a zero state the full recursion gives every pair ap = 0, Pp = 0,
// v = (y - 0) - B_j x, F = 0 + R_j and, while v is finite, au = 0 and
// Pu = 0. The collapse then keeps the state zero as long as each of its
// terms (0 w) / pr_j is +-0: every posterior weight w finite and every
// pr_j that receives a term neither 0 nor NaN.
#include "filter/state_free.h"

#include <cmath>

#include "kernels/products.h"
#include "filter/pair_step.h"

namespace dravon {
namespace filter {
namespace {

bool observed(index_t ny, const double* y) {
  for (index_t r = 0; r < ny; ++r)
    if (std::isnan(y[r]) && host::is_na(y[r])) return false;
  return true;
}

// pr[j, t+1] = sum_i w[i, j] over the listed pairs of j (the others add
// +0); false when a weight is not finite or a regime with terms gets a
// probability of 0.
bool regime_probabilities(const StateFree& f, const double* w, double* next) {
  for (index_t j = 0; j < f.nm; ++j) {
    double sum = 0.0;
    for (index_t k = f.start[j]; k < f.start[j + 1]; ++k) {
      if (!std::isfinite(w[k])) return false;
      sum = sum + w[k];
    }
    if (sum == 0.0 && f.start[j + 1] > f.start[j]) return false;
    next[j] = sum;
  }
  return true;
}

// Slice t+1 of auc and Puc: the zero state.
void zero_state(State& s, int t) {
  const index_t ne = s.d.ne, nm = s.d.nm;
  zero(ne * nm, s.o[out::auc].at(t + 1));
  zero(ne * ne * nm, s.o[out::Puc].at(t + 1));
}

// A missing observation: the weights are the prediction tpr[j, i].
bool missing_time_point(State& s, StateFree& f, int t) {
  const index_t nm = f.nm;
  const double* p = s.transition(t);
  const double* pr = s.o[out::pr].at(t);
  for (index_t j = 0; j < nm; ++j)
    for (index_t k = f.start[j]; k < f.start[j + 1]; ++k)
      f.jd[k] = p[j + nm * f.from[k]] * pr[f.from[k]];
  if (!regime_probabilities(f, f.jd.get(), s.o[out::pr].at(t + 1))) return false;
  zero_state(s, t);
  return true;
}

// jd = ((tpr g) e_j) / sqrt|F_j| of the listed pairs, summed into jm in
// pair order; the log-likelihood term log jm.
double densities(State& s, StateFree& f, int t) {
  const index_t nm = f.nm;
  const double* p = s.transition(t);
  const double* pr = s.o[out::pr].at(t);
  double jm = 0.0;
  for (index_t j = 0; j < nm; ++j) {
    const double e = s.no_state->e[j], root = s.no_state->root[j];
    for (index_t k = f.start[j]; k < f.start[j + 1]; ++k) {
      const double tpr = p[j + nm * f.from[k]] * pr[f.from[k]];
      f.jd[k] = ((tpr * s.g) * e) / root;
      jm = jm + f.jd[k];
    }
  }
  s.jm = jm;
  return std::log(jm);
}

// The same as log densities combined by log-sum-exp: log jd = ((log tpr +
// log g) - v' F^-1 v / 2) - log|F| / 2, m the largest, jd = exp(log jd - m),
// and the term m + log jm. NaN when every density is 0.
double log_densities(State& s, StateFree& f, int t) {
  const index_t nm = f.nm;
  const double* p = s.transition(t);
  const double* pr = s.o[out::pr].at(t);
  const double log_g = std::log(s.g);
  const NoState& z = *s.no_state;
  double m = -HUGE_VAL;
  for (index_t j = 0; j < nm; ++j)
    for (index_t k = f.start[j]; k < f.start[j + 1]; ++k) {
      const double tpr = p[j + nm * f.from[k]] * pr[f.from[k]];
      f.jd[k] = ((std::log(tpr) + log_g) + z.quad[j]) - z.half_log_det[j];
      if (f.jd[k] > m) m = f.jd[k];
    }
  if (m == -HUGE_VAL) return NAN;
  double jm = 0.0;
  for (index_t k = 0; k < f.start[nm]; ++k) {
    f.jd[k] = std::exp(f.jd[k] - m);
    jm = jm + f.jd[k];
  }
  s.jm = jm;
  return m + std::log(jm);
}

}  // namespace

StateFree::StateFree(const State& s)
    : nm(s.d.nm), start(count(nm + 1)), from(count(nm * nm)), jd(count(nm * nm)) {
  list_pairs(s.transition(0));
}

void StateFree::list_pairs(const double* p) {
  index_t k = 0;
  for (index_t j = 0; j < nm; ++j) {
    start[j] = k;
    for (index_t i = 0; i < nm; ++i)
      if (p[j + nm * i] != 0.0) from[k++] = i;
  }
  start[nm] = k;
}

bool state_free_time_point(State& s, StateFree& f, int t) {
  if (s.m.p_step != 0) f.list_pairs(s.transition(t));
  if (!observed(s.d.ny, s.y + index_t{s.d.ny} * t))
    return missing_time_point(s, f, t);
  if (!no_state_innovations(s, t)) return false;
  const double term = s.opt.scaled ? log_densities(s, f, t) : densities(s, f, t);
  // utpr[i, j] = jd[j, i] (1 / jm)
  const double r = 1.0 / s.jm;
  if (std::isnan(term) || !std::isfinite(r)) return false;
  for (index_t k = 0; k < f.start[f.nm]; ++k) f.jd[k] = f.jd[k] * r;
  if (!regime_probabilities(f, f.jd.get(), s.o[out::pr].at(t + 1))) return false;
  s.add_term(t, term);
  zero_state(s, t);
  return true;
}

}  // namespace filter
}  // namespace dravon
