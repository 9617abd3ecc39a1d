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
  explicit RowMatrix(int n) : n_(n), rows_(n > 0 ? n : 0) {
    for (int i = 0; i < n_; ++i)
      rows_[i] = static_cast<double*>(host::alloc(n_, sizeof(double)));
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
