// What a model's structure lets the filter skip or share without changing a
// bit, found once per call.
//
// Skipping a term rests on one fact: every sum starts at +0.0, a sum started
// there is never -0.0, and a finite product with an exactly-zero factor is
// +-0, which leaves such a sum unchanged. So a term may be dropped where one
// factor is exactly 0 and the others are known to be finite; where they are
// not, the full loop runs.
#ifndef DRAVON_FILTER_STRUCTURE_H
#define DRAVON_FILTER_STRUCTURE_H

#include "filter/array.h"
#include "host/host.h"

namespace dravon {
namespace filter {

struct Dims;

// The non-zero pattern of an n x n matrix A: for row a, the columns m with
// A[a, m] != 0; for column q, the rows b with A[b, q] != 0 (each list in
// ascending order, compressed).
struct Pattern {
  const index_t *row_start, *row_col, *col_start, *col_row;
};

// Per call: for each regime j, the first regime whose H, G K G', W and R are
// bitwise equal to j's (its "source"), and H's pattern where H is finite and
// sparse enough for the pattern to pay.
class Structure {
 public:
  Structure(const Dims& d, const double* H, const double* GKG, const double* W,
            const double* R);
  // The same for another time point's arrays, in the storage taken; H's
  // patterns only when `patterns` (H changed).
  void find(const Dims& d, const double* H, const double* GKG, const double* W,
            const double* R, bool patterns);

  int source(int j) const { return static_cast<int>(source_[j]); }
  bool shares() const { return shares_; }
  // H_j's pattern, or null when H_j is dense or not finite.
  const Pattern* sparse_H(int j) const {
    return sparse_[j] != 0 ? &pattern_[j] : nullptr;
  }
  bool any_sparse() const { return any_sparse_; }
  // H_j's pattern whenever H_j is finite, dense or not; else null.
  const Pattern* finite_H(int j) const {
    return pattern_[j].row_start != nullptr ? &pattern_[j] : nullptr;
  }

  // Once per time point, before the pairs: which regimes' Puc is finite,
  // the condition for dropping terms of H Puc H'.
  void check_Puc(index_t ne, const double* Puc);
  bool Puc_finite(int i) const { return Puc_finite_[i] != 0; }

 private:
  index_t nm_;
  host::Block<index_t> source_, sparse_, lists_, Puc_finite_;
  host::Block<Pattern> pattern_;
  bool shares_ = false, any_sparse_ = false;
};

// The record of the pairs of a time point whose
// covariances other pairs copy: a pair (i, j) computed in full leaves its
// F^-1, Pp W' F^-1 and |F| in slot i + nm j, and done[i + nm source(j)]
// names j until the next time point.
struct Shared {
  Shared(const Dims& d);
  void clear();

  index_t nm;
  host::Block<double> Finv, PpWFinv, detF;
  host::Block<index_t> done;
};

// A model whose state stays exactly zero: c = 0, G K G' = 0, H and W
// finite, and then, at a time point whose auc and Puc are all zero, every
// pair has ap = 0, Pp = 0, F = 0 + R_j, v = v_j and, while v is finite,
// au = 0 and Pu = 0. F_j, its inverse and determinant are formed once per
// call; v_j and the density's factors once per time point.
struct NoState {
  NoState(const Dims& d);

  host::Block<double> block;
  double *F, *Finv, *detF;      // ny x ny x nm, ny x ny x nm, nm
  double *root, *half_log_det;  // sqrt|F_j|, log|F_j| / 2
  double *v, *quad, *e;         // v_j (ny x nm), -v_j' F_j^-1 v_j / 2, its exp
};

// Whether the model's state stays zero from a zero start, as above.
bool state_free(const Dims& d, const double* c, const double* H,
                const double* GKG, const double* W);

// rows[b + n*a] = sum_m sum_q (A[a, m] S[m, q]) A[b, q], as congruence_rows,
// dropping the terms with a zero factor: A finite with pattern P, S finite.
void congruence_rows_sparse(index_t n, const double* A, const Pattern& P,
                            const double* S, double* rows);

}  // namespace filter
}  // namespace dravon

#endif
