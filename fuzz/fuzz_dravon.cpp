// libFuzzer harness for dravon's compiled core on the C level: the inversion
// routines (cholesk, cholinv, _inv, a_inv, inv), the eleven matrix kernels
// and the filter entry kfilter_timeloop. See fuzz/README.md.
//
// The library is linked with its real host layer against libR, and R runs
// embedded in the fuzzer process: scratch comes from R_chk_calloc and host
// errors are R errors, caught here by R_ToplevelExec. Every array is a heap
// block of exactly its declared size, so AddressSanitizer reports any access
// past its end. Besides crashes and undefined behaviour, the harness checks
// properties that hold for every input and aborts when one fails:
//   cholinv   the lower triangle is a bitwise copy of the upper one, and the
//             reciprocal-pivot vector ends as the diagonal;
//   _inv      gives the same bits as cholinv with a zero-filled vector and
//             as a_inv on the column-major copy;
//   inv       fails with the host error exactly when n <= 0, and then leaves
//             the matrix untouched;
//   kernels   write nothing when the output size is not positive, and
//             mmatmulASAt is exactly symmetric with the upper triangle of
//             mmatmulABAt; addmat in place gives the out-of-place bits;
//   filter    the outputs are bit-identical with the trace on and off;
//             the only errors are those of invalid dimensions and of ne = 0
//             with a traced time point.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <fcntl.h>

#define R_NO_REMAP
#include <R.h>
#define CSTACK_DEFNS
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>

#include "dravon.h"

namespace {

// A heap block of exactly n doubles (n may be 0).
struct Buf {
  explicit Buf(std::size_t n) : n(n), p(new double[n]) {}
  std::size_t n;
  std::unique_ptr<double[]> p;
  double* get() { return p.get(); }
  double& operator[](std::size_t k) { return p[k]; }
};

bool same_bits(const double* a, const double* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

[[noreturn]] void property(const char* what) {
  std::fprintf(stderr, "dravon fuzz: property violated: %s\n", what);
  std::abort();
}

// Values: mostly small multiples of 1/8 (so that positive-definite
// matrices and proper probabilities occur), IEEE specials and raw bits.
const double kSpecials[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 1e300, -1e300, 1e-300, -1e-300, 5e-324,
    2.2250738585072014e-308, 1.7976931348623157e308, INFINITY, -INFINITY,
    NAN, -NAN, 1.49e-08, 1.4901161193847656e-08};

double next_value(FuzzedDataProvider& in) {
  const std::uint8_t b = in.ConsumeIntegral<std::uint8_t>();
  if (b < 160) return (static_cast<int>(b) - 80) / 8.0;
  if (b < 200) {
    if (b == 199) return R_NaReal;
    return kSpecials[(b - 160) % (sizeof kSpecials / sizeof kSpecials[0])];
  }
  const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

void fill(FuzzedDataProvider& in, double* x, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) x[k] = next_value(in);
}

// A row-pointer matrix over n separate rows of n doubles.
struct Rows {
  explicit Rows(int n) : n(n > 0 ? n : 0) {
    for (int i = 0; i < this->n; ++i) rows.emplace_back(this->n);
    for (auto& r : rows) ptr.push_back(r.get());
    if (ptr.empty()) ptr.push_back(nullptr);
  }
  int n;
  std::vector<Buf> rows;
  std::vector<double*> ptr;
  double** get() { return ptr.data(); }
  void copy_from(const std::vector<double>& m) {  // row-major n x n
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) rows[i][j] = m[std::size_t(i) * n + j];
  }
  std::vector<double> flat() const {
    std::vector<double> m;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m.push_back(rows[i].p[j]);
    return m;
  }
};

// Run fn under R_ToplevelExec: true when it returned, false after an R
// error, whose message is then in `message`.
template <class F>
bool in_r(F&& fn, std::string* message = nullptr) {
  struct Data {
    F* fn;
  } data{&fn};
  const Rboolean ok = R_ToplevelExec(
      [](void* d) { (*static_cast<Data*>(d)->fn)(); }, &data);
  if (!ok && message != nullptr) *message = R_curErrorBuf();
  return ok == TRUE;
}

// ---------------------------------------------------------------------------
// Inversion

void fuzz_cholesk(FuzzedDataProvider& in) {
  const int n = in.ConsumeIntegralInRange<int>(0, 8);
  std::vector<double> m(std::size_t(n) * n);
  fill(in, m.data(), m.size());
  Rows a(n);
  a.copy_from(m);
  Buf rp(n > 0 ? n : 0);
  fill(in, rp.get(), rp.n);
  double det = -99;
  cholesk(n, a.get(), n, rp.get(), &det);
}

void fuzz_cholinv(FuzzedDataProvider& in) {
  const int n = in.ConsumeIntegralInRange<int>(0, 8);
  std::vector<double> m(std::size_t(n) * n);
  fill(in, m.data(), m.size());
  const bool zero_rp = in.ConsumeBool();

  Rows a(n);
  a.copy_from(m);
  Buf rp(n);
  if (zero_rp) std::memset(rp.get(), 0, n * sizeof(double));
  else fill(in, rp.get(), rp.n);
  double det = -99;
  cholinv(a.get(), n, n, &det, 0, rp.get());
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k)
      if (!same_bits(&a.rows[i][k], &a.rows[k][i], 1))
        property("cholinv: lower triangle is not a copy of the upper one");
    if (!same_bits(&rp[i], &a.rows[i][i], 1))
      property("cholinv: rp does not end as the diagonal");
  }
  if (!zero_rp) return;

  // _inv and a_inv on the same matrix: the same bits.
  Rows b(n);
  b.copy_from(m);
  int nn = n;
  double det_inv = 0;
  if (!in_r([&] { det_inv = _inv(&nn, b.get()); }))
    property("_inv raised an error");
  const std::vector<double> fa = a.flat(), fb = b.flat();
  if (!same_bits(&det_inv, &det, 1) || !same_bits(fa.data(), fb.data(), fa.size()))
    property("_inv differs from cholinv with a zero-filled rp");

  Buf A(std::size_t(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i + std::size_t(n) * j] = m[std::size_t(i) * n + j];
  double det_a = -99;
  if (!in_r([&] { a_inv(&nn, A.get(), nullptr, &det_a); }))
    property("a_inv raised an error");
  if (!same_bits(&det_a, &det, 1)) property("a_inv: determinant differs from _inv");
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (!same_bits(&A[i + std::size_t(n) * j], &b.rows[i][j], 1))
        property("a_inv: inverse differs from _inv");
}

