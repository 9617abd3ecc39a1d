// What the filter entries read, decoded straight into the engine's Input:
// the dimensions, the model, the data and the starting slice, each array
// checked against the dimensions before the engine sees it. The transition
// matrix may carry a time dimension.
#ifndef DRAVON_ENTRIES_FILTER_ARGS_H
#define DRAVON_ENTRIES_FILTER_ARGS_H

#include <initializer_list>

#include "entries/call_args.h"
#include "filter/state.h"

namespace dravon {
namespace entries {

// dims = c(nt, nm, ne, ny, nx), every count at least 0 and ny at least 1;
// model and init lists.
inline const int* checked_dims(const CallArgs& args, SEXP dims, SEXP model,
                               SEXP init) {
  const char* entry = args.entry();
  if (TYPEOF(dims) != INTSXP || XLENGTH(dims) != 5)
    Rf_error("%s: dims must be an integer vector c(nt, nm, ne, ny, nx)", entry);
  if (TYPEOF(model) != VECSXP || TYPEOF(init) != VECSXP)
    Rf_error("%s: model and init must be lists", entry);
  const int* n = INTEGER(dims);
  for (int k = 0; k < 5; ++k)
    if (n[k] == NA_INTEGER || n[k] < (k == 3 ? 1 : 0))
      Rf_error("%s: dims[%d] must be at least %d", entry, k + 1, k == 3 ? 1 : 0);
  const double nt = n[0], nm = n[1], ne = n[2], ny = n[3], nx = n[4];
  for (double length : {ne * ne * nm, ny * nx * nm, ny * ny * nm, ny * ne * nm,
                        nm * nm * nt, ny * nt, nx * nt})
    args.within_limit(length);
  return n;
}

// model = list(c, H, B, K, G, R, W, p), p nm x nm or nm x nm x nt, each
// array checked against the dimensions d.
inline filter::Model decode_model(const CallArgs& args, SEXP model,
                                  const filter::Dims& d) {
  const R_xlen_t nt = d.nt, nm = d.nm, ne = d.ne, ny = d.ny, nx = d.nx;
  SEXP p = args.element(model, "p");
  const R_xlen_t p_slices = args.slices(p, nm * nm, nt, "p", "nm x nm");
  return filter::Model{
      args.doubles(args.element(model, "c"), ne * nm, "c"),
      args.doubles(args.element(model, "H"), ne * ne * nm, "H"),
      args.doubles(args.element(model, "B"), ny * nx * nm, "B"),
      args.doubles(args.element(model, "K"), ne * ne * nm, "K"),
      args.doubles(args.element(model, "G"), ne * ne * nm, "G"),
      args.doubles(args.element(model, "R"), ny * ny * nm, "R"),
      args.doubles(args.element(model, "W"), ny * ne * nm, "W"),
      REAL(p), p_slices > 1 ? nm * nm : 0};
}

// dims as checked_dims takes them, the model as decode_model does; init =
// list(pr, auc, Puc), the starting slice; y ny x nt, x nx x nt.
inline filter::Input decode_input(const CallArgs& args, SEXP dims, SEXP model,
                                  SEXP init, SEXP y, SEXP x) {
  const int* n = checked_dims(args, dims, model, init);
  const filter::Dims d{n[0], n[1], n[2], n[3], n[4]};
  const R_xlen_t nt = d.nt, nm = d.nm, ne = d.ne, ny = d.ny, nx = d.nx;
  return filter::Input{
      d, decode_model(args, model, d),
      args.doubles(y, ny * nt, "y"),
      args.doubles(x, nx * nt, "x"),
      args.doubles(args.element(init, "pr"), nm, "init$pr"),
      args.doubles(args.element(init, "auc"), ne * nm, "init$auc"),
      args.doubles(args.element(init, "Puc"), ne * ne * nm, "init$Puc")};
}

}  // namespace entries
}  // namespace dravon

#endif
