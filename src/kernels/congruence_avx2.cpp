// A S A' with AVX2: every element's sum over (m, q), m outer, runs in its
// own vector lane in exactly that order, and the products A[a, m] S[m, q]
// are formed in the loops (one vector multiply for four rows); in loops of
// more than eight sums, those of the four-row blocks one (m, q) ahead of
// the terms that take them, so that the terms never wait on them.
// - Blocks of four rows a .. a+3 take the rows into the lanes: each column b
//   of the block adds (A[a.., m] S[m, q]) A[b, q], A[b, q] broadcast.
// - The one to three rows below the last block take the columns into the
//   lanes, four to a register; a row's last register ends at column n-1, so
//   it may overlap the one before it and repeat some of its sums, which are
//   the same sums in the same order and give the same bits.
// - A single row left over runs inside the loops of the four-row blocks: on
//   its own its few sums would wait on each other's adds.
// - Orders below four take the rows into the first lanes of one register.
// No lane holds padding, so no sum ever takes a term that is not its own.
// Separate multiply and add instructions: no fused multiply-add.
#include "kernels/simd.h"

#if DRAVON_AVX2
#include <immintrin.h>

#include "kernels/products.h"

namespace dravon {
namespace {

// acc += x * w, lane by lane: one more term of four independent sums.
__attribute__((target("avx2"), always_inline)) inline __m256d add_term(
    __m256d acc, __m256d x, __m256d w) {
  return _mm256_add_pd(acc, _mm256_mul_pd(x, w));
}

// Column sums per loop of a four-row block: with the operands they fill
// the sixteen registers. With a single row beside them, fewer.
constexpr index_t kColumns = 12, kColumnsBeside = 9, kBeside = 2;

// Sums per loop up to which a step's multiplies do not outlast its own
// products' multiply: such loops form the products in the step itself.
constexpr int kShortStep = 8;

// The first of the four columns in register v of a row's lanes from b0:
// b0 + 4 v, or n - 4 for the last register.
inline index_t lanes_at(index_t n, index_t b0, index_t v) {
  return b0 + 4 * v + 4 <= n ? b0 + 4 * v : n - 4;
}

// One more (m, q) term of every sum of a block, col = A[., q]: the C
// columns from b0 with w, the products of the four rows, and row e's V
// registers (their first columns in at) with we, row e's product.
template <int C, int V>
__attribute__((target("avx2"), always_inline)) inline void block_terms(
    __m256d* u, __m256d* t, const index_t* at, const double* col, index_t b0,
    __m256d w, __m256d we) {
  if constexpr (V > 0) {
    #pragma GCC unroll 2
    for (int v = 0; v < V; ++v)
      t[v] = add_term(t[v], _mm256_loadu_pd(col + at[v]), we);
  }
  #pragma GCC unroll 12
  for (int c = 0; c < C; ++c)
    u[c] = add_term(u[c], _mm256_broadcast_sd(col + b0 + c), w);
}

// rows[b + n*(a + r)] for r < 4 and the C columns b from b0, the rows in
// the lanes; and the V registers of row e's columns from e0 beside them.
template <int C, int V>
__attribute__((target("avx2"))) void four_rows(index_t n, const double* A,
                                               const double* S, double* rows,
                                               index_t a, index_t b0,
                                               index_t e, index_t e0) {
  __m256d u[C], t[V > 0 ? V : 1];
  index_t at[V > 0 ? V : 1];
  #pragma GCC unroll 12
  for (int c = 0; c < C; ++c) u[c] = _mm256_setzero_pd();
  #pragma GCC unroll 2
  for (int v = 0; v < V; ++v) {
    t[v] = _mm256_setzero_pd();
    at[v] = lanes_at(n, e0, v);
  }
  for (index_t m = 0; m < n; ++m) {
    const __m256d Am = _mm256_loadu_pd(A + a + n * m);
    const __m256d Ae = _mm256_broadcast_sd(A + e + n * m);
    const double* col = A;
    if constexpr (C + V <= kShortStep) {
      for (index_t q = 0; q < n; ++q, col += n) {
        const __m256d s = _mm256_broadcast_sd(S + m + n * q);
        block_terms<C, V>(u, t, at, col, b0, _mm256_mul_pd(Am, s),
                          _mm256_mul_pd(Ae, s));
      }
      continue;
    }
    const double* Sq = S + m;  // S[m, q]
    __m256d s = _mm256_broadcast_sd(Sq);
    // w one (m, q) ahead; row e's product in its own step (ahead, it would
    // hold two more registers)
    __m256d w = _mm256_mul_pd(Am, s);
    for (index_t q = 1; q < n; ++q, col += n) {
      const __m256d we = _mm256_mul_pd(Ae, s);
      s = _mm256_broadcast_sd(Sq += n);
      const __m256d w_next = _mm256_mul_pd(Am, s);
      block_terms<C, V>(u, t, at, col, b0, w, we);
      w = w_next;
    }
    block_terms<C, V>(u, t, at, col, b0, w, _mm256_mul_pd(Ae, s));
  }
  #pragma GCC unroll 12
  for (int c = 0; c < C; ++c) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, u[c]);
    #pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) rows[b0 + c + n * (a + r)] = lane[r];
  }
  #pragma GCC unroll 2
  for (int v = 0; v < V; ++v) _mm256_storeu_pd(rows + n * e + at[v], t[v]);
}

