// The shapes of the filter's outputs, from their rows of the table.
#include "filter/outputs.h"

#include "filter/state.h"

namespace dravon {
namespace filter {

Shape shape_of(int k, const Dims& d) {
  const Output& o = outputs[k];
  Shape s;
  for (Extent e : o.element) {
    if (e == Extent::none) continue;
    s.extent[s.rank] = e == Extent::ny ? d.ny : d.ne;
    s.slice *= s.extent[s.rank++];
  }
  const int regimes = o.index == Index::regime ? 1 : 2;
  for (int r = 0; r < regimes; ++r) {
    s.extent[s.rank++] = d.nm;
    s.slice *= d.nm;
  }
  s.slices = o.index == Index::regime ? index_t{d.nt} + 1 : d.nt;
  s.extent[s.rank++] = s.slices;
  return s;
}

}  // namespace filter
}  // namespace dravon
