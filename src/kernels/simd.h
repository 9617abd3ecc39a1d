// Whether the AVX2 blocks of the congruence product are compiled: only for
// x86 with GCC or clang, whose target attributes and run-time processor
// check they use, and not on Windows, where GCC does not align the stack for
// the 32-byte vectors it may spill. Building with -DDRAVON_NO_SIMD keeps the
// portable loops everywhere, to compare the two paths' outputs bit for bit.
#ifndef DRAVON_KERNELS_SIMD_H
#define DRAVON_KERNELS_SIMD_H

#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32) && \
    !defined(DRAVON_NO_SIMD)
#define DRAVON_AVX2 1
#else
#define DRAVON_AVX2 0
#endif

namespace dravon {

// Whether the AVX2 blocks are compiled and this processor has AVX2. Where
// they are compiled, so are the few AVX-512 loops (the same compilers'
// target attributes); those run where has_avx512() says.
inline bool has_avx2() {
#if DRAVON_AVX2
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// Whether the AVX-512 loops are compiled and this processor (and its
// operating system) has AVX-512F.
inline bool has_avx512() {
#if DRAVON_AVX2
  return __builtin_cpu_supports("avx512f") != 0;
#else
  return false;
#endif
}

}  // namespace dravon

#endif