// four_rows<C, V> for a C known at run time (C <= kColumns, and
// C <= kColumnsBeside where V > 0).
template <int V>
void four_rows_of(index_t C, index_t n, const double* A, const double* S,
                  double* rows, index_t a, index_t b0, index_t e, index_t e0) {
  switch (C) {
    case 1: four_rows<1, V>(n, A, S, rows, a, b0, e, e0); break;
    case 2: four_rows<2, V>(n, A, S, rows, a, b0, e, e0); break;
    case 3: four_rows<3, V>(n, A, S, rows, a, b0, e, e0); break;
    case 4: four_rows<4, V>(n, A, S, rows, a, b0, e, e0); break;
    case 5: four_rows<5, V>(n, A, S, rows, a, b0, e, e0); break;
    case 6: four_rows<6, V>(n, A, S, rows, a, b0, e, e0); break;
    case 7: four_rows<7, V>(n, A, S, rows, a, b0, e, e0); break;
    case 8: four_rows<8, V>(n, A, S, rows, a, b0, e, e0); break;
    case 9: four_rows<9, V>(n, A, S, rows, a, b0, e, e0); break;
    case 10: if constexpr (V == 0) four_rows<10, V>(n, A, S, rows, a, b0, e, e0); break;
    case 11: if constexpr (V == 0) four_rows<11, V>(n, A, S, rows, a, b0, e, e0); break;
    default: if constexpr (V == 0) four_rows<12, V>(n, A, S, rows, a, b0, e, e0); break;
  }
}

// rows[b + n*(a + r)] for r < R and the V registers of columns from b0,
// the columns in the lanes.
template <int R, int V>
__attribute__((target("avx2"))) void few_rows(index_t n, const double* A,
                                              const double* S, double* rows,
                                              index_t a, index_t b0) {
  __m256d t[R][V];
  index_t at[V];
  #pragma GCC unroll 8
  for (int v = 0; v < V; ++v) at[v] = lanes_at(n, b0, v);
  #pragma GCC unroll 3
  for (int r = 0; r < R; ++r)
    #pragma GCC unroll 8
    for (int v = 0; v < V; ++v) t[r][v] = _mm256_setzero_pd();
  for (index_t m = 0; m < n; ++m) {
    __m256d Ar[R];
    #pragma GCC unroll 3
    for (int r = 0; r < R; ++r) Ar[r] = _mm256_broadcast_sd(A + a + r + n * m);
    const double* col = A;
    for (index_t q = 0; q < n; ++q, col += n) {
      const __m256d s = _mm256_broadcast_sd(S + m + n * q);
      #pragma GCC unroll 3
      for (int r = 0; r < R; ++r) {
        const __m256d w = _mm256_mul_pd(Ar[r], s);
        #pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
          t[r][v] = add_term(t[r][v], _mm256_loadu_pd(col + at[v]), w);
      }
    }
  }
  #pragma GCC unroll 3
  for (int r = 0; r < R; ++r)
    #pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
      _mm256_storeu_pd(rows + n * (a + r) + at[v], t[r][v]);
}

// Every column of the R (1 .. 3) rows from a, in loops of at most 8, 5 or
// 3 registers a row (what the sixteen hold), as even as possible.
template <int R>
void few_rows_all(index_t n, const double* A, const double* S, double* rows,
                  index_t a) {
  constexpr index_t most = R == 1 ? 8 : R == 2 ? 5 : 3;
  const index_t registers = (n + 3) / 4, loops = (registers + most - 1) / most;
  index_t b0 = 0;
  for (index_t k = 0; k < loops; ++k) {
    const index_t V = (registers - b0 / 4) / (loops - k);
    switch (V) {
      case 1: few_rows<R, 1>(n, A, S, rows, a, b0); break;
      case 2: few_rows<R, 2>(n, A, S, rows, a, b0); break;
      case 3: if constexpr (most >= 3) few_rows<R, 3>(n, A, S, rows, a, b0); break;
      case 4: if constexpr (most >= 4) few_rows<R, 4>(n, A, S, rows, a, b0); break;
      case 5: if constexpr (most >= 5) few_rows<R, 5>(n, A, S, rows, a, b0); break;
      case 6: if constexpr (most >= 6) few_rows<R, 6>(n, A, S, rows, a, b0); break;
      case 7: if constexpr (most >= 7) few_rows<R, 7>(n, A, S, rows, a, b0); break;
      default: if constexpr (most >= 8) few_rows<R, 8>(n, A, S, rows, a, b0); break;
    }
    b0 += 4 * V;
  }
}

