// This machine's double-precision peak without fused multiply-add: independent
// chains of multiplies and of adds (enough of each to cover the latency of
// every pipe), built with -ffp-contract=off so no pair fuses. The clock comes
// from a chain of dependent integer adds, one per cycle on every x86-64 and
// arm64 core, so flops per cycle need no nominal frequency.
#include <chrono>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Cycles per second: n rounds of 64 dependent one-cycle integer adds.
double clock_hz(std::int64_t n) {
  std::uint64_t x = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t r = 0; r < n; ++r) {
#if defined(__x86_64__) && defined(__GNUC__)
#define ADD8 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t" \
             "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
    __asm__ volatile(ADD8 ADD8 ADD8 ADD8 ADD8 ADD8 ADD8 ADD8 : "+r"(x));
#elif defined(__aarch64__) && defined(__GNUC__)
#define ADD8 "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t" \
             "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
    __asm__ volatile(ADD8 ADD8 ADD8 ADD8 ADD8 ADD8 ADD8 ADD8 : "+r"(x));
#else
    return 0.0;
#endif
  }
  const double s = seconds_since(t0);
  return x == static_cast<std::uint64_t>(64 * n) ? 64.0 * n / s : 0.0;
}

constexpr int chains = 7;  // of each kind in the portable form

// Scalar (or compiler-vectorised) chains of `lanes` doubles each.
template <int lanes>
double flops_portable(std::int64_t n, double m, double a, double* sink) {
  double x[chains][lanes], z[chains][lanes];
  for (int c = 0; c < chains; ++c)
    for (int l = 0; l < lanes; ++l) x[c][l] = z[c][l] = 1.0 + c + l;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int64_t r = 0; r < n; ++r)
    for (int c = 0; c < chains; ++c)
      for (int l = 0; l < lanes; ++l) {
        x[c][l] = x[c][l] * m;
        z[c][l] = z[c][l] + a;
      }
  const double s = seconds_since(t0);
  double t = 0;
  for (int c = 0; c < chains; ++c)
    for (int l = 0; l < lanes; ++l) t += x[c][l] + z[c][l];
  *sink = t;
  return 2.0 * chains * lanes * n / s;
}

#if defined(__x86_64__) && defined(__GNUC__)
// `chains` multiply and `chains` add chains of 256-bit vectors.
#define DRAVON_CHAINS_256(name, target_isa)                                      \
  template <int chains>                                                          \
  __attribute__((target(target_isa))) double name(std::int64_t n, double m,     \
                                                  double a, double* sink) {     \
    __m256d x[chains], z[chains];                                                \
    const __m256d vm = _mm256_set1_pd(m), va = _mm256_set1_pd(a);                \
    for (int c = 0; c < chains; ++c) x[c] = z[c] = _mm256_set1_pd(1.0 + c);      \
    const auto t0 = std::chrono::steady_clock::now();                            \
    for (std::int64_t r = 0; r < n; ++r) {                                       \
      _Pragma("GCC unroll 16") for (int c = 0; c < chains; ++c) {                \
        x[c] = _mm256_mul_pd(x[c], vm);                                          \
        z[c] = _mm256_add_pd(z[c], va);                                          \
      }                                                                          \
    }                                                                            \
    const double s = seconds_since(t0);                                          \
    __m256d t = _mm256_setzero_pd();                                             \
    for (int c = 0; c < chains; ++c)                                             \
      t = _mm256_add_pd(t, _mm256_add_pd(x[c], z[c]));                           \
    double out[4];                                                               \
    _mm256_storeu_pd(out, t);                                                    \
    *sink = out[0] + out[1] + out[2] + out[3];                                   \
    return 2.0 * chains * 4 * n / s;                                             \
  }
// AVX2 has 16 vector registers: 7 + 7 chains and the two constants.
DRAVON_CHAINS_256(flops_avx2, "avx2")
// With AVX-512VL the same 256-bit operations have 32 registers, enough
// chains (12 + 12) to cover every pipe's latency.
DRAVON_CHAINS_256(flops_avx2_32, "avx2,avx512f,avx512vl")
#endif

}  // namespace

// out: cycles per second, flops per second (the best of the forms below),
// the vector width in doubles, a sink, flops per second of AVX2 with its 16
// registers (0 if not run).
// m and a come from the caller so that no chain is folded away.
extern "C" void bench_peak(double* m, double* a, double* rounds, double* out) {
  const std::int64_t n = static_cast<std::int64_t>(*rounds);
  double sink = 0;
  double best = 0, avx2 = 0, hz = 0, width = 1;
  for (int rep = 0; rep < 3; ++rep) {
    const double h = clock_hz(n / 4);
    if (h > hz) hz = h;
  }
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) {
    width = 4;
    for (int rep = 0; rep < 3; ++rep) {
      const double f = flops_avx2<7>(n / 8, *m, *a, &sink);
      if (f > avx2) avx2 = f;
    }
    best = avx2;
    if (__builtin_cpu_supports("avx512vl"))
      for (int rep = 0; rep < 3; ++rep) {
        const double f = flops_avx2_32<12>(n / 12, *m, *a, &sink);
        if (f > best) best = f;
      }
  }
#endif
  if (best == 0) {
    width = 2;
    for (int rep = 0; rep < 3; ++rep) {
      const double f = flops_portable<2>(n / 8, *m, *a, &sink);
      if (f > best) best = f;
    }
  }
  out[0] = hz;
  out[1] = best;
  out[2] = width;
  out[3] = sink;
  out[4] = avx2;
}
