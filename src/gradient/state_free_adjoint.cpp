// The gradient of a model whose observations never see the state (W = 0,
// and a state that stays zero from a zero start): the Hamilton filter over
// the regimes' densities and its reverse pass. Per time point t with
// densities d_j = (2 pi)^(-ny/2) exp(-v_j' F_j^-1 v_j / 2) / sqrt|F_j|,
// v_j = y_t - B_j x_t, F_j = R_j:
//   tpr[j, i] = p_t[j, i] pr_t[i],  jm = sum_ji tpr[j, i] d_j,
//   L_t = log jm,  pr_{t+1}[j] = d_j sum_i tpr[j, i] / jm.
// With pr_bar the adjoint of pr_{t+1} and s = sum_j pr_bar_j pr_{t+1}[j],
// mu_j = 1 + pr_bar_j - s is the adjoint of log d_j per unit of
// pr_{t+1}[j], and mu_j d_j / jm that of every tpr[j, i].
// The pairs with p_t[j, i] = 0 add nothing to the forward; their tpr
// adjoints reach p only, and with zero_p not at all. A burn-in time point's
// L_t is not summed: there mu_j = pr_bar_j - s. B and p may change over
// time; the other arrays, which the form without a state fixes once, not.
#include <cmath>

#include "kernels/dense.h"
#include "filter/pair_step.h"
#include "filter/state_free.h"
#include "gradient/adjoint.h"

namespace dravon {
namespace gradient {
namespace {

using filter::Index;
using filter::outputs;
using filter::shape_of;
namespace out = filter::out;

// What the reverse pass reads of the forward: pr at every slice (the other
// outputs one time point's slice, the collapsed estimates two), the term L_t
// and whether y_t is missing.
index_t free_slices(int k, int nt) {
  if (k == out::pr) return index_t{nt} + 1;
  return outputs[k].index == Index::regime ? 2 : 1;
}

index_t free_size(const filter::Dims& d) {
  index_t n = d.nt;
  for (int k = 0; k < out::count; ++k) n += free_slices(k, d.nt) * shape_of(k, d).slice;
  return n;
}

struct FreeTape {
  explicit FreeTape(const filter::Dims& d)
      : block(count(free_size(d))), missing(count(d.nt)) {
    double* next = block.get();
    for (int k = 0; k < out::count; ++k) {
      const index_t size = shape_of(k, d).slice;
      const index_t n = free_slices(k, d.nt);
      tracks[k] = filter::Track{next, size, k == out::pr ? ~index_t{0} : n - 1};
      next += n * size;
    }
    Lt = next;
  }

