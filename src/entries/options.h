// The engine's options as the .Call entries take them: one named list,
// decoded in one place against one table (options.cpp).
#ifndef DRAVON_ENTRIES_OPTIONS_H
#define DRAVON_ENTRIES_OPTIONS_H

#include "entries/call_args.h"
#include "filter/options.h"

namespace dravon {
namespace entries {

// The entries that take options, as bits of the table's column that says
// which entry reads an option.
enum Entry : unsigned { loglik = 1, filter_entry = 2, gradient = 4, smooth = 8 };

// options = list(name = value, ...): every name an option of `entry`, a
// flag TRUE or FALSE, a count one integer; the others keep their defaults.
filter::Options decode_options(const CallArgs& args, Entry entry, SEXP options);

}  // namespace entries
}  // namespace dravon

#endif