void fuzz_inv(FuzzedDataProvider& in) {
  const int n = in.ConsumeIntegralInRange<int>(-2, 8);
  const int size = n > 0 ? n : 0;
  std::vector<double> m(std::size_t(size) * size);
  fill(in, m.data(), m.size());
  const double tol = in.ConsumeBool() ? 0.0 : next_value(in);
  Rows a(size);
  a.copy_from(m);
  std::string msg;
  double d = 0;
  const bool ok = in_r([&] { d = inv(a.get(), n, tol); }, &msg);
  (void)d;
  if (n <= 0) {
    if (ok || msg.find("Invalid input in inv.") == std::string::npos)
      property("inv: n <= 0 without the host error");
  } else if (!ok) {
    property("inv raised an error for n >= 1");
  }
}

// ---------------------------------------------------------------------------
// Kernels

constexpr double kCanary = -12345.678;

struct Out {
  explicit Out(std::size_t n) : b(n) {
    for (std::size_t k = 0; k < n; ++k) b[k] = kCanary;
  }
  bool untouched() {
    for (std::size_t k = 0; k < b.n; ++k)
      if (!same_bits(&b[k], &kCanary, 1)) return false;
    return true;
  }
  Buf b;
};

std::size_t sz(int a) { return a > 0 ? std::size_t(a) : 0; }