  host::Block<double> block;
  host::Block<char> missing;
  filter::Tracks tracks;
  double* Lt;
};

// W = 0 and, at the start, auc = 0 and Puc finite: v and F then never depend
// on the state, whose derivatives are all 0.
bool observes_no_state(const filter::Input& in) {
  const filter::Dims& d = in.d;
  const index_t ne = d.ne, nm = d.nm;
  return all_zero(index_t{d.ny} * ne * nm, in.m.W) &&
         all_zero(ne * nm, in.auc0) &&
         all_finite(ne * ne * nm, in.Puc0);
}

bool zero_state_at(const filter::State& s, int t) {
  const index_t ne = s.d.ne, nm = s.d.nm;
  return all_zero(ne * nm, s.o[out::auc].at(t)) &&
         all_zero(ne * ne * nm, s.o[out::Puc].at(t));
}

bool observed_at(const filter::Input& in, int t) {
  const double* y = in.y + index_t{in.d.ny} * t;
  for (index_t r = 0; r < in.d.ny; ++r)
    if (std::isnan(y[r]) && host::is_na(y[r])) return false;
  return true;
}

// The forward, time point by time point as the likelihood-only filter runs
// them: its state-free steps at a zero state, the general step elsewhere
// (at the start, from a non-zero Puc), which must lead to the zero state.
// L_t is the step of L, in the burn-in (where L stays) the term itself.
bool forward(const filter::Input& in, filter::State& s,
             filter::StateFree& f, FreeTape& tape) {
  for (int t = 0; t < in.d.nt; ++t) {
    tape.missing[t] = observed_at(in, t) ? 0 : 1;
    const double before = s.L;
    filter::select_time(s, t);
    if (!zero_state_at(s, t) || !filter::state_free_time_point(s, f, t)) {
      filter::run_time_point(s, t);
      if (!zero_state_at(s, t + 1) || !std::isfinite(s.L)) return false;
    }
    tape.Lt[t] = tape.missing[t] ? 0.0 : t >= s.opt.burn ? s.L - before : s.term;
  }
  return true;
}

// Scratch of a regime's density adjoint.
struct DensityScratch {
  explicit DensityScratch(index_t ny)
      : Sv(count(ny)), Fs_bar(count(ny * ny)), F_bar(count(ny * ny)) {}
  host::Block<double> Sv, Fs_bar, F_bar;
};

// With w the adjoint of log d_j: F_bar = w (F^-1 v v' F^-1 - F^-1) / 2 of
// the symmetric F, as the factorisation reads it, into R_bar (F = 0 + R);
// B_bar = w F^-1 v x' (v = y - B x).
void density_adjoint(const filter::State& s, int j, int t, double w,
                     DensityScratch& a, const Gradient& g) {
  const index_t ny = s.d.ny, nx = s.d.nx;
  const double* Finv = s.no_state->Finv + ny * ny * j;
  const double* v = s.no_state->v + ny * j;
  const double* x = s.x + nx * t;
  double* Sv = a.Sv.get();
  for (index_t r = 0; r < ny; ++r) {
    double sum = 0.0;
    for (index_t c = 0; c < ny; ++c) sum = sum + Finv[r + ny * c] * v[c];
    Sv[r] = sum;
  }
  for (index_t c = 0; c < ny; ++c)
    for (index_t r = 0; r < ny; ++r)
      a.Fs_bar[r + ny * c] = w * (0.5 * (Sv[r] * Sv[c] - Finv[r + ny * c]));
  read_elements(ny, a.Fs_bar.get(), a.F_bar.get());
  double* R_bar = g.R + ny * ny * j;
  for (index_t k = 0; k < ny * ny; ++k) R_bar[k] = R_bar[k] + a.F_bar[k];
  double* B_bar = g.B + ny * nx * j;
  for (index_t k = 0; k < nx; ++k)
    for (index_t r = 0; r < ny; ++r)
      B_bar[r + ny * k] = B_bar[r + ny * k] + (w * Sv[r]) * x[k];
}

// The arrays the reverse pass writes back to 0, for the general pass.
void clear(const filter::Input& in, const Gradient& g) {
  const filter::Dims& d = in.d;
  const index_t nm = d.nm, ny = d.ny;
  zero(ny * ny * nm, g.R);
  zero(ny * index_t{d.nx} * nm * (in.m.B_step > 0 ? d.nt : 1), g.B);
  zero(in.m.p_step > 0 ? nm * nm * d.nt : nm * nm, g.p);
}

}  // namespace

bool state_free_gradient(const filter::Input& in, const filter::Options& options,
                         const Gradient& g, Result& result) {
  const filter::Dims& d = in.d;
  if (filter::Varying(in.m).state || !observes_no_state(in)) return false;
  const filter::Sizes z(d);
  FreeTape tape(d);
  copy(z.pr, in.pr0, tape.tracks[out::pr].base);
  copy(z.auc, in.auc0, tape.tracks[out::auc].base);
  copy(z.Puc, in.Puc0, tape.tracks[out::Puc].base);
  filter::Options lean_options = options;
  lean_options.trace = 0;
  filter::State s(in, tape.tracks, lean_options);
  s.lean = true;
  s.work.emplace(d);
  filter::prepare(s);
  if (!s.no_state) return false;
  filter::StateFree f(s);
  if (!forward(in, s, f, tape)) return false;
  result = Result{s.L, Outcome::ok, 0, 0};

  const index_t nm = d.nm, ny = d.ny;
  const double log_g = std::log(s.g);
  host::Block<double> pr_bar(count(nm)), pr_bar_t(count(nm)), mu(count(nm)),
      ratio(count(nm));
  DensityScratch scratch(ny);
  zero(nm, pr_bar.get());
  // an interrupt check per ~1e7 flops, not per time point: a time point of a
  // small model costs less than the check
  host::InterruptPacer pacer(1e7);
  const double work = static_cast<double>(nm) * (nm + ny * (ny + d.nx));
  for (int t = d.nt - 1; t >= 0; --t) {
    pacer.spend(work);
    const double* pr = tape.tracks[out::pr].at(t);
    const double* next = tape.tracks[out::pr].at(t + 1);
    const double* p = s.transition(t);
    double* p_bar = g.p + in.m.p_step * t;
    filter::select_time(s, t);
    Gradient g_t = g;
    g_t.B += in.m.B_step * t;
    zero(nm, pr_bar_t.get());
    if (tape.missing[t]) {
      // pr_{t+1}[j] = sum_i tpr[j, i]
      for (index_t j = 0; j < nm; ++j) mu[j] = pr_bar[j];
      for (index_t j = 0; j < nm; ++j) ratio[j] = 1.0;
    } else {
      if (!filter::no_state_innovations(s, static_cast<int>(t))) {
        clear(in, g);
        return false;
      }
      double sum = 0.0;
      for (index_t j = 0; j < nm; ++j) sum = sum + pr_bar[j] * next[j];
      const double term_bar = t >= options.burn ? 1.0 : 0.0;
      for (index_t j = 0; j < nm; ++j) {
        mu[j] = (term_bar + pr_bar[j]) - sum;
        // d_j / jm = exp(log d_j - L_t)
        const double log_d = (log_g + s.no_state->quad[j]) - s.no_state->half_log_det[j];
        ratio[j] = std::exp(log_d - tape.Lt[t]);
        const double w = mu[j] * next[j];
        if (w != 0.0) density_adjoint(s, static_cast<int>(j), t, w, scratch, g_t);
      }
    }
    // tpr[j, i] = p_t[j, i] pr_t[i]
    for (index_t i = 0; i < nm; ++i)
      for (index_t j = 0; j < nm; ++j) {
        const index_t k = j + nm * i;
        if (options.zero_p && p[k] == 0.0) continue;
        const double tb = mu[j] * ratio[j];
        p_bar[k] = p_bar[k] + tb * pr[i];
        pr_bar_t[i] = pr_bar_t[i] + tb * p[k];
      }
    copy(nm, pr_bar_t.get(), pr_bar.get());
  }
  copy(nm, pr_bar.get(), g.pr);
  return true;
}

}  // namespace gradient
}  // namespace dravon
