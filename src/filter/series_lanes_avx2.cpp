// The series lanes' steps compiled for AVX2, chosen at run time where the
// processor has it: the portable steps' code, four lanes to a register.
#include "kernels/simd.h"

#if DRAVON_AVX2
#include <immintrin.h>

#define DRAVON_LANES_AVX2
#include "filter/series_lanes_kernel.h"

namespace dravon {
namespace filter {

__attribute__((target("avx2"))) bool lanes_predict_avx2(const LanePlan& T,
                                                        const LaneStep& w) {
  DRAVON_LANES_SIZES(lanes::predict, T, w)
}

__attribute__((target("avx2"))) bool lanes_collapse_avx2(const LanePlan& T,
                                                         const LaneStep& w) {
  DRAVON_LANES_SIZES(lanes::collapse, T, w)
}

}  // namespace filter
}  // namespace dravon

#endif  // DRAVON_AVX2
