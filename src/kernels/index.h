// Column-major index arithmetic shared by the kernels, in 64 bits.
#ifndef DRAVON_KERNELS_INDEX_H
#define DRAVON_KERNELS_INDEX_H

#include <cstddef>

namespace dravon {

// Position of element (i, j) of a matrix with `rows` rows.
inline std::ptrdiff_t at(std::ptrdiff_t i, std::ptrdiff_t j,
                         std::ptrdiff_t rows) {
  return i + rows * j;
}

}  // namespace dravon

#endif
