// The pairs the forward skipped because p[j, i] = 0. Their weight is 0, so
// nothing flows back through them, but d log L / d p[j, i] needs what the
// pair would contribute: its density over jm and its updated mean and
// covariance, which the collapse's adjoint weighs. The covariances are
// those of a kept pair of the same i whose regime has the same source where
// there is one, else formed here.
#include <cmath>

#include "gradient/adjoint.h"
#include "kernels/adjoint_products.h"

namespace dravon {
namespace gradient {
namespace {

// Where the covariances of the pairs (i, j) with source(j) = s live.
struct Group {
  const double *Pp, *F, *Pu;
};

// The first kept pair (i, j) with source(j) = s, or -1.
int kept_pair(const Backward& b, const double* p, int i, int s) {
  const index_t nm = b.d.nm;
  for (int j = 0; j < b.d.nm; ++j)
    if (b.tape.source[j] == s && p[j + nm * i] != 0.0) return j;
  return -1;
}

// Pp = H P H' + G K G', F = W Pp W' + R of regime j from regime i's
// collapsed estimate, into the skipped pair's own slots; Pu follows.
Group form_group(Backward& b, int i, int j, int t, double* F) {
  const index_t ne = b.d.ne, ny = b.d.ny, nm = b.d.nm;
  const index_t pair = i + nm * j;
  const double* H = b.m.H + ne * ne * j;
  const double* P = b.tape.slice(out::Puc, t) + ne * ne * i;
  double* Pp = b.skip.Pp.get() + ne * ne * pair;
  double* HP = b.w.Y.get();
  zero(ne * ne, HP);
  add_AB(ne, ne, ne, 1.0, H, P, HP);
  copy(ne * ne, b.GKG + ne * ne * j, Pp);
  add_ABt(ne, ne, ne, 1.0, HP, H, Pp);
  if (!b.tape.missing[t]) {
    const double* W = b.m.W + ny * ne * j;
    double* M = b.skip.M.get();
    zero(ne * ny, M);
    add_ABt(ne, ne, ny, 1.0, Pp, W, M);
    copy(ny * ny, b.m.R + ny * ny * j, F);
    add_AB(ny, ne, ny, 1.0, W, M, F);
  }
  return Group{Pp, F, b.skip.Pu.get() + ne * ne * pair};
}

// The skipped pairs (i, j) with source(j) = source(j0), j >= j0.
void group_pairs(Backward& b, int i, int j0, int t) {
  const index_t ne = b.d.ne, ny = b.d.ny, nx = b.d.nx, nm = b.d.nm;
  const double* p = p_at(b, t);
  const int s = b.tape.source[j0];
  const int kept = kept_pair(b, p, i, s);
  Group g;
  host::Block<double>& F_own = b.w.SS;  // ny x ny
  if (kept >= 0) {
    const index_t at = b.tape.at(t, i + nm * kept);
    g = Group{b.tape.pair(out::Pp, at), b.tape.pair(out::F, at),
              b.tape.pair(out::Pu, at)};
  } else {
    g = form_group(b, i, j0, t, F_own.get());
  }
  const bool missing = b.tape.missing[t];
  double det = 0.0;
  double* S = b.skip.S.get();
  double* M = b.skip.M.get();
  double* K = b.skip.K.get();
  if (!missing) {
    // K = Pp W' F^-1
    det = invert(b, g.F, S);
    const double* W = b.m.W + ny * ne * j0;
    zero(ne * ny, M);
    add_ABt(ne, ne, ny, 1.0, g.Pp, W, M);
    zero(ne * ny, K);
    add_AB(ne, ny, ny, 1.0, M, S, K);
  }
  if (kept < 0) {
    // Pu = Pp - K M' (Pp itself at a missing time point)
    double* Pu = b.skip.Pu.get() + ne * ne * (i + nm * j0);
    copy(ne * ne, g.Pp, Pu);
    if (!missing) add_ABt(ne, ny, ne, -1.0, K, M, Pu);
  }
  const double* a = b.tape.slice(out::auc, t) + ne * i;
  const double* y = b.y + ny * index_t{t};
  const double* x = b.x + nx * index_t{t};
  // H a, the same for the whole group
  double* Ha = b.w.ap_bar.get();
  zero(ne, Ha);
  add_AB(ne, ne, 1, 1.0, b.m.H + ne * ne * j0, a, Ha);
  const double logdet = missing ? 0.0 : std::log(det);
  double* v = b.w.v_bar.get();
  for (int j = j0; j < b.d.nm; ++j) {
    const index_t pair = i + nm * j;
    if (b.tape.source[j] != s || p[j + nm * i] != 0.0) continue;
    b.skip.done[j] = 1;
    b.Pu_of[pair] = g.Pu;
    // ap = c + H a, and au = ap at a missing time point
    double* au = b.skip.au.get() + ne * pair;
    const double* c = b.m.c + ne * j;
    for (index_t k = 0; k < ne; ++k) au[k] = c[k] + Ha[k];
    b.au_of[pair] = au;
    if (missing) continue;
    // v = y - W ap - B x;  au = ap + K v
    const double* W = b.m.W + ny * ne * j;
    const double* B = b.m.B + ny * nx * j;
    for (index_t r = 0; r < ny; ++r) {
      double e = y[r];
      for (index_t k = 0; k < ne; ++k) e = e - W[r + ny * k] * au[k];
      for (index_t k = 0; k < nx; ++k) e = e - B[r + ny * k] * x[k];
      v[r] = e;
    }
    for (index_t r = 0; r < ny; ++r)
      for (index_t k = 0; k < ne; ++k) au[k] = au[k] + K[k + ne * r] * v[r];
    // density / jm = exp(log g - v' F^-1 v / 2 - log|F| / 2 - log jm)
    double quad = 0.0;
    for (index_t r = 0; r < ny; ++r)
      for (index_t c2 = 0; c2 < ny; ++c2)
        quad = quad + v[r] * S[r + ny * c2] * v[c2];
    b.skip.ratio[pair] =
        std::exp(b.log_g - 0.5 * quad - 0.5 * logdet - b.tape.Lt_at(t));
  }
}

}  // namespace

Skipped::Skipped(const filter::Dims& d)
    : au(count(index_t{d.ne} * d.nm * d.nm)),
      Pp(count(index_t{d.ne} * d.ne * d.nm * d.nm)),
      Pu(count(index_t{d.ne} * d.ne * d.nm * d.nm)),
      ratio(count(index_t{d.nm} * d.nm)), M(count(index_t{d.ne} * d.ny)),
      K(count(index_t{d.ne} * d.ny)), S(count(index_t{d.ny} * d.ny)),
      done(count(d.nm)) {}

void skipped_pairs(Backward& b, int t) {
  const index_t ne = b.d.ne, nm = b.d.nm;
  const double* p = p_at(b, t);
  for (int i = 0; i < b.d.nm; ++i) {
    for (int j = 0; j < b.d.nm; ++j) b.skip.done[j] = 0;
    for (int j = 0; j < b.d.nm; ++j) {
      const index_t pair = i + nm * j;
      if (p[j + nm * i] != 0.0) {
        // the collapse's adjoint adds into the kept pairs' slots
        zero(ne, b.au_bar.get() + ne * pair);
        zero(ne * ne, b.Pu_bar.get() + ne * ne * pair);
        const index_t k = b.tape.at(t, pair);
        b.au_of[pair] = b.tape.pair(out::au, k);
        b.Pu_of[pair] = b.tape.pair(out::Pu, k);
      } else if (b.zero_p) {
        b.au_of[pair] = nullptr;
        b.Pu_of[pair] = nullptr;
      } else if (!b.skip.done[j]) {
        group_pairs(b, i, j, t);
      }
    }
  }
}

}  // namespace gradient
}  // namespace dravon
