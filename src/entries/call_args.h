// Checks of the R objects that a .Call entry receives: a named element of a
// list, a double vector of an exact length (or a whole number of slices). A failed check raises the R
// error, naming the entry, at once: call them only while no C++ object that
// owns memory is alive, as R's jump skips destructors.
#ifndef DRAVON_ENTRIES_CALL_ARGS_H
#define DRAVON_ENTRIES_CALL_ARGS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstring>

namespace dravon {
namespace entries {

class CallArgs {
 public:
  explicit CallArgs(const char* entry) : entry_(entry) {}

  const char* entry() const { return entry_; }

  // A length formed from the dimensions in double, so that no product of
  // counts overflows: one beyond R's longest vector can be no array's.
  void within_limit(double n) const {
    if (n > static_cast<double>(R_XLEN_T_MAX))
      Rf_error("%s: the dimensions give arrays longer than R allows", entry_);
  }

  // The double vector `x` of exactly n elements.
  const double* doubles(SEXP x, R_xlen_t n, const char* name) const {
    if (TYPEOF(x) != REALSXP)
      Rf_error("%s: %s must be a double vector", entry_, name);
    if (XLENGTH(x) != n)
      Rf_error("%s: %s must have %lld elements, got %lld", entry_, name,
               static_cast<long long>(n), static_cast<long long>(XLENGTH(x)));
    return REAL(x);
  }

  // A double vector of one slice of n elements or of `count` of them: the
  // number of slices, 1 or count.
  R_xlen_t slices(SEXP x, R_xlen_t n, R_xlen_t count, const char* name,
                  const char* shape) const {
    if (TYPEOF(x) != REALSXP)
      Rf_error("%s: %s must be a double vector", entry_, name);
    if (XLENGTH(x) == n) return 1;
    if (XLENGTH(x) == n * count) return count;
    Rf_error("%s: %s must have %lld elements (%s) or %lld (%s x nt), got %lld",
             entry_, name, static_cast<long long>(n), shape,
             static_cast<long long>(n * count), shape,
             static_cast<long long>(XLENGTH(x)));
  }

  // The same for a system array, whose time dimension is optional: the
  // message gives the one-slice length first. n x count in double, which
  // no product of counts overflows.
  R_xlen_t time_slices(SEXP x, R_xlen_t n, R_xlen_t count, const char* name,
                       const char* shape) const {
    if (TYPEOF(x) != REALSXP)
      Rf_error("%s: %s must be a double vector", entry_, name);
    const double all = static_cast<double>(n) * static_cast<double>(count);
    if (XLENGTH(x) == n) return 1;
    if (static_cast<double>(XLENGTH(x)) == all) return count;
    Rf_error("%s: %s must have %lld elements, got %lld (or %.0f, %s x nt, with a slice per time point)",
             entry_, name, static_cast<long long>(n),
             static_cast<long long>(XLENGTH(x)), all, shape);
  }

  // The element of `list` called `name`.
  SEXP element(SEXP list, const char* name) const {
    SEXP e = optional_element(list, name);
    if (e == R_NilValue) Rf_error("%s: element '%s' is missing", entry_, name);
    return e;
  }

  // The same, or R_NilValue when `list` has none.
  SEXP optional_element(SEXP list, const char* name) const {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) == STRSXP)
      for (R_xlen_t k = 0; k < XLENGTH(list); ++k)
        if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0)
          return VECTOR_ELT(list, k);
    return R_NilValue;
  }

 private:
  const char* entry_;
};

}  // namespace entries
}  // namespace dravon

#endif
