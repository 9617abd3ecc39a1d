// The competent straightforward reading of the regime-switching Kim filter,
// for the benchmarks: plain loops over raw column-major pointers, built with
// -O2 -ffp-contract=off. It takes kfilter_timeloop's thirty .C arguments and
// fills the same outputs with the same groupings (sums from 0.0 in ascending
// order), so that its results can be compared bit for bit. What a careful
// reader would do is done: G K G' once per regime and call, H[a, m] Puc[m, q]
// formed once per row a. What needs knowledge of the model's structure
// (zeros, regimes sharing matrices) is not.
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

using idx = std::ptrdiff_t;

// r = A S A' in row-major rows: r[b + n a] = sum_{m, q} (A[a, m] S[m, q]) A[b, q]
void congruence(idx n, const double* A, const double* S, double* r) {
  for (idx a = 0; a < n; ++a) {
    double* row = r + n * a;
    for (idx b = 0; b < n; ++b) row[b] = 0.0;
    for (idx m = 0; m < n; ++m)
      for (idx q = 0; q < n; ++q) {
        const double s = A[a + n * m] * S[m + n * q];
        const double* Aq = A + n * q;
        for (idx b = 0; b < n; ++b) row[b] = row[b] + s * Aq[b];
      }
  }
}

// Cholesky inverse of the n x n column-major F into Fi (U'U = F, Z = U'^-1,
// F^-1 = Z'Z); returns |F|, or 0 when F is not positive definite.
double chol_inverse(idx n, const double* F, double* U, double* rp, double* Fi) {
  // U in the strict upper triangle of U (row r, column c at U[r + n c])
  for (idx k = 0; k < n * n; ++k) U[k] = F[k];
  for (idx k = 0; k < n; ++k) rp[k] = 0.0;
  double det = 0.0;
  bool pd = n >= 1 && U[0] > 0;
  if (pd) {
    rp[0] = 1 / std::sqrt(U[0]);
    for (idx c = 1; c < n; ++c) U[0 + n * c] = rp[0] * U[0 + n * c];
    for (idx i = 1; i < n && pd; ++i) {
      double s = 0.0;
      for (idx m = 0; m < i; ++m) s += U[m + n * i] * U[m + n * i];
      if (s >= U[i + n * i]) { pd = false; break; }
      rp[i] = 1 / std::sqrt(U[i + n * i] - s);
      for (idx c = i + 1; c < n; ++c) {
        double d = 0.0;
        for (idx m = 0; m < i; ++m) d += U[m + n * c] * U[m + n * i];
        U[i + n * c] = (U[c + n * i] - d) * rp[i];
      }
    }
    if (pd) {
      double d = 1;
      for (idx i = 0; i < n; ++i) {
        const double e = 1 / rp[i];
        d = d * e;
        d = d * e;
      }
      det = d;
    }
  }
  // Z below the diagonal of U (Z_rc at U[r + n c]), rp on the diagonal
  for (idx i = 0; i < n; ++i) {
    for (idx k = 0; k <= i; ++k) U[i + n * k] = 0;
    U[i + n * i] = rp[i];
  }
  for (idx c = 0; c < n - 1; ++c)
    for (idx r = c + 1; r < n; ++r) {
      double s = 0;
      for (idx m = c; m < r; ++m) s = s - (U[m + n * r] * U[m + n * c]) * rp[r];
      U[r + n * c] = s;
    }
  for (idx l = 0; l < n - 1; ++l)
    for (idx j = l + 1; j < n; ++j) {
      double s = 0;
      for (idx m = j; m < n; ++m) s += U[m + n * j] * U[m + n * l];
      Fi[l + n * j] = s;
      Fi[j + n * l] = s;
    }
  for (idx j = 0; j < n; ++j) {
    double s = 0;
    for (idx m = j; m < n; ++m) s += U[m + n * j] * U[m + n * j];
    Fi[j + n * j] = s;
  }
  return det;
}

}  // namespace

