// The starting values of ms_loglik's common call, read as R's resolve_init
// reads them (user_start.cpp).
#ifndef DRAVON_ENTRIES_USER_START_H
#define DRAVON_ENTRIES_USER_START_H

#include <Rinternals.h>

#include "filter/state.h"

namespace dravon {
namespace entries {

// The start that R's resolve_init makes of `init` for the model m of
// dimensions d, into pr (nm), auc (ne x nm) and Puc (ne x ne x nm), all
// zero on entry. False where R would refuse it, warn, or decide by
// arithmetic that is not reproduced here: R then takes the call.
bool user_start(SEXP init, const filter::Dims& d, const filter::Model& m,
                double* pr, double* auc, double* Puc);

}  // namespace entries
}  // namespace dravon

#endif
