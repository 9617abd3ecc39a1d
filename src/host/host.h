// The host interface: everything the numerical code takes from R, behind a
// small surface that includes none of R's headers.
//
// R leaves a routine by longjmp (an error, an interrupt, an allocation that
// fails). Jumping over C++ frames would skip their destructors and leak their
// scratch, so every host call that may jump is caught in the host layer and
// rethrown as a C++ exception. An exported routine runs its body under
// `guarded`, which lets the exception unwind the C++ frames and only then
// hands control back to R, once no C++ object is alive.
#ifndef DRAVON_HOST_H
#define DRAVON_HOST_H

#include <cstddef>
#include <new>

namespace dravon {
namespace host {

// Console output, printf-style.
void print(const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Raise an error, printf-style: unwinds the C++ frames, then R reports it.
[[noreturn]] void fail(const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Zero-filled block of count * size bytes from the C heap; std::bad_alloc
// where there is none.
void* alloc(std::size_t count, std::size_t size);
void release(void* block);

bool is_na(double x);
void check_interrupt();

// An interrupt check paced by work: spend() adds the work of one step and
// checks once `every` units have gathered since the last check, so that a
// long time point can be interrupted while small ones pay one addition.
class InterruptPacer {
 public:
  explicit InterruptPacer(double every) : every_(every) {}
  void spend(double work) {
    spent_ += work;
    if (spent_ < every_) return;
    spent_ = 0.0;
    check_interrupt();
  }

 private:
  double every_;
  double spent_ = 0.0;
};

// A failure of our own, formatted and waiting to be raised.
struct Failure {
  char message[1024];
};

// A jump of R's, caught on its way over C++ frames.
struct Unwind {
  void* token;
};

// What `guarded` raises once the C++ frames are gone; trivially destructible
// so that R may jump over it.
struct Pending {
  enum Kind { none, failure, unwind } kind = none;
  char message[1024];
  void* token = nullptr;
};

[[noreturn]] void raise(const Pending& pending);
void take(Pending& pending, const Failure& failure);
void take(Pending& pending, const Unwind& unwind);
void take_bad_alloc(Pending& pending);

// Run body; a failure or host jump inside it is re-raised to R after the
// C++ stack has been unwound.
template <class Body>
decltype(auto) guarded(Body&& body) {
  Pending pending;
  try {
    return body();
  } catch (const Failure& failure) {
    take(pending, failure);
  } catch (const Unwind& unwind) {
    take(pending, unwind);
  } catch (const std::bad_alloc&) {
    take_bad_alloc(pending);
  }
  raise(pending);
}

// RAII over the host allocator: n zero-filled elements of T (8 bytes each
// here), released on scope exit unless released earlier.
template <class T>
class Block {
 public:
  explicit Block(std::size_t n)
      : data_(static_cast<T*>(alloc(n, sizeof(T)))) {}
  ~Block() { free(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  T* get() const { return data_; }
  T& operator[](std::ptrdiff_t k) const { return data_[k]; }
  void free() {
    if (data_ != nullptr) release(data_);
    data_ = nullptr;
  }

 private:
  T* data_;
};

}  // namespace host
}  // namespace dravon

#endif
