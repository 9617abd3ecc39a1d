// What the full filter and the likelihood-only filter share: the dimension
// check, the slice sizes, the per-call preparation and the time point.
#ifndef DRAVON_FILTER_RUN_H
#define DRAVON_FILTER_RUN_H

#include "filter/state.h"

namespace dravon {
namespace filter {

// A negative dimension, or no observed variable, is rejected with a message
// naming the routine, before anything is written.
Dims read_dims(int nt, int nm, int ne, int ny, int nx, const char* routine);

// Elements of one time point's slice of each array.
struct Sizes {
  explicit Sizes(const Dims& d);
  index_t v, F, pairs, au, Pu, pr, auc, Puc;
};

}  // namespace filter
}  // namespace dravon

#endif
