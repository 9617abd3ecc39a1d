// The block product of the backward pass for four rows or more.
#include "kernels/adjoint_products.h"

namespace dravon {

void add_product_wide(index_t n, index_t k, index_t m, double s,
                      const double* A, const double* B, index_t bq,
                      index_t bc, double* C) {
#if DRAVON_AVX2
  if (has_avx2()) {
    add_product_avx2(n, k, m, s, A, B, bq, bc, C);
    return;
  }
#endif
  add_product_plain(n, k, m, s, A, B, bq, bc, C);
}

}  // namespace dravon
