// .Call entry of the fits' in-place fills: a build's scratch array that its
// caller holds alone (never given to a user) is written where its values
// change, instead of a copy of the whole array per evaluation.
#include "entries/fill_call.h"

#include "entries/call_args.h"

namespace {

// The 1-based positions `idx` (integer or double) as 0-based offsets, each
// checked to be a whole number within 1 .. n.
class Positions {
 public:
  Positions(const dravon::entries::CallArgs& args, SEXP idx, R_xlen_t n,
            const char* name)
      : ints_(TYPEOF(idx) == INTSXP ? INTEGER(idx) : nullptr),
        reals_(TYPEOF(idx) == REALSXP ? REAL(idx) : nullptr) {
    if (!ints_ && !reals_)
      Rf_error("%s: %s must be a numeric vector", args.entry(), name);
    for (R_xlen_t i = 0; i < XLENGTH(idx); ++i) {
      const double v = ints_ ? (ints_[i] == NA_INTEGER ? 0.0 : ints_[i]) : reals_[i];
      if (!(v >= 1 && v <= static_cast<double>(n) && v == static_cast<double>(static_cast<R_xlen_t>(v))))
        Rf_error("%s: %s[%lld] must be a position within 1 .. %lld", args.entry(),
                 name, static_cast<long long>(i + 1), static_cast<long long>(n));
    }
  }
  R_xlen_t operator[](R_xlen_t i) const {
    return ints_ ? ints_[i] - 1 : static_cast<R_xlen_t>(reals_[i]) - 1;
  }

 private:
  const int* ints_;
  const double* reals_;
};

}  // namespace

// target[at[i]] = source[from[i]] for every i, in place; returns NULL.
extern "C" SEXP dravon_fill_at(SEXP target, SEXP at, SEXP source, SEXP from) {
  const dravon::entries::CallArgs args("dravon_fill_at");
  if (TYPEOF(target) != REALSXP || TYPEOF(source) != REALSXP)
    Rf_error("dravon_fill_at: target and source must be double vectors");
  if (XLENGTH(at) != XLENGTH(from))
    Rf_error("dravon_fill_at: at and from must have the same length, got %lld and %lld",
             static_cast<long long>(XLENGTH(at)), static_cast<long long>(XLENGTH(from)));
  const Positions to(args, at, XLENGTH(target), "at");
  const Positions of(args, from, XLENGTH(source), "from");
  double* t = REAL(target);
  const double* s = REAL(source);
  for (R_xlen_t i = 0; i < XLENGTH(at); ++i) t[to[i]] = s[of[i]];
  return R_NilValue;
}
