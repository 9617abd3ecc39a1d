// Column-major views of the caller's arrays, read by the trace. Element
// [k1, k2, ...] of an array with extents (n1, n2, ...) is at
// k1 + n1*(k2 + n2*(...)). A checked view compares every index with its
// extent and raises the bounds error naming the array, the dimension (from
// 1) and the index.
#ifndef DRAVON_FILTER_ARRAY_H
#define DRAVON_FILTER_ARRAY_H

#include <cstddef>
#include <initializer_list>

#include "host/host.h"

namespace dravon {
namespace filter {

using index_t = std::ptrdiff_t;

[[noreturn]] inline void out_of_bound(const char* name, int dim, index_t idx) {
  host::fail("\nout of bound: %s, index %d = %d", name, dim,
             static_cast<int>(idx));
}

class Array {
 public:
  static constexpr int max_rank = 5;

  Array() = default;
  Array(const double* data, const char* name, bool checked, int rank,
        const index_t* extents)
      : data_(data), name_(name), checked_(checked), rank_(rank) {
    for (int e = 0; e < rank; ++e) ext_[e] = extents[e];
  }
  Array(const double* data, const char* name, bool checked,
        std::initializer_list<index_t> extents)
      : Array(data, name, checked, static_cast<int>(extents.size()),
              extents.begin()) {}

  // One index per dimension, as many as the rank.
  template <class... I>
  double operator()(I... idx) const {
    const index_t k[] = {static_cast<index_t>(idx)...};
    return data_[offset(static_cast<int>(sizeof...(I)), k)];
  }

 private:
  index_t offset(int n, const index_t* k) const {
    if (n != rank_) host::fail("%s has %d dimensions, not %d", name_, rank_, n);
    index_t offset = 0, stride = 1;
    for (int d = 0; d < n; ++d) {
      if (checked_ && (k[d] < 0 || k[d] >= ext_[d])) out_of_bound(name_, d + 1, k[d]);
      offset += stride * k[d];
      stride *= ext_[d];
    }
    return offset;
  }

  const double* data_ = nullptr;
  const char* name_ = nullptr;
  bool checked_ = false;
  int rank_ = 0;
  index_t ext_[max_rank] = {};
};

}  // namespace filter
}  // namespace dravon

#endif
