// The loader entry: R calls R_init_dravon when it loads the library, and the
// host layer registers every routine.
struct _DllInfo;

namespace dravon {
namespace host {
void register_routines(_DllInfo* dll);
}
}  // namespace dravon

extern "C" void R_init_dravon(_DllInfo* dll) {
  dravon::host::register_routines(dll);
}
