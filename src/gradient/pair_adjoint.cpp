// Backward step of one regime pair: the update, the inverse and determinant
// of F, the innovation and the prediction, in reverse order. For a product
// C = A B the adjoints are A_bar += C_bar B' and B_bar += A' C_bar.
#include <cmath>

#include "filter/pair_step.h"
#include "gradient/adjoint.h"
#include "kernels/adjoint_products.h"

namespace dravon {
namespace gradient {
namespace {

// The tape's and the model's slices of pair (i, j) at t, and its adjoints.
struct PairView {
  int i;
  const double *c, *H, *W, *B, *x;
  const double *a, *P;                // auc_i, Puc_i of slice t
  const double *ap, *Pp, *v, *F;
  double utpr, tpr;
  double *au_bar, *Pu_bar;            // from the collapse
  double *a_bar, *P_bar;              // into slice t
};

PairView view(Backward& b, int i, int j, int t) {
  const index_t ne = b.d.ne, ny = b.d.ny, nx = b.d.nx, nm = b.d.nm;
  const index_t pair = i + nm * j;
  const index_t k = b.tape.at(t, pair);
  return PairView{i, b.m.c + ne * j, b.m.H + ne * ne * j, b.m.W + ny * ne * j,
                  b.m.B + ny * nx * j, b.x + nx * index_t{t},
                  b.tape.slice(out::auc, t) + ne * i,
                  b.tape.slice(out::Puc, t) + ne * ne * i,
                  b.tape.pair(out::ap, k), b.tape.pair(out::Pp, k),
                  b.tape.pair(out::v, k), b.tape.pair(out::F, k),
                  b.tape.slice(out::utpr, t)[pair],
                  b.tape.slice(out::tpr, t)[j + nm * i],
                  b.au_bar.get() + ne * pair, b.Pu_bar.get() + ne * ne * pair,
                  b.now->auc.get() + ne * i, b.now->Puc.get() + ne * ne * i};
}

// |P[a, b] - P[b, a]| at most 64 roundings of the largest element
bool symmetric(index_t n, const double* P) {
  double big = 0.0, off = 0.0;
  for (index_t k = 0; k < n * n; ++k) {
    const double e = std::fabs(P[k]);
    if (e > big) big = e;
  }
  for (index_t c = 0; c < n; ++c)
    for (index_t r = c + 1; r < n; ++r) {
      const double e = std::fabs(P[r + n * c] - P[c + n * r]);
      if (!(e <= off)) off = e;  // a NaN makes P count as not symmetric
    }
  return off <= 64.0 * 2.220446049250313e-16 * big;
}

// Pp = H P H' + G K G' and ap = H a + c, backwards
void prediction_adjoint(Backward& b, int j, const PairView& q) {
  const index_t ne = b.d.ne;
  PairScratch& w = b.w;
  const double* Pp_bar = w.Pp_bar.get();
  double* T = w.T.get();
  // Q_bar += Pp_bar
  double* Q_bar = b.Q_bar.get() + ne * ne * j;
  add_scaled(ne * ne, 1.0, Pp_bar, Q_bar);
  // H_bar += Pp_bar H P' + Pp_bar' H P;  P_bar += H' Pp_bar H. For a P
  // symmetric up to rounding, as every collapsed covariance of a model with
  // symmetric K, R and starting covariances is, the first is
  // (Pp_bar + Pp_bar') H P, one product fewer
  double* H_bar = b.g.H + ne * ne * j;
  // P_bar and a_bar once for the pairs of the same i whose regimes have the
  // same H: their Pp_bar and ap_bar summed (group_adjoints)
  const index_t slot = q.i + b.d.nm * index_t{b.tape.source[j]};
  add_scaled(ne * ne, 1.0, Pp_bar, b.Pp_sum.get() + ne * ne * slot);
  add_scaled(ne, 1.0, w.ap_bar.get(), b.ap_sum.get() + ne * slot);
  b.used[slot] = 1;
  zero(ne * ne, w.Yt.get());
  if (symmetric(ne, q.P)) {
    transpose(ne, ne, Pp_bar, T);
    add_scaled(ne * ne, 1.0, Pp_bar, T);
    if (b.sparse_H[j])
      add_AH_sparse(ne, T, q.H, w.Yt.get());
    else
      add_AB(ne, ne, ne, 1.0, T, q.H, w.Yt.get());
    add_AB(ne, ne, ne, 1.0, w.Yt.get(), q.P, H_bar);
  } else {
    zero(ne * ne, w.Y.get());
    add_AB(ne, ne, ne, 1.0, Pp_bar, q.H, w.Y.get());
    add_AtB(ne, ne, ne, 1.0, Pp_bar, q.H, w.Yt.get(), T);
    add_ABt(ne, ne, ne, 1.0, w.Y.get(), q.P, H_bar);
    add_AB(ne, ne, ne, 1.0, w.Yt.get(), q.P, H_bar);
  }
  // H_bar += ap_bar a';  a_bar += H' ap_bar;  c_bar += ap_bar
  const double* ap_bar = w.ap_bar.get();
  add_outer(ne, ne, 1.0, ap_bar, q.a, H_bar);
  add_scaled(ne, 1.0, ap_bar, b.g.c + ne * j);
}

}  // namespace

// The factorisation reads F[a, a], the first row F[0, b] and, from the
// second row on, the lower triangle F[b, a] (b > a): an element that it does
// not read has derivative 0, one that stands for both F[a, b] and F[b, a]
// collects both. F_bar from Fs_bar, the adjoint of the symmetric matrix.
void read_elements(index_t ny, const double* Fs_bar, double* F_bar) {
  for (index_t c = 0; c < ny; ++c)
    for (index_t r = 0; r < ny; ++r) {
      const bool read = r == c || (r == 0) || (c >= 1 && r > c);
      F_bar[r + ny * c] =
          !read ? 0.0
          : r == c ? Fs_bar[r + ny * c]
                   : Fs_bar[r + ny * c] + Fs_bar[c + ny * r];
    }
}

void group_adjoints(Backward& b) {
  const index_t ne = b.d.ne, nm = b.d.nm;
  PairScratch& w = b.w;
  for (index_t s = 0; s < nm; ++s)
    for (index_t i = 0; i < nm; ++i) {
      const index_t slot = i + nm * s;
      if (!b.used[slot]) continue;
      b.used[slot] = 0;
      // P_bar_i += H' (sum Pp_bar) H;  a_bar_i += H' (sum ap_bar)
      const double* H = b.m.H + ne * ne * s;
      double* G = b.Pp_sum.get() + ne * ne * slot;
      double* g = b.ap_sum.get() + ne * slot;
      double* P_bar = b.now->Puc.get() + ne * ne * i;
      double* a_bar = b.now->auc.get() + ne * i;
      zero(ne * ne, w.Y.get());
      if (b.sparse_H[s]) {
        add_AH_sparse(ne, G, H, w.Y.get());
        add_HtY_sparse(ne, ne, H, w.Y.get(), P_bar);
        add_HtY_sparse(ne, 1, H, g, a_bar);
      } else {
        add_AB(ne, ne, ne, 1.0, G, H, w.Y.get());
        add_AtB(ne, ne, ne, 1.0, H, w.Y.get(), P_bar, w.T.get());
        add_AtB(ne, ne, 1, 1.0, H, g, a_bar, w.T.get());
      }
      zero(ne * ne, G);
      zero(ne, g);
    }
}

double invert(Backward& b, const double* F, double* S) {
  return filter::invert(b.d.ny, F, {b.w.F_.get(), b.w.rp.get(), b.w.lanes.get()}, S);
}

void missing_pair_adjoint(Backward& b, int i, int j, int t) {
  const index_t ne = b.d.ne;
  const PairView q = view(b, i, j, t);
  if (all_zero(ne, q.au_bar) && all_zero(ne * ne, q.Pu_bar)) return;
  // au = ap, Pu = Pp
  for (index_t k = 0; k < ne; ++k) b.w.ap_bar[k] = q.au_bar[k];
  for (index_t k = 0; k < ne * ne; ++k) b.w.Pp_bar[k] = q.Pu_bar[k];
  prediction_adjoint(b, j, q);
}

double pair_adjoint(Backward& b, int i, int j, int t, double mu) {
  const index_t ne = b.d.ne, ny = b.d.ny, nx = b.d.nx;
  PairScratch& w = b.w;
  const PairView q = view(b, i, j, t);
  double* T = w.T.get();
  const double lambda = q.utpr * mu;  // adjoint of the pair's log density
  const bool idle = lambda == 0.0 && all_zero(ne, q.au_bar) &&
                    all_zero(ne * ne, q.Pu_bar);
  if (idle && q.tpr != 0.0) return (q.utpr / q.tpr) * mu;
  const double det = invert(b, q.F, w.S.get());
  const double* S = w.S.get();
  // Sv = F^-1 v;  quad = v' F^-1 v
  zero(ny, w.Sv.get());
  add_AB(ny, ny, 1, 1.0, S, q.v, w.Sv.get());
  const double quad = dot(ny, q.v, w.Sv.get());
  // d log L / d tpr = (density / jm) mu, the density being jd / tpr
  const double ratio =
      q.tpr != 0.0 ? q.utpr / q.tpr
                   : std::exp(b.log_g - 0.5 * quad - 0.5 * std::log(det) -
                              b.tape.Lt_at(t));
  if (idle) return ratio * mu;
  // log jd = log tpr + log g - quad / 2 - log|F| / 2
  const double quad_bar = -0.5 * lambda, logdet_bar = -0.5 * lambda;
  // M = Pp W', as the filter forms it
  zero(ne * ny, w.M.get());
  add_ABt(ne, ne, ny, 1.0, q.Pp, q.W, w.M.get());
  const double* M = w.M.get();
  // Mau = M' au_bar
  zero(ny, w.Mau.get());
  add_AtB(ny, ne, 1, 1.0, M, q.au_bar, w.Mau.get(), T);
  // Pu = Pp - M S M':  S_bar = -M' Pu_bar M;  au = ap + M S v: += Mau v'
  // quad = v' S v: += quad_bar v v'
  double* S_bar = w.S_bar.get();
  zero(ny * ny, S_bar);
  zero(ne * ny, w.X.get());
  add_AB(ne, ne, ny, 1.0, q.Pu_bar, M, w.X.get());
  add_AtB(ny, ne, ny, -1.0, M, w.X.get(), S_bar, T);
  add_outer(ny, ny, 1.0, w.Mau.get(), q.v, S_bar);
  add_outer(ny, ny, quad_bar, q.v, q.v, S_bar);
  // v_bar = 2 quad_bar S v + S Mau
  double* v_bar = w.v_bar.get();
  for (index_t r = 0; r < ny; ++r) v_bar[r] = 2.0 * quad_bar * w.Sv[r];
  add_AB(ny, ny, 1, 1.0, S, w.Mau.get(), v_bar);
  // M_bar = au_bar (S v)' - (Pu_bar + Pu_bar') M S
  add_AtB(ne, ne, ny, 1.0, q.Pu_bar, M, w.X.get(), T);
  double* M_bar = w.M_bar.get();
  zero(ne * ny, M_bar);
  add_AB(ne, ny, ny, -1.0, w.X.get(), S, M_bar);
  add_outer(ne, ny, 1.0, q.au_bar, w.Sv.get(), M_bar);
  // S = Fs^-1: Fs_bar = -S S_bar S + logdet_bar S
  zero(ny * ny, w.SS.get());
  add_AB(ny, ny, ny, 1.0, S_bar, S, w.SS.get());
  zero(ny * ny, S_bar);
  add_AB(ny, ny, ny, -1.0, S, w.SS.get(), S_bar);
  add_scaled(ny * ny, logdet_bar, S, S_bar);
  double* F_bar = w.F_bar.get();
  read_elements(ny, S_bar, F_bar);
  // F = W M + R: R_bar += F_bar, W_bar += F_bar M', M_bar += W' F_bar
  double* W_bar = b.g.W + ny * ne * j;
  add_scaled(ny * ny, 1.0, F_bar, b.g.R + ny * ny * j);
  add_ABt(ny, ny, ne, 1.0, F_bar, M, W_bar);
  add_AtB(ne, ny, ny, 1.0, q.W, F_bar, M_bar, T);
  // M = Pp W': Pp_bar = Pu_bar + M_bar W, W_bar += M_bar' Pp
  double* Pp_bar = w.Pp_bar.get();
  for (index_t k = 0; k < ne * ne; ++k) Pp_bar[k] = q.Pu_bar[k];
  add_AB(ne, ny, ne, 1.0, M_bar, q.W, Pp_bar);
  add_AtB(ny, ne, ne, 1.0, M_bar, q.Pp, W_bar, T);
  // v = y - W ap - B x: W_bar -= v_bar ap', ap_bar = au_bar - W' v_bar,
  // B_bar -= v_bar x'
  add_outer(ny, ne, -1.0, v_bar, q.ap, W_bar);
  double* ap_bar = w.ap_bar.get();
  for (index_t k = 0; k < ne; ++k) ap_bar[k] = q.au_bar[k];
  add_AtB(ne, ny, 1, -1.0, q.W, v_bar, ap_bar, T);
  add_outer(ny, nx, -1.0, v_bar, q.x, b.g.B + ny * nx * j);
  prediction_adjoint(b, j, q);
  return ratio * mu;
}

}  // namespace gradient
}  // namespace dravon
