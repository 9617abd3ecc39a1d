// The filter's outputs, one row each: the table that the engine's storage,
// the .Call entries and R's result building read. A new output is a row
// here and the step that writes it.
#ifndef DRAVON_FILTER_OUTPUTS_H
#define DRAVON_FILTER_OUTPUTS_H

#include "filter/array.h"

namespace dravon {
namespace filter {

struct Dims;

namespace out {
// In the order of the result list.
enum Name : int { v, F, pr, tpr, utpr, jd, auc, au, ap, Puc, Pu, Pp, count };
}  // namespace out

// The extents of one element of an output: a number, a vector or a matrix.
enum class Extent : char { none, ny, ne };

// What follows the element's extents: a pair and the time point
// ([., i, j, t] or [., j, i, t], nt slices), or a regime and the slice
// ([., j, s], nt + 1 slices: slice 0 is the start, t writes t + 1).
enum class Index : char { from_to, to_from, regime };

// What the gradient's forward pass keeps of an output: the slice of the
// time point only, that slice and the pairs the backward reads, every slice.
enum class Tape : char { one_slice, kept_pairs, every_slice };

struct Output {
  const char* name;
  Extent element[2];
  Index index;
  bool checked;        // the trace reads it through checked indices
  bool na_at_missing;  // left untouched at a missing time point
  Tape tape;
  bool smoother;       // the smoother reads it
};

constexpr Output outputs[out::count] = {
    {"v", {Extent::ny, Extent::none}, Index::from_to, true, true, Tape::kept_pairs, false},
    {"F", {Extent::ny, Extent::ny}, Index::from_to, true, false, Tape::kept_pairs, false},
    {"pr", {Extent::none, Extent::none}, Index::regime, false, false, Tape::every_slice, true},
    {"tpr", {Extent::none, Extent::none}, Index::to_from, true, false, Tape::every_slice, true},
    {"utpr", {Extent::none, Extent::none}, Index::from_to, false, false, Tape::every_slice, true},
    {"jd", {Extent::none, Extent::none}, Index::to_from, false, true, Tape::one_slice, false},
    {"auc", {Extent::ne, Extent::none}, Index::regime, true, false, Tape::every_slice, true},
    {"au", {Extent::ne, Extent::none}, Index::from_to, true, false, Tape::kept_pairs, false},
    {"ap", {Extent::ne, Extent::none}, Index::from_to, true, false, Tape::kept_pairs, true},
    {"Puc", {Extent::ne, Extent::ne}, Index::regime, true, false, Tape::every_slice, true},
    {"Pu", {Extent::ne, Extent::ne}, Index::from_to, true, false, Tape::kept_pairs, false},
    {"Pp", {Extent::ne, Extent::ne}, Index::from_to, true, false, Tape::kept_pairs, true}};

// The shape of output k for nt time points: its rank and extents, the
// element's first, then the regimes, then the time points or slices.
struct Shape {
  int rank = 0;
  index_t extent[5] = {};
  index_t slice = 1;  // elements of one time point's slice
  index_t slices = 0;
};
Shape shape_of(int k, const Dims& d);

}  // namespace filter
}  // namespace dravon

#endif
