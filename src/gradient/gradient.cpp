// The gradient: the forward pass onto the tape, then the time points
// backwards. Each time point's adjoints: the collapse, the posterior pair
// weights and log-likelihood term, the pairs, and the prior pair weights
// tpr[j, i] = p[j, i] pr[i, t] into p and slice t.
#include <cmath>
#include <limits>
#include <utility>

#include "gradient/adjoint.h"
#include "inversion/inversion.h"
#include "kernels/adjoint_products.h"

namespace dravon {
namespace gradient {
namespace {


// Every output array, with its length.
void fill_all(const filter::Input& in, const Gradient& g, double value) {
  const filter::Dims& d = in.d;
  const filter::Model& m = in.m;
  const index_t ne = d.ne, ny = d.ny, nx = d.nx, nm = d.nm;
  // an array with a time dimension has nt slices
  const auto n = [&](index_t size, index_t step) { return step > 0 ? size * d.nt : size; };
  fill(n(ne * nm, m.c_step), value, g.c);
  fill(n(ne * ne * nm, m.H_step), value, g.H);
  fill(n(ny * nx * nm, m.B_step), value, g.B);
  fill(n(ne * ne * nm, m.K_step), value, g.K);
  fill(n(ne * ne * nm, m.G_step), value, g.G);
  fill(n(ny * ny * nm, m.R_step), value, g.R);
  fill(n(ny * ne * nm, m.W_step), value, g.W);
  fill(n(nm * nm, m.p_step), value, g.p);
  fill(nm, value, g.pr);
  fill(ne * nm, value, g.auc);
  fill(ne * ne * nm, value, g.Puc);
}

// Complete time point: L_t = log sum exp(log jd) and utpr = jd / jm, so
// d(L_t + sum u_bar utpr) / d log jd_ij = utpr_ij mu_ij with
// mu_ij = 1 + u_bar_ij - sum_kl u_bar_kl utpr_kl.
void complete_time_point(Backward& b, int t, double* tpr_bar) {
  const index_t nm = b.d.nm;
  const double* utpr = b.tape.slice(out::utpr, t);
  const double* u_bar = b.utpr_bar.get();
  const double* p = p_at(b, t);
  double s = 0.0;
  for (index_t k = 0; k < nm * nm; ++k) s = s + u_bar[k] * utpr[k];
  // the burn-in's terms are not in the likelihood
  const double term_bar = t >= b.burn ? 1.0 : 0.0;
  for (int j = 0; j < b.d.nm; ++j)
    for (int i = 0; i < b.d.nm; ++i) {
      const double mu = (term_bar + u_bar[i + nm * j]) - s;
      // a skipped pair: tpr = 0, and only its density reaches tpr_bar
      if (p[j + nm * i] != 0.0)
        tpr_bar[j + nm * i] = pair_adjoint(b, i, j, t, mu);
      else
        tpr_bar[j + nm * i] = b.zero_p ? 0.0 : b.skip.ratio[i + nm * j] * mu;
    }
}

// Missing time point: utpr[i, j] = tpr[j, i]
void missing_time_point(Backward& b, int t, double* tpr_bar) {
  const index_t nm = b.d.nm;
  const double* p = p_at(b, t);
  for (int j = 0; j < b.d.nm; ++j)
    for (int i = 0; i < b.d.nm; ++i) {
      const bool kept = p[j + nm * i] != 0.0;
      tpr_bar[j + nm * i] = kept || !b.zero_p ? b.utpr_bar[i + nm * j] : 0.0;
      if (kept) missing_pair_adjoint(b, i, j, t);
    }
}

// tpr[j, i] = p_t[j, i] pr[i, t]: p_bar_t += tpr_bar pr, pr_bar += tpr_bar p_t
// (p_t and p_bar_t one matrix for every t when p is constant).
void prior_weights(Backward& b, int t, const double* tpr_bar) {
  const index_t nm = b.d.nm;
  const double* pr = b.tape.slice(out::pr, t);
  const double* p = b.m.p + b.m.p_step * t;
  double* p_bar = b.base.p + b.m.p_step * t;
  for (index_t i = 0; i < nm; ++i)
    for (index_t j = 0; j < nm; ++j) {
      const double tb = tpr_bar[j + nm * i];
      p_bar[j + nm * i] = p_bar[j + nm * i] + tb * pr[i];
      b.now->pr[i] = b.now->pr[i] + tb * p[j + nm * i];
    }
}

// Q = G K G': G_bar = Q_bar G K' + Q_bar' G K, K_bar = G' Q_bar G
void noise_adjoint(Backward& b) {
  const index_t ne = b.d.ne;
  double* Y = b.w.Y.get();
  double* Yt = b.w.Yt.get();
  double* T = b.w.T.get();
  for (index_t j = 0; j < b.d.nm; ++j) {
    const double* G = b.m.G + ne * ne * j;
    const double* K = b.m.K + ne * ne * j;
    const double* Q_bar = b.Q_bar.get() + ne * ne * j;
    zero(ne * ne, Y);
    zero(ne * ne, Yt);
    add_AB(ne, ne, ne, 1.0, Q_bar, G, Y);
    add_AtB(ne, ne, ne, 1.0, Q_bar, G, Yt, T);
    add_ABt(ne, ne, ne, 1.0, Y, K, b.g.G + ne * ne * j);
    add_AB(ne, ne, ne, 1.0, Yt, K, b.g.G + ne * ne * j);
    add_AtB(ne, ne, ne, 1.0, G, Y, b.g.K + ne * ne * j, T);
  }
  zero(ne * ne * b.d.nm, b.Q_bar.get());
}

// Which H_j have at most half their elements non-zero.
void find_sparse_H(Backward& b) {
  const index_t n = index_t{b.d.ne} * b.d.ne;
  for (index_t j = 0; j < b.d.nm; ++j) {
    index_t nnz = 0;
    for (index_t k = 0; k < n; ++k) nnz += b.m.H[k + n * j] != 0.0 ? 1 : 0;
    b.sparse_H[j] = 2 * nnz <= n ? 1 : 0;
  }
}

int last_complete(const Tape& tape, int nt) {
  for (int t = nt - 1; t >= 0; --t)
    if (!tape.missing[t]) return t;
  return -1;
}


}  // namespace

Carried::Carried(const filter::Dims& d)
    : pr(count(d.nm)), auc(count(index_t{d.ne} * d.nm)),
      Puc(count(index_t{d.ne} * d.ne * d.nm)) {}

void Carried::clear(const filter::Sizes& z) {
  zero(z.pr, pr.get());
  zero(z.auc, auc.get());
  zero(z.Puc, Puc.get());
}

PairScratch::PairScratch(const filter::Dims& d)
    : M(count(index_t{d.ne} * d.ny)), S(count(index_t{d.ny} * d.ny)),
      F_(d.ny), rp(count(d.ny)), lanes(spd_inverse_work(d.ny)), Sv(count(d.ny)), Mau(count(d.ny)),
      S_bar(count(index_t{d.ny} * d.ny)), v_bar(count(d.ny)),
      X(count(index_t{d.ne} * d.ny)), M_bar(count(index_t{d.ne} * d.ny)),
      SS(count(index_t{d.ny} * d.ny)), F_bar(count(index_t{d.ny} * d.ny)),
      Pp_bar(count(index_t{d.ne} * d.ne)), ap_bar(count(d.ne)),
      Y(count(index_t{d.ne} * d.ne)), Yt(count(index_t{d.ne} * d.ne)),
      T(count(index_t{d.ne > d.ny ? d.ne : d.ny} * (d.ne > d.ny ? d.ne : d.ny))) {}

Backward::Backward(const filter::Input& in, const filter::Options& options,
                   const Tape& tape_, const Gradient& g_)
    : d(in.d), all(in.m), varying(in.m), m(in.m), GKG(tape_.GKG.get()),
      y(in.y), x(in.x), scaled(options.scaled), zero_p(options.zero_p),
      burn(options.burn),
      log_g(std::log(std::pow(6.283185307179586,
                              -static_cast<double>(in.d.ny) * 0.5))),
      tape(tape_), base(g_), g(g_), first(in.d), second(in.d), next(&first), now(&second),
      au_bar(count(tape_.z.au)), Pu_bar(count(tape_.z.Pu)),
      utpr_bar(count(tape_.z.pairs)),
      Q_bar(count(index_t{in.d.ne} * in.d.ne * in.d.nm)), w(in.d),
      skip(in.d), au_of(count(tape_.z.pairs)), Pu_of(count(tape_.z.pairs)),
      Pp_sum(count(tape_.z.Pu)), ap_sum(count(tape_.z.au)),
      used(count(tape_.z.pairs)), sparse_H(count(in.d.nm)) {
  find_sparse_H(*this);
}

void select_time(Backward& b, int t) {
  if (!b.varying.any) return;
  b.m = filter::at_time(b.all, t);
  b.g = filter::slices_at(b.base, b.all, t);
  b.GKG = b.tape.GKG_at(t);
  if (b.all.H_step != 0) find_sparse_H(b);
}

Result loglik_gradient(const filter::Input& in, const filter::Options& options,
                       const Gradient& g) {
  const filter::Dims& d = in.d;
  fill_all(in, g, 0.0);
  Result free_result{0.0, Outcome::ok, 0, 0};
  if (state_free_gradient(in, options, g, free_result)) return free_result;
  Tape tape(d, in.m,
            options.segment > 0 ? options.segment
                                : segment_length(d, in.m, tape_budget));
  Recorder recorder(in, options, tape);
  Result result{recorder.run(), Outcome::ok, 0, 0};
  if (!std::isfinite(result.loglik)) {
    result.outcome = Outcome::not_finite;
    fill_all(in, g, std::numeric_limits<double>::quiet_NaN());
    return result;
  }
  Backward b(in, options, tape, g);
  const filter::Sizes& z = tape.z;
  host::Block<double> tpr_bar(count(z.pairs));
  // nothing after the last complete time point reaches the likelihood
  const int last = last_complete(tape, d.nt);
  for (int t = last; t >= 0; --t) {
    host::check_interrupt();
    recorder.hold(t);
    select_time(b, t);
    zero(z.pairs, b.utpr_bar.get());
    b.now->clear(z);
    skipped_pairs(b, t);
    if (t < last)
      for (int j = 0; j < d.nm; ++j)
        if (!collapse_adjoint(b, j, t)) {
          result = Result{result.loglik, Outcome::zero_regime, j, t + 1};
          fill_all(in, g, std::numeric_limits<double>::quiet_NaN());
          return result;
        }
    if (tape.missing[t])
      missing_time_point(b, t, tpr_bar.get());
    else
      complete_time_point(b, t, tpr_bar.get());
    group_adjoints(b);
    prior_weights(b, t, tpr_bar.get());
    if (b.varying.noise) noise_adjoint(b);
    std::swap(b.next, b.now);
  }
  if (!b.varying.noise) noise_adjoint(b);
  copy(z.pr, b.next->pr.get(), g.pr);
  copy(z.auc, b.next->auc.get(), g.auc);
  copy(z.Puc, b.next->Puc.get(), g.Puc);
  return result;
}

}  // namespace gradient
}  // namespace dravon