void fuzz_kernel(FuzzedDataProvider& in) {
  const int which = in.ConsumeIntegralInRange<int>(0, 10);
  int n = in.ConsumeIntegralInRange<int>(-2, 8);
  int m = in.ConsumeIntegralInRange<int>(-2, 8);
  int k = in.ConsumeIntegralInRange<int>(-2, 8);
  const std::size_t N = sz(n), M = sz(m), K = sz(k);
  double alpha = next_value(in);
  auto input = [&](std::size_t len) {
    Buf b(len);
    fill(in, b.get(), len);
    return b;
  };
  switch (which) {
    case 0:
    case 1: {  // addmat, mmataddAB: Z = A + B over n*m, in place allowed
      const std::size_t count = (n > 0 && m > 0) ? N * M : 0;
      Buf A = input(count), B = input(count);
      Out Z(count);
      (which == 0 ? addmat : mmataddAB)(&n, &m, A.get(), B.get(), Z.b.get());
      if (count == 0 && !Z.untouched()) property("addmat wrote with an empty size");
      Buf A2(count);
      if (count) std::memcpy(A2.get(), A.get(), count * sizeof(double));
      addmat(&n, &m, A2.get(), B.get(), A2.get());
      if (!same_bits(A2.get(), Z.b.get(), count)) property("addmat in place differs");
      break;
    }
    case 2: {  // mmataddABt: A, Z n x m; B m x n
      Buf A = input(N * M), B = input(M * N);
      Out Z(N * M);
      mmataddABt(&n, &m, A.get(), B.get(), Z.b.get());
      if ((n <= 0 || m <= 0) && !Z.untouched()) property("mmataddABt wrote with an empty size");
      break;
    }
    case 3:
    case 4:
    case 5: {  // two-factor products, Z n x m
      Buf A = input(N * K), B = input(K * M);
      Out Z(N * M);
      if (which == 3) mmatmulAB(&n, &k, A.get(), B.get(), &m, Z.b.get());
      if (which == 4) mmatmulABt(&n, &k, A.get(), B.get(), &m, Z.b.get());
      if (which == 5) mmatmulAtB(&k, &n, A.get(), B.get(), &m, Z.b.get());
      if ((n <= 0 || m <= 0) && !Z.untouched()) property("product wrote with an empty size");
      break;
    }
    case 6:
    case 7: {  // congruence products, A n x m, S m x m, Z n x n
      Buf A = input(N * M), S = input(M * M);
      Out Z1(N * N), Z2(N * N);
      mmatmulABAt(&n, &m, A.get(), S.get(), Z1.b.get());
      mmatmulASAt(&n, &m, A.get(), S.get(), Z2.b.get());
      if (n <= 0 && !(Z1.untouched() && Z2.untouched()))
        property("congruence wrote with an empty size");
      for (std::size_t r = 0; r < N; ++r)
        for (std::size_t s = r; s < N; ++s) {
          if (!same_bits(&Z2.b[r + N * s], &Z2.b[s + N * r], 1))
            property("mmatmulASAt is not exactly symmetric");
          if (!same_bits(&Z2.b[r + N * s], &Z1.b[r + N * s], 1))
            property("mmatmulASAt's upper triangle differs from mmatmulABAt's");
        }
      break;
    }
    case 8: {  // y = x + alpha A b; A n x m
      Buf x = input(N), A = input(N * M), b = input(M);
      Out y(N);
      mx_plus_alpha_multAb(x.get(), &n, &alpha, A.get(), &m, b.get(), y.b.get());
      break;
    }
    case 9:
    case 10: {  // Y = X + alpha A B (or B'); X, Y n x m; A n x k
      Buf X = input(N * M), A = input(N * K), B = input(K * M);
      Out Y(N * M);
      if (which == 9)
        mX_plus_alpha_multAB(X.get(), &n, &m, &alpha, A.get(), &k, B.get(), Y.b.get());
      else
        mX_plus_alpha_multABt(X.get(), &n, &m, &alpha, A.get(), &k, B.get(), Y.b.get());
      if ((n <= 0 || m <= 0) && !Y.untouched()) property("accumulation wrote with an empty size");
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Filter

struct FilterArgs {
  int nt, nm, ne, ny, nx, trace;
  std::vector<Buf> arrays;  // the 24 double arrays in .C order
};

// Declared sizes of the double arrays, in argument order (spare has one).
std::vector<std::size_t> filter_sizes(int nt_, int nm_, int ne_, int ny_, int nx_) {
  const std::size_t nt = sz(nt_), nm = sz(nm_), ne = sz(ne_), ny = sz(ny_), nx = sz(nx_);
  const std::size_t P = nm * nm * nt;
  return {ne * nm,  ne * ne * nm, ny * nx * nm, ne * ne * nm, ne * ne * nm,
          ny * ny * nm, ny * ne * nm, ny * P, ny * ny * P, nm * (nt + 1),
          P, P, P, 1, ne * nm * (nt + 1), ne * P, ne * P, nm * nm,
          ne * ne * nm * (nt + 1), ne * ne * P, ne * ne * P, ny * nt, nx * nt, 1};
}

bool run_filter(std::vector<Buf>& a, int* dims, int trace, std::string* msg) {
  auto d = [&](int k) { return a[k].get(); };
  return in_r(
      [&] {
        kfilter_timeloop(&dims[0], &dims[1], &dims[2], &dims[3], &dims[4], d(0), d(1),
                         d(2), d(3), d(4), d(5), d(6), d(7), d(8), d(9), d(10), d(11),
                         d(12), d(13), d(14), d(15), d(16), d(17), d(18), d(19), d(20),
                         d(21), d(22), d(23), &trace);
      },
      msg);
}

void fuzz_filter(FuzzedDataProvider& in) {
  int dims[5] = {in.ConsumeIntegralInRange<int>(-1, 4), in.ConsumeIntegralInRange<int>(-1, 3),
                 in.ConsumeIntegralInRange<int>(-1, 4), in.ConsumeIntegralInRange<int>(-1, 4),
                 in.ConsumeIntegralInRange<int>(-1, 3)};
  const int traces[] = {1, 2, -1, 100, INT32_MIN};
  const int trace = traces[in.ConsumeIntegralInRange<int>(0, 4)];
  const auto sizes = filter_sizes(dims[0], dims[1], dims[2], dims[3], dims[4]);
  std::vector<Buf> a, b;
  for (std::size_t s : sizes) {
    a.emplace_back(s);
    fill(in, a.back().get(), s);
  }
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    b.emplace_back(sizes[k]);
    if (sizes[k]) std::memcpy(b.back().get(), a[k].get(), sizes[k] * sizeof(double));
  }
  const bool bad_dims = dims[0] < 0 || dims[1] < 0 || dims[2] < 0 || dims[3] < 1 || dims[4] < 0;
  const bool traced_bound = !bad_dims && dims[2] == 0 && dims[1] >= 1 && dims[0] >= 1 && trace > 0;
  std::string m0, m1;
  const bool ok0 = run_filter(a, dims, 0, &m0);
  const bool ok1 = run_filter(b, dims, trace, &m1);
  if (bad_dims) {
    if (ok0 || ok1 || m0.find("kfilter_timeloop: ") == std::string::npos)
      property("filter: invalid dimensions without the dimension error");
    return;
  }
  if (!ok0) {
    std::fprintf(stderr, "error: %s\n", m0.c_str());
    property("filter: the untraced call raised an error");
  }
  if (traced_bound) {
    if (ok1 || m1.find("out of bound: auc, index 1 = 0") == std::string::npos)
      property("filter: ne = 0 traced without the auc bound error");
    return;
  }
  if (!ok1) {
    std::fprintf(stderr, "error: %s\n", m1.c_str());
    property("filter: the traced call raised an error");
  }
  for (std::size_t k = 0; k < sizes.size(); ++k)
    if (!same_bits(a[k].get(), b[k].get(), sizes[k]))
      property("filter: outputs differ with the trace on");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // R must not take over SIGSEGV and friends from the sanitizers, nor
  // measure a C stack it did not set up.
  R_SignalHandlers = 0;
  char arg0[] = "R", arg1[] = "--vanilla", arg2[] = "--silent", arg3[] = "--no-echo";
  char* argv[] = {arg0, arg1, arg2, arg3};
  Rf_initEmbeddedR(4, argv);
  R_CStackLimit = static_cast<uintptr_t>(-1);
  // No "Error: ..." lines for the errors this harness provokes.
  SEXP opt = PROTECT(Rf_lang2(Rf_install("options"), Rf_ScalarLogical(FALSE)));
  SET_TAG(CDR(opt), Rf_install("show.error.messages"));
  Rf_eval(opt, R_GlobalEnv);
  UNPROTECT(1);
  // The filter's trace goes to the console, that is stdout: discard it.
  // libFuzzer reports on stderr.
  if (std::getenv("DRAVON_FUZZ_SHOW_TRACE") == nullptr) {
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: fuzz_cholesk(in); break;
    case 1: fuzz_cholinv(in); break;
    case 2: fuzz_inv(in); break;
    case 3: fuzz_kernel(in); break;
    case 4: fuzz_filter(in); break;
  }
  return 0;
}
