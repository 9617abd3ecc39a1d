// The host layer over R's API; the only place besides registration and the
// .Call helpers that includes R's headers.
#include "host/host.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace dravon {
namespace host {
namespace {

struct Call {
  void (*fn)(void*);
  void* data;
};

SEXP run_call(void* data) {
  Call* call = static_cast<Call*>(data);
  call->fn(call->data);
  return R_NilValue;
}

void jump_back(void* jmpbuf, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(jmpbuf), 1);
}

// Run fn(data), which may longjmp; a jump comes back here and leaves as an
// Unwind exception, which the C++ frames above may unwind safely.
void protect(void (*fn)(void*), void* data) {
  SEXP token = PROTECT(R_MakeUnwindCont());
  std::jmp_buf jmpbuf;
  Call call{fn, data};
  if (setjmp(jmpbuf)) throw Unwind{token};
  R_UnwindProtect(run_call, &call, jump_back, &jmpbuf, token);
  UNPROTECT(1);
}

}  // namespace

void print(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  Rvprintf(fmt, args);
  va_end(args);
}

void fail(const char* fmt, ...) {
  Failure failure;
  std::va_list args;
  va_start(args, fmt);
  std::vsnprintf(failure.message, sizeof failure.message, fmt, args);
  va_end(args);
  throw failure;
}

// From the C heap itself: R_Calloc is calloc that raises R's error, which
// would take a protected call (a few thousand instructions) per block; the
// guarded entries turn bad_alloc into R's error.
void* alloc(std::size_t count, std::size_t size) {
  void* block = std::calloc(count > 0 ? count : 1, size > 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) { std::free(block); }

bool is_na(double x) { return R_IsNA(x) != 0; }

void check_interrupt() {
  protect([](void*) { R_CheckUserInterrupt(); }, nullptr);
}

void take(Pending& pending, const Failure& failure) {
  pending.kind = Pending::failure;
  std::memcpy(pending.message, failure.message, sizeof pending.message);
}

void take(Pending& pending, const Unwind& unwind) {
  pending.kind = Pending::unwind;
  pending.token = unwind.token;
}

void take_bad_alloc(Pending& pending) {
  pending.kind = Pending::failure;
  std::snprintf(pending.message, sizeof pending.message,
                "dravon: out of memory");
}

void raise(const Pending& pending) {
  if (pending.kind == Pending::unwind)
    R_ContinueUnwind(static_cast<SEXP>(pending.token));
  Rf_error("%s", pending.message);
}

}  // namespace host
}  // namespace dravon
