// The Hamilton filter over the states that the regimes fix (fixed_state.h).
#include "filter/fixed_state.h"

#include <cmath>

#include "kernels/dense.h"
#include "kernels/index.h"

namespace dravon {
namespace filter {
namespace {

// W_j = (1, 0, ..., 0) for every regime.
bool selects_first(const Dims& d, const double* W) {
  for (index_t j = 0; j < d.nm; ++j) {
    const double* w = W + d.ne * j;
    // The comparisons are exact, and a NaN in the first element fails too. With ne = 1 there are
    // no further elements to test.
    if (w[0] != 1.0 || !all_zero(d.ne - 1, w + 1)) return false;
  }
  return true;
}

// G_j K_j G_j' = s_j e1 e1' with s_j > 0 and finite: s into s (nm).
bool first_noise(const Dims& d, const double* G, const double* K, double* s) {
  const index_t ne = d.ne;
  for (index_t j = 0; j < d.nm; ++j) {
    const double* g = G + ne * ne * j;
    const double* k = K + ne * ne * j;
    for (index_t a = 0; a < ne; ++a)
      for (index_t b = 0; b < ne; ++b) {
        // (G K G')[a, b] = sum_m sum_n G[a, m] K[m, n] G[b, n]
        double sum = 0.0;
        // Each element sums ne * ne terms, so a regime costs ne^4 of them: 256 for ne = 4.
        for (index_t m = 0; m < ne; ++m)
          for (index_t n = 0; n < ne; ++n)
            sum = sum + g[at(a, m, ne)] * k[at(m, n, ne)] * g[at(b, n, ne)];
        if (a == 0 && b == 0) {
          // Written as a negated comparison so that NaN is refused along with zero and negative
          // values.
          if (!(sum > 0.0) || !std::isfinite(sum)) return false;
          s[j] = sum;
        } else if (sum != 0.0) {
          return false;
        }
      }
  }
  return true;
}

// Rows 2 .. ne of every H_j the shift a[l + 1] = a[l]; row 1 finite.
bool companion(const Dims& d, const double* H) {
  const index_t ne = d.ne;
  for (index_t j = 0; j < d.nm; ++j) {
    const double* h = H + ne * ne * j;
    for (index_t c = 0; c < ne; ++c) {
      if (!std::isfinite(h[at(0, c, ne)])) return false;
      // For ne = 3 this asks for H[2, 1] = H[3, 2] = 1 and zeros elsewhere in rows 2 and 3.
      for (index_t r = 1; r < ne; ++r)
        if (h[at(r, c, ne)] != (c == r - 1 ? 1.0 : 0.0)) return false;
    }
  }
  return true;
}

// Exact equality, without a tolerance; NaN differs even from itself, and n = 0 counts as equal.
bool same(index_t n, const double* a, const double* b) {
  for (index_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// The filter's running quantities: the regimes' probabilities and fixed
// states (two slices each), the pairs' weights and log-densities in the
// order of the list of pairs.
struct Running {
  explicit Running(const Dims& d)
      : nm(d.nm), ne(d.ne), block(6 * nm + 2 * ne * nm + 2 * nm * nm) {
    // Cuts the one block into ten consecutive arrays: six of nm, two of ne * nm and two of nm *
    // nm, 32 doubles for nm = 2 and ne = 3. A further array needs both its pointer here and its
    // share of the block's size.
    double* b = block.get();
    pr = b; b += nm;
    next_pr = b; b += nm;
    a = b; b += ne * nm;
    next_a = b; b += ne * nm;
    logd = b; b += nm * nm;
    s = b; b += nm;
    bx = b; b += nm;
    norm = b; b += nm;
    inv2s = b; b += nm;
    weight = b;
  }
  index_t nm, ne;
  host::Block<double> block;
  double *pr, *next_pr, *a, *next_a, *logd, *s, *bx, *norm, *inv2s, *weight;
};

// For regime j, the regimes i with p[j, i] != 0 at some time point:
// from[start[j] .. start[j + 1] - 1], ascending.
struct Pairs {
  Pairs(const Model& m, const Dims& d)
      : start(host::Block<index_t>(d.nm + 1)), from(host::Block<index_t>(d.nm * d.nm)) {
    const index_t nm = d.nm, slices = m.p_step != 0 ? d.nt : 1;
    index_t n = 0;
    for (index_t j = 0; j < nm; ++j) {
      start[j] = n;
      for (index_t i = 0; i < nm; ++i) {
        bool any = false;
        // A pair is listed if p is nonzero at a single time point, so one list serves the whole
        // run; where p is 0 at some t, the weight test drops the pair. For nm = 2 with only p[0,
        // 1] always 0, start is 0, 1, 3 and from is 0, 0, 1.
        for (index_t t = 0; t < slices && !any; ++t) any = m.p[at(j, i, nm) + m.p_step * t] != 0.0;
        if (any) from[n++] = i;
      }
    }
    start[nm] = n;
  }
  host::Block<index_t> start, from;
};

void swap(double*& u, double*& v) {
  double* w = u;
  u = v;
  v = w;
}

}  // namespace

const char* unfixed_reason(Unfixed why) {
  switch (why) {
    case Unfixed::ok: return "";
    case Unfixed::observations: return "it observes more than one variable";
    case Unfixed::varying: return "its system arrays change over time";
    case Unfixed::c: return "its c is not 0";
    case Unfixed::W: return "its W is not (1, 0, ..., 0) in every regime";
    case Unfixed::R: return "its R is not 0";
    case Unfixed::noise: return "its G K G' is not 0 but for a positive element [1, 1]";
    case Unfixed::H: return "its H is not a companion matrix (rows below the first: H[l + 1, l] = 1, zeros elsewhere)";
    case Unfixed::start: return "its starting covariances are not 0 (or its starting states not finite)";
    case Unfixed::missing: return "y has missing values";
    case Unfixed::lags: return "two regimes that can precede one regime hold different lagged states";
  }
  return "";
}

// Tests in order and returns the first condition that fails. Time variation is ruled out before
// the arrays are examined, because the later tests read one slice only. Unfixed::lags cannot come
// from here: it depends on the states met during the run.
Unfixed fixed_structure(const Input& in) {
  const Dims& d = in.d;
  const Model& m = in.m;
  const index_t nm = d.nm, ne = d.ne;
  if (d.ny != 1) return Unfixed::observations;
  if (Varying(m).any) return Unfixed::varying;
  if (!all_zero(ne * nm, m.c)) return Unfixed::c;
  if (!selects_first(d, m.W)) return Unfixed::W;
  if (!all_zero(nm, m.R)) return Unfixed::R;
  host::Block<double> s(nm);
  if (!first_noise(d, m.G, m.K, s.get())) return Unfixed::noise;
  if (!companion(d, m.H)) return Unfixed::H;
  if (!all_zero(ne * ne * nm, in.Puc0) || !all_finite(ne * nm, in.auc0))
    return Unfixed::start;
  for (index_t t = 0; t < d.nt; ++t)
    if (std::isnan(in.y[t])) return Unfixed::missing;
  return Unfixed::ok;
}

// Each time point weighs the listed pairs, forms their log-densities and the next states, then
// sums the pairs into new probabilities. The result is NaN for unequal lagged states and minus
// infinity when a time point's total is not positive and finite.
double fixed_state_loglik(const Input& in, int burn, Unfixed& why, int& at_t) {
  const Dims& d = in.d;
  const Model& m = in.m;
  const index_t nm = d.nm, ne = d.ne, nx = d.nx;
  Running r(d);
  // The result needs no test on an accepted model; the call is made for the variances it stores in
  // r.s.
  first_noise(d, m.G, m.K, r.s);
  const double log_2pi = std::log(2.0 * 3.14159265358979323846);
  for (index_t j = 0; j < nm; ++j) {
    // log N(v; 0, s) = -(log 2 pi + log s) / 2 - v^2 / (2 s)
    r.norm[j] = -0.5 * (log_2pi + std::log(r.s[j]));
    r.inv2s[j] = 0.5 / r.s[j];
  }
  // The start is copied because the swaps below turn these arrays into output buffers.
  for (index_t k = 0; k < nm; ++k) r.pr[k] = in.pr0[k];
  for (index_t k = 0; k < ne * nm; ++k) r.a[k] = in.auc0[k];
  why = Unfixed::ok;
  double loglik = 0.0;
  const Pairs pairs(m, d);
  for (index_t t = 0; t < d.nt; ++t) {
    const double* p = m.p + m.p_step * t;
    const double y = in.y[t];
    const double* x = in.x + nx * t;
    // The largest log-density over all pairs of this time point, taken out of the exponentials
    // below.
    double top = -INFINITY;
    for (index_t j = 0; j < nm; ++j) {
      // B_j x[t]
      double bx = 0.0;
      for (index_t k = 0; k < nx; ++k) bx = bx + m.B[k + nx * j] * x[k];
      r.bx[j] = bx;
      const double* h = m.H + ne * ne * j;
      index_t first = -1;
      for (index_t k = pairs.start[j]; k < pairs.start[j + 1]; ++k) {
        const index_t i = pairs.from[k];
        const double w = p[at(j, i, nm)] * r.pr[i];
        // Stored before the test, since the summing loop reads the weight of every listed pair. A
        // skipped pair keeps an old logd, so that loop must apply the same test.
        r.weight[k] = w;
        if (!(w > 0.0)) continue;
        const double* a = r.a + ne * i;
        if (first < 0) {
          // Only the first ne - 1 elements must agree: the shift drops the last one from the next
          // state.
          first = i;
        } else if (!same(ne - 1, a, r.a + ne * first)) {
          why = Unfixed::lags;
          at_t = static_cast<int>(t);
          return NAN;
        }
        // ap[1] = H_j[1, ] a_i; v = y - ap[1] - B_j x
        double ap = 0.0;
        for (index_t l = 0; l < ne; ++l) ap = ap + h[at(0, l, ne)] * a[l];
        const double v = (y - ap) - bx;
        const double ld = r.norm[j] - v * v * r.inv2s[j];
        r.logd[k] = ld;
        if (ld > top) top = ld;
      }
      // the state j fixes: y - B_j x over the lagged states it shares
      double* next = r.next_a + ne * j;
      // Without a possible predecessor j takes its own old lags; its new probability is 0, so they
      // get no weight at the next time point.
      const double* lag = r.a + ne * (first < 0 ? j : first);
      next[0] = y - bx;
      // With ne = 3, lagged state (5, 4, 3) and y - bx = 6, the next state is (6, 5, 4).
      for (index_t l = 1; l < ne; ++l) next[l] = lag[l - 1];
    }
    double total = 0.0;
    for (index_t j = 0; j < nm; ++j) {
      double sum = 0.0;
      // Subtracting top keeps the exponentials from all underflowing. Log-densities -800 and -801
      // with weights 0.5 give 0.5 + 0.184 = 0.684, and top + log(0.684) is about -800.38.
      for (index_t k = pairs.start[j]; k < pairs.start[j + 1]; ++k)
        if (r.weight[k] > 0.0) sum = sum + r.weight[k] * std::exp(r.logd[k] - top);
      r.next_pr[j] = sum;
      total = total + sum;
    }
    // Comes before the logarithm and the division, and also ends the run during the burn-in. With
    // no pair of positive weight, total is 0.
    if (!(total > 0.0) || !std::isfinite(total)) return -INFINITY;
    // Time points before burn still update probabilities and states; only their terms are left
    // out.
    if (t >= burn) loglik = loglik + (top + std::log(total));
    for (index_t j = 0; j < nm; ++j) r.next_pr[j] = r.next_pr[j] / total;
    // Exchanges pointers, not elements. Both next arrays are complete by now; writing in place
    // would have overwritten values that later regimes still read.
    swap(r.pr, r.next_pr);
    swap(r.a, r.next_a);
  }
  return loglik;
}

}  // namespace filter
}  // namespace dravon