// Loops of at most `most` columns that cover the n columns of a block.
inline index_t loops_per_block(index_t n, index_t most) {
  return (n + most - 1) / most;
}

// Whether row e's registers of columns fit beside the loops of `blocks`
// four-row blocks, kBeside to a loop.
inline bool fits_beside(index_t n, index_t blocks) {
  return (n + 3) / 4 <= kBeside * blocks * loops_per_block(n, kColumnsBeside);
}

// The four-row blocks from a0 to a1 (a1 - a0 a multiple of four), their
// columns in loops as even as possible. With e >= 0, row e's registers of
// columns go beside them, shared out over the loops.
void four_row_blocks(index_t a0, index_t a1, index_t n, const double* A,
                     const double* S, double* rows, index_t e) {
  const index_t per_block = loops_per_block(n, e >= 0 ? kColumnsBeside : kColumns);
  index_t loops = (a1 - a0) / 4 * per_block, beside = e >= 0 ? (n + 3) / 4 : 0;
  index_t e0 = 0;
  for (index_t a = a0; a < a1; a += 4) {
    index_t b0 = 0;
    for (index_t k = 0; k < per_block; ++k, --loops) {
      const index_t C = (n - b0) / (per_block - k);
      const index_t V = (beside + loops - 1) / loops;
      switch (V) {
        case 0: four_rows_of<0>(C, n, A, S, rows, a, b0, a, 0); break;
        case 1: four_rows_of<1>(C, n, A, S, rows, a, b0, e, e0); break;
        default: four_rows_of<kBeside>(C, n, A, S, rows, a, b0, e, e0); break;
      }
      b0 += C;
      e0 += 4 * V;
      beside -= V;
    }
  }
}

// An order N below four: the N rows in the first lanes of one register for
// each column (the other lanes are never stored), rows a0 .. a1-1 stored.
template <int N>
__attribute__((target("avx2"))) void small_order(const double* A,
                                                 const double* S, double* rows,
                                                 index_t a0, index_t a1) {
  static const long long first[4] = {-1, N > 1 ? -1 : 0, N > 2 ? -1 : 0, 0};
  const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
  __m256d u[N];
  #pragma GCC unroll 3
  for (int c = 0; c < N; ++c) u[c] = _mm256_setzero_pd();
  #pragma GCC unroll 3
  for (int m = 0; m < N; ++m) {
    const __m256d Am = _mm256_maskload_pd(A + N * m, mask);
    #pragma GCC unroll 3
    for (int q = 0; q < N; ++q) {
      const __m256d w = _mm256_mul_pd(Am, _mm256_broadcast_sd(S + m + N * q));
      #pragma GCC unroll 3
      for (int c = 0; c < N; ++c)
        u[c] = add_term(u[c], _mm256_broadcast_sd(A + c + N * q), w);
    }
  }
  #pragma GCC unroll 3
  for (int c = 0; c < N; ++c) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, u[c]);
    for (index_t r = a0; r < a1; ++r) rows[c + N * r] = lane[r];
  }
}

}  // namespace

__attribute__((target("avx2")))
void congruence_rows_avx2(index_t a0, index_t a1, index_t n, const double* A,
                          const double* S, double* rows) {
  switch (n) {
    case 1: small_order<1>(A, S, rows, a0, a1); return;
    case 2: small_order<2>(A, S, rows, a0, a1); return;
    case 3: small_order<3>(A, S, rows, a0, a1); return;
  }
  const index_t full = a0 + (a1 - a0) / 4 * 4, left = a1 - full;
  if (left == 1 && fits_beside(n, (full - a0) / 4)) {
    four_row_blocks(a0, full, n, A, S, rows, full);
    return;
  }
  four_row_blocks(a0, full, n, A, S, rows, -1);
  switch (left) {
    case 1: few_rows_all<1>(n, A, S, rows, full); break;
    case 2: few_rows_all<2>(n, A, S, rows, full); break;
    case 3: few_rows_all<3>(n, A, S, rows, full); break;
  }
}

}  // namespace dravon

#endif  // DRAVON_AVX2
