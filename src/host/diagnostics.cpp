// The two diagnostic exports: the bounds error and a probe.
#include "dravon.h"

#define R_NO_REMAP
#include <R.h>

// Raises "\nout of bound: <name>, index <number> = <value>"; no C++ object
// is alive here, so R may jump straight out.
extern "C" void Err(const char* name, int index_number, int index_value) {
  Rf_error("\nout of bound: %s, index %d = %d", name, index_number,
           index_value);
}

// Shows that a call reached the library.
extern "C" int bla(void) {
  Rprintf("binnen\n");
  return 1234;
}
