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

// One of the model's arrays: n elements (its shape), or n x nt with a slice
// per time point; the elements between slices, 0 for one slice.
inline const double* system_array(const CallArgs& args, SEXP model,
                                  const char* name, R_xlen_t n, R_xlen_t nt,
                                  const char* shape, filter::index_t& step) {
  SEXP a = args.element(model, name);
  step = args.time_slices(a, n, nt > 0 ? nt : 1, name, shape) > 1 ? n : 0;
  return REAL(a);
}

// model = list(c, H, B, K, G, R, W, p), each one array for every time point
// or with a slice per time point (p nm x nm or nm x nm x nt), each checked
// against the dimensions d.
inline filter::Model decode_model(const CallArgs& args, SEXP model,
                                  const filter::Dims& d) {
  const R_xlen_t nt = d.nt, nm = d.nm, ne = d.ne, ny = d.ny, nx = d.nx;
  filter::Model m{};
  m.c = system_array(args, model, "c", ne * nm, nt, "ne x nm", m.c_step);
  m.H = system_array(args, model, "H", ne * ne * nm, nt, "ne x ne x nm", m.H_step);
  m.B = system_array(args, model, "B", ny * nx * nm, nt, "ny x nx x nm", m.B_step);
  m.K = system_array(args, model, "K", ne * ne * nm, nt, "ne x ne x nm", m.K_step);
  m.G = system_array(args, model, "G", ne * ne * nm, nt, "ne x ne x nm", m.G_step);
  m.R = system_array(args, model, "R", ny * ny * nm, nt, "ny x ny x nm", m.R_step);
  m.W = system_array(args, model, "W", ny * ne * nm, nt, "ny x ne x nm", m.W_step);
  SEXP p = args.element(model, "p");
  m.p_step = args.slices(p, nm * nm, nt, "p", "nm x nm") > 1 ? nm * nm : 0;
  m.p = REAL(p);
  return m;
}

// init$burn: the time points filtered but not summed into the likelihood,
// one integer from 0 to nt; 0 when init has none.
inline int burn_in(const CallArgs& args, SEXP init, int nt) {
  SEXP burn = args.optional_element(init, "burn");
  if (burn == R_NilValue) return 0;
  if (TYPEOF(burn) != INTSXP || XLENGTH(burn) != 1 ||
      INTEGER(burn)[0] == NA_INTEGER || INTEGER(burn)[0] < 0 ||
      INTEGER(burn)[0] > nt)
    Rf_error("%s: init$burn must be one integer from 0 to nt = %d", args.entry(), nt);
  return INTEGER(burn)[0];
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