extern "C" void kfilter_plain(int* nt_, int* nm_, int* ne_, int* ny_, int* nx_,
                              double* c, double* H, double* B, double* K,
                              double* G, double* R, double* W, double* v,
                              double* F, double* pr, double* tpr, double* utpr,
                              double* jd, void*, double* auc, double* au,
                              double* ap, double* p, double* Puc, double* Pu,
                              double* Pp, double* y, double* x, double* loglik,
                              int*) {
  const idx nt = *nt_, nm = *nm_, ne = *ne_, ny = *ny_, nx = *nx_;
  const idx np = nm * nm, ee = ne * ne;
  std::vector<double> gkg(ee * nm), hph(ee), ppw(ne * ny), k(ne * ny),
      fi(ny * ny), u(ny * ny), rp(ny), v1(ny);
  for (idx j = 0; j < nm; ++j) {
    congruence(ne, G + ee * j, K + ee * j, hph.data());
    for (idx b = 0; b < ne; ++b)
      for (idx a = 0; a < ne; ++a) gkg[a + ne * b + ee * j] = hph[b + ne * a];
  }
  const double g = std::pow(6.283185307179586, -static_cast<double>(ny) * 0.5);
  double L = 0.0;
  for (idx t = 0; t < nt; ++t) {
    const double* yt = y + ny * t;
    const double* xt = x + nx * t;
    bool missing = false;
    for (idx r = 0; r < ny; ++r) missing = missing || std::isnan(yt[r]);
    double jm = 0.0;
    for (idx j = 0; j < nm; ++j)
      for (idx i = 0; i < nm; ++i) {
        const idx pq = i + nm * j + np * t;
        const double* Hj = H + ee * j;
        const double* Wj = W + ny * ne * j;
        const double* a0 = auc + ne * (i + nm * t);
        const double* P0 = Puc + ee * (i + nm * t);
        double* a1 = ap + ne * pq;
        double* P1 = Pp + ee * pq;
        double* vq = v + ny * pq;
        double* Fq = F + ny * ny * pq;
        // ap = H auc + c
        for (idx r = 0; r < ne; ++r) {
          double s = 0.0;
          for (idx m = 0; m < ne; ++m) s += Hj[r + ne * m] * a0[m];
          a1[r] = s + c[r + ne * j];
        }
        // Pp = H Puc H' + G K G'
        congruence(ne, Hj, P0, hph.data());
        for (idx b = 0; b < ne; ++b)
          for (idx a = 0; a < ne; ++a)
            P1[a + ne * b] = hph[b + ne * a] + gkg[a + ne * b + ee * j];
        if (!missing) {
          // v = (y - W ap) - B x
          for (idx r = 0; r < ny; ++r) {
            double s = 0.0;
            for (idx m = 0; m < ne; ++m) s += Wj[r + ny * m] * a1[m];
            v1[r] = yt[r] - s;
          }
          const double* Bj = B + ny * nx * j;
          for (idx r = 0; r < ny; ++r) {
            double s = 0.0;
            for (idx m = 0; m < nx; ++m) s += Bj[r + ny * m] * xt[m];
            vq[r] = v1[r] - s;
          }
        }
        // PpW = Pp W';  F = W PpW + R
        for (idx r = 0; r < ny; ++r)
          for (idx a = 0; a < ne; ++a) {
            double s = 0.0;
            for (idx m = 0; m < ne; ++m) s += P1[a + ne * m] * Wj[r + ny * m];
            ppw[a + ne * r] = s;
          }
        for (idx q = 0; q < ny; ++q)
          for (idx r = 0; r < ny; ++r) {
            double s = 0.0;
            for (idx m = 0; m < ne; ++m) s += Wj[r + ny * m] * ppw[m + ne * q];
            Fq[r + ny * q] = s + R[r + ny * q + ny * ny * j];
          }
        double* a2 = au + ne * pq;
        double* P2 = Pu + ee * pq;
        double& tp = tpr[j + nm * i + np * t];
        tp = p[j + nm * i] * pr[i + nm * t];
        if (missing) {
          for (idx a = 0; a < ne; ++a) a2[a] = a1[a];
          for (idx e = 0; e < ee; ++e) P2[e] = P1[e];
          continue;
        }
        const double detF = chol_inverse(ny, Fq, u.data(), rp.data(), fi.data());
        // K = PpW Finv;  au = K v + ap;  Pu = Pp - K PpW'
        for (idx q = 0; q < ny; ++q)
          for (idx a = 0; a < ne; ++a) {
            double s = 0.0;
            for (idx m = 0; m < ny; ++m) s += ppw[a + ne * m] * fi[m + ny * q];
            k[a + ne * q] = s;
          }
        for (idx a = 0; a < ne; ++a) {
          double s = 0.0;
          for (idx m = 0; m < ny; ++m) s += k[a + ne * m] * vq[m];
          a2[a] = s + a1[a];
        }
        for (idx b = 0; b < ne; ++b)
          for (idx a = 0; a < ne; ++a) {
            double s = 0.0;
            for (idx m = 0; m < ny; ++m) s += k[a + ne * m] * ppw[b + ne * m];
            P2[a + ne * b] = P1[a + ne * b] - s;
          }
        // jd = tpr (2 pi)^(-ny/2) exp(-v' Finv v / 2) / sqrt|F|
        double qf = 0.0;
        for (idx a = 0; a < ny; ++a)
          for (idx b = 0; b < ny; ++b) qf = qf + (vq[a] * fi[a + ny * b]) * vq[b];
        double& d = jd[j + nm * i + np * t];
        d = ((tp * g) * std::exp(-0.5 * qf)) / std::sqrt(detF);
        jm = jm + d;
      }
    double* ut = utpr + np * t;
    if (!missing) {
      L = L + std::log(jm);
      const double r = 1.0 / jm;
      for (idx i = 0; i < nm; ++i)
        for (idx j = 0; j < nm; ++j) ut[i + nm * j] = jd[j + nm * i + np * t] * r;
    } else {
      for (idx i = 0; i < nm; ++i)
        for (idx j = 0; j < nm; ++j) ut[i + nm * j] = tpr[j + nm * i + np * t];
    }
    // collapse: auc_j = sum_i (au_ij utpr_ij) / pr_j, Puc_j likewise
    for (idx j = 0; j < nm; ++j) {
      const double* w = ut + nm * j;
      double s = 0.0;
      for (idx i = 0; i < nm; ++i) s = s + w[i];
      pr[j + nm * (t + 1)] = s;
      double* m1 = auc + ne * (j + nm * (t + 1));
      double* C1 = Puc + ee * (j + nm * (t + 1));
      for (idx e = 0; e < ne; ++e) m1[e] = 0.0;
      for (idx e = 0; e < ee; ++e) C1[e] = 0.0;
      for (idx i = 0; i < nm; ++i) {
        const double* ai = au + ne * (i + nm * j + np * t);
        for (idx e = 0; e < ne; ++e) m1[e] = m1[e] + (ai[e] * w[i]) / s;
      }
      for (idx i = 0; i < nm; ++i) {
        const double* ai = au + ne * (i + nm * j + np * t);
        const double* Pi = Pu + ee * (i + nm * j + np * t);
        for (idx a = 0; a < ne; ++a) {
          const double da = m1[a] - ai[a];
          for (idx b = 0; b < ne; ++b) {
            const double db = m1[b] - ai[b];
            C1[b + ne * a] = C1[b + ne * a] + (((db * da) + Pi[b + ne * a]) * w[i]) / s;
          }
        }
      }
    }
  }
  *loglik = L;
}

// The same thirty arguments, no work: what .C's copies of them cost.
extern "C" void kfilter_noop(void*, void*, void*, void*, void*, void*, void*,
                             void*, void*, void*, void*, void*, void*, void*,
                             void*, void*, void*, void*, void*, void*, void*,
                             void*, void*, void*, void*, void*, void*, void*,
                             void*, void*) {}
