// The table of the engine's options and their decoding from R's list.
#include "entries/options.h"

#include <cstring>

namespace dravon {
namespace entries {
namespace {

using filter::Options;

// One option: its name, its field (a flag or a count) and the entries that
// read it.
struct Row {
  const char* name;
  bool Options::*flag;
  int Options::*count;
  unsigned entries;
};

const Row rows[] = {
    {"scaled", &Options::scaled, nullptr, loglik | filter_entry | gradient},
    {"exact", &Options::exact, nullptr, loglik},
    {"filtered", &Options::filtered, nullptr, loglik},
    {"trace", nullptr, &Options::trace, filter_entry},
    {"zero_p", &Options::zero_p, nullptr, gradient},
    {"pair", &Options::pair, nullptr, smooth},
};

// "a, b, c": the options of `entry`, for the message about an unknown one.
void list_names(Entry entry, char* out, std::size_t size) {
  out[0] = '\0';
  for (const Row& r : rows) {
    if ((r.entries & entry) == 0) continue;
    if (out[0] != '\0') std::strncat(out, ", ", size - std::strlen(out) - 1);
    std::strncat(out, r.name, size - std::strlen(out) - 1);
  }
}

const Row& row_of(const CallArgs& args, Entry entry, const char* name) {
  for (const Row& r : rows)
    if ((r.entries & entry) != 0 && std::strcmp(r.name, name) == 0) return r;
  char names[256];
  list_names(entry, names, sizeof names);
  Rf_error("%s: options has no option '%s' (its options: %s)", args.entry(),
           name, names);
}

void set(const CallArgs& args, const Row& r, SEXP value, Options& o) {
  if (r.flag != nullptr) {
    if (TYPEOF(value) != LGLSXP || XLENGTH(value) != 1 ||
        LOGICAL(value)[0] == NA_LOGICAL)
      Rf_error("%s: options$%s must be TRUE or FALSE", args.entry(), r.name);
    o.*r.flag = LOGICAL(value)[0] != 0;
    return;
  }
  if (TYPEOF(value) != INTSXP || XLENGTH(value) != 1 ||
      INTEGER(value)[0] == NA_INTEGER)
    Rf_error("%s: options$%s must be one integer", args.entry(), r.name);
  o.*r.count = INTEGER(value)[0];
}

}  // namespace

Options decode_options(const CallArgs& args, Entry entry, SEXP options) {
  SEXP names = Rf_getAttrib(options, R_NamesSymbol);
  if (TYPEOF(options) != VECSXP ||
      (XLENGTH(options) > 0 && TYPEOF(names) != STRSXP))
    Rf_error("%s: options must be a named list", args.entry());
  Options o;
  for (R_xlen_t k = 0; k < XLENGTH(options); ++k)
    set(args, row_of(args, entry, CHAR(STRING_ELT(names, k))),
        VECTOR_ELT(options, k), o);
  return o;
}

}  // namespace entries
}  // namespace dravon
