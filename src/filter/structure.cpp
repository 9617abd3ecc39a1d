// The model's structure, once per call, and the congruence product that uses
// H's pattern.
#include "filter/structure.h"

#include <cmath>
#include <cstring>

#include "kernels/products.h"
#include "filter/state.h"

namespace dravon {
namespace filter {
namespace {

bool same_bits(const double* a, const double* b, index_t n) {
  return n == 0 || std::memcmp(a, b, count(n) * sizeof(double)) == 0;
}

// The pattern of the n x n matrix A into `lists` (2 (n + 1) + 2 n^2
// elements); the number of non-zeros.
index_t find_pattern(index_t n, const double* A, index_t* lists, Pattern& P) {
  index_t* row_start = lists;
  index_t* row_col = row_start + n + 1;
  index_t* col_start = row_col + n * n;
  index_t* col_row = col_start + n + 1;
  index_t k = 0;
  for (index_t a = 0; a < n; ++a) {
    row_start[a] = k;
    for (index_t m = 0; m < n; ++m)
      if (A[a + n * m] != 0.0) row_col[k++] = m;
  }
  row_start[n] = k;
  k = 0;
  for (index_t q = 0; q < n; ++q) {
    col_start[q] = k;
    for (index_t b = 0; b < n; ++b)
      if (A[b + n * q] != 0.0) col_row[k++] = b;
  }
  col_start[n] = k;
  P = Pattern{row_start, row_col, col_start, col_row};
  return k;
}

}  // namespace

Structure::Structure(const Dims& d, const double* H, const double* GKG,
                     const double* W, const double* R)
    : nm_(d.nm),
      source_(count(d.nm)),
      sparse_(count(d.nm)),
      lists_(count(index_t{d.nm} * (2 * (index_t{d.ne} + 1) +
                                    2 * index_t{d.ne} * d.ne))),
      Puc_finite_(count(d.nm)),
      pattern_(count(d.nm)) {
  find(d, H, GKG, W, R, true);
}

void Structure::find(const Dims& d, const double* H, const double* GKG,
                     const double* W, const double* R, bool patterns) {
  const index_t ne = d.ne, ny = d.ny, nm = d.nm;
  const index_t nH = ne * ne, nW = ny * ne, nR = ny * ny;
  shares_ = false;
  for (index_t j = 0; j < nm; ++j) {
    source_[j] = j;
    for (index_t r = 0; r < j; ++r)
      if (source_[r] == r && same_bits(H + nH * j, H + nH * r, nH) &&
          same_bits(GKG + nH * j, GKG + nH * r, nH) &&
          same_bits(W + nW * j, W + nW * r, nW) &&
          same_bits(R + nR * j, R + nR * r, nR)) {
        source_[j] = r;
        shares_ = true;
        break;
      }
  }
  if (!patterns) return;
  any_sparse_ = false;
  const index_t per = 2 * (ne + 1) + 2 * nH;
  for (index_t j = 0; j < nm; ++j) {
    sparse_[j] = 0;
    const double* Hj = H + nH * j;
    if (!all_finite(nH, Hj)) {
      pattern_[j] = Pattern{};
      continue;
    }
    const index_t nnz = find_pattern(ne, Hj, lists_.get() + per * j, pattern_[j]);
    // the pattern's loops cost about nnz^2 against ne^4 for the dense ones,
    // which run four lanes at a time from ne = 4
    if (ne < 4 ? nnz < nH : 2 * nnz <= nH) {
      sparse_[j] = 1;
      any_sparse_ = true;
    }
  }
}

NoState::NoState(const Dims& d)
    : block(count(index_t{d.nm} * (2 * index_t{d.ny} * d.ny + d.ny + 6))) {
  const index_t nm = d.nm, ny = d.ny;
  F = block.get();
  Finv = F + ny * ny * nm;
  detF = Finv + ny * ny * nm;
  root = detF + nm;
  half_log_det = root + nm;
  v = half_log_det + nm;
  quad = v + ny * nm;
  e = quad + nm;
}

bool state_free(const Dims& d, const double* c, const double* H,
                const double* GKG, const double* W) {
  const index_t ne = d.ne, nm = d.nm;
  for (index_t k = 0; k < ne * nm; ++k)
    if (c[k] != 0.0) return false;
  for (index_t k = 0; k < ne * ne * nm; ++k)
    if (GKG[k] != 0.0) return false;
  return all_finite(ne * ne * nm, H) && all_finite(index_t{d.ny} * ne * nm, W);
}

void Structure::check_Puc(index_t ne, const double* Puc) {
  for (index_t i = 0; i < nm_; ++i)
    Puc_finite_[i] = all_finite(ne * ne, Puc + ne * ne * i) ? 1 : 0;
}

Shared::Shared(const Dims& d)
    : nm(d.nm),
      Finv(count(index_t{d.ny} * d.ny * d.nm * d.nm)),
      PpWFinv(count(index_t{d.ne} * d.ny * d.nm * d.nm)),
      detF(count(index_t{d.nm} * d.nm)),
      done(count(index_t{d.nm} * d.nm)) {}

void Shared::clear() {
  for (index_t k = 0; k < nm * nm; ++k) done[k] = -1;
}

// For row a: each product s = A[a, m] S[m, q] with A[a, m] != 0 is formed
// once and, when not 0, scales the non-zeros of column q of A into the row
// (all of the column when s overflowed).
void congruence_rows_sparse(index_t n, const double* A, const Pattern& P,
                            const double* S, double* rows) {
  for (index_t a = 0; a < n; ++a) {
    double* r = rows + n * a;
    for (index_t b = 0; b < n; ++b) r[b] = 0.0;
    for (index_t k = P.row_start[a]; k < P.row_start[a + 1]; ++k) {
      const index_t m = P.row_col[k];
      const double Aam = A[a + n * m];
      for (index_t q = 0; q < n; ++q) {
        const double s = Aam * S[m + n * q];
        if (s == 0.0) continue;
        const double* Aq = A + n * q;
        if (!std::isfinite(s)) {
          // an overflowed product: 0 times it is NaN, so every row counts
          for (index_t b = 0; b < n; ++b) r[b] = r[b] + Aq[b] * s;
          continue;
        }
        for (index_t l = P.col_start[q]; l < P.col_start[q + 1]; ++l) {
          const index_t b = P.col_row[l];
          r[b] = r[b] + Aq[b] * s;
        }
      }
    }
  }
}

}  // namespace filter
}  // namespace dravon
