// The smoother's dense loops are the filter's products (one running sum per
// element, ascending) and the shared loops of kernels/dense.h.
#ifndef DRAVON_SMOOTHER_DENSE_H
#define DRAVON_SMOOTHER_DENSE_H

#include "filter/kernels.h"
#include "smoother/smoother.h"

namespace dravon {
namespace smoother {

using filter::mul_AB;
using filter::mul_ABt;

}  // namespace smoother
}  // namespace dravon

#endif
