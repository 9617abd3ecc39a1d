// The backward pass's block product compiled for AVX2, chosen at run time
// where the processor has it: the same operations in the same order as the
// portable build, four lanes to a register instead of two.
#include "kernels/adjoint_products.h"

#if DRAVON_AVX2

namespace dravon {

__attribute__((target("avx2"))) void add_product_avx2(
    index_t n, index_t k, index_t m, double s, const double* A,
    const double* B, index_t bq, index_t bc, double* C) {
  add_product_plain(n, k, m, s, A, B, bq, bc, C);
}

}  // namespace dravon

#endif  // DRAVON_AVX2
