// The baseline's column-major views of the caller's arrays, typed by rank.
// Element [k1, k2, ...] of an array with extents (n1, n2, ...) is at
// k1 + n1*(k2 + n2*(...)).
// A Checked view compares every index with its extent and raises the bounds
// error naming the array, the dimension (from 1) and the index.
#ifndef DRAVON_BASELINE_ARRAY_H
#define DRAVON_BASELINE_ARRAY_H

#include <cstddef>

#include "host/host.h"

namespace dravon {
namespace baseline {

using index_t = std::ptrdiff_t;

[[noreturn]] inline void out_of_bound(const char* name, int dim, index_t idx) {
  host::fail("\nout of bound: %s, index %d = %d", name, dim,
             static_cast<int>(idx));
}

template <int N, bool Check>
class Array {
 public:
  Array() = default;
  template <class... E>
  Array(double* data, const char* name, E... extents)
      : data_(data), name_(name), ext_{static_cast<index_t>(extents)...} {
    static_assert(sizeof...(E) == N, "one extent per dimension");
  }

  template <class... I>
  double& operator()(I... idx) const {
    static_assert(sizeof...(I) == N, "one index per dimension");
    const index_t k[N] = {static_cast<index_t>(idx)...};
    index_t offset = 0, stride = 1;
    for (int d = 0; d < N; ++d) {
      if (Check && (k[d] < 0 || k[d] >= ext_[d])) out_of_bound(name_, d + 1, k[d]);
      offset += stride * k[d];
      stride *= ext_[d];
    }
    return data_[offset];
  }

  double* data() const { return data_; }

 private:
  double* data_ = nullptr;
  const char* name_ = nullptr;
  index_t ext_[N] = {};
};

template <int N>
using Checked = Array<N, true>;
template <int N>
using Plain = Array<N, false>;

}  // namespace baseline
}  // namespace dravon

#endif
