// The dimension check both filter entries share.
#include "filter/run.h"
#include "host/host.h"

namespace dravon {
namespace filter {

Dims read_dims(int nt, int nm, int ne, int ny, int nx, const char* routine) {
  const Dims d{nt, nm, ne, ny, nx};
  const struct {
    const char* name;
    int value, least;
  } rules[] = {{"nt", nt, 0}, {"nm", nm, 0}, {"ne", ne, 0}, {"ny", ny, 1},
               {"nx", nx, 0}};
  // The rules are tested in the order listed and the first broken one ends the call through
  // host::fail. With ny = 0 and nx = -1, ny is the one reported; nt = 0 passes.
  for (const auto& r : rules)
    if (r.value < r.least)
      host::fail("%s: %s must be at least %d, got %d", routine, r.name,
                 r.least, r.value);
  return d;
}

}  // namespace filter
}  // namespace dravon
