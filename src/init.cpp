// The loader entry R_init_dravon, which R calls when it loads the library:
// .C routines with their argument types, .Call entries, and
// R_RegisterCCallable for compiled callers (see dravonAPI.h).
#include <R_ext/Rdynload.h>

#include "dravon.h"
#include "entries/calls.h"
#include "entries/test_entries.h"
#include "entries/engine_paths.h"
#include "entries/smooth_call.h"
#include "entries/gradient_call.h"
#include "entries/fill_call.h"
#include "entries/mstep_call.h"

namespace {

#define I INTSXP
#define D REALSXP

// R compares each .C argument with its entry here and raises an error on a mismatch instead of
// converting, so an integer vector passed for y is refused. The order must follow the routine's
// parameters: 5 + 7 + 6 + 1 + 7 + 3 + 1 = 30.
R_NativePrimitiveArgType kfilter_types[30] = {
    I, I, I, I, I,           // nt nm ne ny nx
    D, D, D, D, D, D, D,     // c H B K G R W
    D, D, D, D, D, D,        // v F pr tpr utpr jd
    D,                       // spare (not read; any double vector)
    D, D, D, D, D, D, D,     // auc au ap p Puc Pu Pp
    D, D, D,                 // y x loglik
    I};                      // trace
R_NativePrimitiveArgType a_inv_types[4] = {I, D, D, D};
R_NativePrimitiveArgType sum_types[5] = {I, I, D, D, D};
R_NativePrimitiveArgType product_types[6] = {I, I, D, D, I, D};
R_NativePrimitiveArgType congruence_types[5] = {I, I, D, D, D};
R_NativePrimitiveArgType vector_acc_types[7] = {D, I, D, D, I, D, D};
R_NativePrimitiveArgType matrix_acc_types[8] = {D, I, I, D, D, I, D, D};

#undef I
#undef D

// The argument count comes from the array's size, 5 for sum_types, so types must name an array and
// not a pointer. The name is stringized, which keeps R's name and the C symbol the same.
#define C_ENTRY(name, types) \
  { #name, reinterpret_cast<DL_FUNC>(&name), sizeof(types) / sizeof(types[0]), types }

// Routines with the same argument layout share one type table, so changing one signature means
// giving it a table of its own. R reads rows until the null name, which must stay last.
const R_CMethodDef c_methods[] = {
    C_ENTRY(kfilter_timeloop, kfilter_types),
    C_ENTRY(a_inv, a_inv_types),
    C_ENTRY(addmat, sum_types),
    C_ENTRY(mmataddAB, sum_types),
    C_ENTRY(mmataddABt, sum_types),
    C_ENTRY(mmatmulAB, product_types),
    C_ENTRY(mmatmulABt, product_types),
    C_ENTRY(mmatmulAtB, product_types),
    C_ENTRY(mmatmulABAt, congruence_types),
    C_ENTRY(mmatmulASAt, congruence_types),
    C_ENTRY(mx_plus_alpha_multAb, vector_acc_types),
    C_ENTRY(mX_plus_alpha_multAB, matrix_acc_types),
    C_ENTRY(mX_plus_alpha_multABt, matrix_acc_types),
    {"bla", reinterpret_cast<DL_FUNC>(&bla), 0, nullptr},
    {nullptr, nullptr, 0, nullptr}};

#undef C_ENTRY

// Here n is written by hand and must equal the function's number of SEXP parameters, since R
// checks calls against n and not against the function itself.
#define CALL_ENTRY(name, n) {#name, reinterpret_cast<DL_FUNC>(&name), n}

const R_CallMethodDef call_methods[] = {
    CALL_ENTRY(dravon_rp_cholesk, 4),
    CALL_ENTRY(dravon_rp_cholinv, 4),
    CALL_ENTRY(dravon_rp_inv_chol, 2),
    CALL_ENTRY(dravon_rp_inv, 3),
    CALL_ENTRY(dravon_call_Err, 3),
    CALL_ENTRY(dravon_call_bla, 0),
    CALL_ENTRY(dravon_kfilter_inplace, 1),
    CALL_ENTRY(dravon_loglik, 6),
    CALL_ENTRY(dravon_loglik_user, 6),
    CALL_ENTRY(dravon_loglik_fixed, 5),
    CALL_ENTRY(dravon_bench_congruence, 2),
    CALL_ENTRY(dravon_smooth, 4),
    CALL_ENTRY(dravon_smooth_regimes, 2),
    CALL_ENTRY(dravon_em_regimes, 5),
    CALL_ENTRY(dravon_filter, 6),
    CALL_ENTRY(dravon_outputs, 0),
    CALL_ENTRY(dravon_row_matrix, 1),
    CALL_ENTRY(dravon_loglik_gradient, 6),
    CALL_ENTRY(dravon_congruence_paths, 2),
    CALL_ENTRY(dravon_noise_paths, 2),
    CALL_ENTRY(dravon_fill_at, 4),
    CALL_ENTRY(dravon_ar_fill, 5),
    CALL_ENTRY(dravon_regression_fill, 4),
    CALL_ENTRY(dravon_ucm_fill, 4),
    CALL_ENTRY(dravon_row_prods, 1),
    CALL_ENTRY(dravon_ergodic_tangent, 3),
    CALL_ENTRY(dravon_regression_em_theta, 4),
    CALL_ENTRY(dravon_inverse_paths, 2),
    CALL_ENTRY(dravon_product_paths, 3),
    {nullptr, nullptr, 0}};

#undef CALL_ENTRY

// The cast drops the signature, so a caller that looks the name up must cast back to the exact
// type; R checks neither count nor types on this route.
void register_callable(const char* name, DL_FUNC fn) {
  R_RegisterCCallable("dravon", name, fn);
}

}  // namespace

extern "C" void R_init_dravon(DllInfo* dll) {
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  // With dynamic lookup off, a routine missing from the two tables cannot be found by name from R.
  R_useDynamicSymbols(dll, FALSE);
  register_callable("kfilter_timeloop",
                    reinterpret_cast<DL_FUNC>(&kfilter_timeloop));
  register_callable("cholesk", reinterpret_cast<DL_FUNC>(&cholesk));
  register_callable("cholinv", reinterpret_cast<DL_FUNC>(&cholinv));
  register_callable("_inv", reinterpret_cast<DL_FUNC>(&_inv));
  register_callable("a_inv", reinterpret_cast<DL_FUNC>(&a_inv));
  register_callable("inv", reinterpret_cast<DL_FUNC>(&inv));
  // Err leaves through Rf_error and does not return to its caller.
  register_callable("Err", reinterpret_cast<DL_FUNC>(&Err));
  register_callable("bla", reinterpret_cast<DL_FUNC>(&bla));
}
