// Row-pointer matrix: n pointers, each to a separate row of n doubles;
// element (i, j) is a[i][j]. RowMatrix owns one over the host allocator.
#ifndef DRAVON_ROW_MATRIX_H
#define DRAVON_ROW_MATRIX_H

#include <cstddef>

#include "host/host.h"

namespace dravon {

class RowMatrix {
 public:
  // The pointer block first, then the rows, row 0 first; all zero-filled.
  // Each row is owned as soon as it is taken: when a later one cannot be,
  // the rows taken so far go back before the failure leaves.
  explicit RowMatrix(int n) : n_(n), rows_(n > 0 ? n : 0) {
    try {
      for (int i = 0; i < n_; ++i)
        rows_[i] = static_cast<double*>(host::alloc(n_, sizeof(double)));
    } catch (...) {
      free();
      throw;
    }
  }
  ~RowMatrix() { free(); }
  RowMatrix(const RowMatrix&) = delete;
  RowMatrix& operator=(const RowMatrix&) = delete;

  double** get() const { return rows_.get(); }

  // Rows in order, each pointer nulled once its row is gone, then the block.
  void free() {
    if (rows_.get() == nullptr) return;
    for (int i = 0; i < n_; ++i) {
      if (rows_[i] != nullptr) host::release(rows_[i]);
      rows_[i] = nullptr;
    }
    rows_.free();
  }

 private:
  int n_;
  host::Block<double*> rows_;
};

}  // namespace dravon

#endif
