// Backward step of the collapse of regime j at t:
//   pr = sum_i utpr_i,  w_i = utpr_i / pr,  auc = sum_i w_i au_i,
//   Puc = sum_i w_i (d_i d_i' + Pu_i),  d_i = auc - au_i.
#include "gradient/adjoint.h"
#include "kernels/adjoint_products.h"

namespace dravon {
namespace gradient {
namespace {

// w_bar = <Puc_bar, d d' + Pu_i>, d = auc - au_i, of a pair of weight 0
double skipped_weight(index_t ne, const double* auc, const double* au_i,
                      const double* Pu_i, const double* Puc_bar) {
  double w_bar = 0.0;
  for (index_t a = 0; a < ne; ++a) {
    const double da = auc[a] - au_i[a];
    for (index_t bb = 0; bb < ne; ++bb) {
      const double db = auc[bb] - au_i[bb];
      w_bar = w_bar + Puc_bar[bb + ne * a] * ((db * da) + Pu_i[bb + ne * a]);
    }
  }
  return w_bar;
}

}  // namespace

bool collapse_adjoint(Backward& b, int j, int t) {
  const index_t ne = b.d.ne, nm = b.d.nm;
  const double pr = b.tape.slice(out::pr, t + 1)[j];
  const double* auc = b.tape.slice(out::auc, t + 1) + ne * j;
  const double* utpr = b.tape.slice(out::utpr, t) + nm * j;  // [., j]
  const double* const* au = b.au_of.get() + nm * j;  // pairs (., j)
  const double* const* Pu = b.Pu_of.get() + nm * j;
  double* auc_bar = b.next->auc.get() + ne * j;
  const double* Puc_bar = b.next->Puc.get() + ne * ne * j;
  double* u_bar = b.utpr_bar.get() + nm * j;
  double* au_bar = b.au_bar.get() + ne * nm * j;
  double* Pu_bar = b.Pu_bar.get() + ne * ne * nm * j;
  double pr_bar = b.next->pr[j];
  if (pr == 0.0) {
    // utpr = 0 for every i: when some pair weight tpr[j, i] is positive its
    // density underflowed and the moments carry no weight; when all are 0
    // the moments' limit depends on how the weights vanish
    const double* tpr = b.tape.slice(out::tpr, t) + j;
    bool structural = true;
    for (index_t i = 0; i < nm; ++i)
      if (tpr[nm * i] != 0.0) structural = false;
    if (structural && (pr_bar != 0.0 || !all_zero(ne, auc_bar) ||
                       !all_zero(ne * ne, Puc_bar)))
      return false;
    for (index_t i = 0; i < nm; ++i) u_bar[i] = u_bar[i] + pr_bar;
    return true;
  }
  if (pr_bar == 0.0 && all_zero(ne, auc_bar) && all_zero(ne * ne, Puc_bar))
    return true;
  // pairs the forward skipped (p[j, i] = 0) have no adjoint slots: their
  // weight is 0, and only u_bar reaches them
  const double* p = p_at(b, t);
  const auto kept = [&](index_t i) { return p[j + nm * i] != 0.0; };
  for (index_t i = 0; i < nm; ++i) {
    const double wi = utpr[i] / pr;
    const double* au_i = au[i];
    const double* Pu_i = Pu[i];
    double* au_bar_i = au_bar + ne * i;
    if (!kept(i)) {
      u_bar[i] = b.zero_p ? 0.0 : skipped_weight(ne, auc, au_i, Pu_i, Puc_bar);
      continue;
    }
    // w_bar = <Puc_bar, d d' + Pu_i>;  Pu_bar_i += w Puc_bar
    // d_bar = w (Puc_bar + Puc_bar') d, into auc_bar and -au_bar_i
    double w_bar = 0.0;
    for (index_t a = 0; a < ne; ++a) {
      const double da = auc[a] - au_i[a];
      double d_bar = 0.0;
      for (index_t bb = 0; bb < ne; ++bb) {
        const double db = auc[bb] - au_i[bb];
        const double up = Puc_bar[bb + ne * a], down = Puc_bar[a + ne * bb];
        w_bar = w_bar + up * ((db * da) + Pu_i[bb + ne * a]);
        d_bar = d_bar + (up + down) * db;
      }
      d_bar = wi * d_bar;
      auc_bar[a] = auc_bar[a] + d_bar;
      au_bar_i[a] = au_bar_i[a] - d_bar;
    }
    add_scaled(ne * ne, wi, Puc_bar, Pu_bar + ne * ne * i);
    u_bar[i] = w_bar;  // w_bar of the covariance; the mean's follows
  }
  // auc = sum_i w_i au_i, with auc_bar complete now
  for (index_t i = 0; i < nm; ++i) {
    const double wi = utpr[i] / pr;
    if (kept(i)) add_scaled(ne, wi, auc_bar, au_bar + ne * i);
    if (kept(i) || !b.zero_p) u_bar[i] = u_bar[i] + dot(ne, auc_bar, au[i]);
  }
  // w_i = utpr_i / pr: utpr_bar_i = w_bar_i / pr + pr_bar,
  // pr_bar -= sum_i w_bar_i w_i / pr
  for (index_t i = 0; i < nm; ++i)
    pr_bar = pr_bar - (u_bar[i] * (utpr[i] / pr)) / pr;
  for (index_t i = 0; i < nm; ++i) u_bar[i] = u_bar[i] / pr + pr_bar;
  return true;
}

}  // namespace gradient
}  // namespace dravon
