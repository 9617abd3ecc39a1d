// Text of the console trace. Matrix blocks print row by row (storage is
// column-major); column blocks print the literal column index 0.
#include "filter/trace.h"

#include "host/host.h"

namespace dravon {
namespace filter {
namespace trace {
namespace text {
namespace {

// Names for the `blank` argument of matrix and column, so that a call shows whether an empty line
// follows its block.
constexpr bool closing_blank = true, no_blank = false;

using host::print;

// `fmt` is used once per element and must take two ints and then a double, in that order. `elem(a,
// b)` is asked for row a, column b, so the caller's accessor hides how the values are stored. A 2
// x 2 block prints [0,0] [0,1], a newline, then [1,0] [1,1] and a newline.
template <class Elem>
void matrix(const char* fmt, int rows, int cols, Elem elem, bool blank) {
  for (int a = 0; a < rows; ++a) {
    for (int b = 0; b < cols; ++b) print(fmt, a, b, elem(a, b));
    // The row ends even when it has no elements: with cols = 0, as for B when nx = 0, the block is
    // `rows` bare newlines.
    print("\n");
  }
  if (blank) print("\n");
}

// `fmt` still takes two ints before the value, as in matrix, but `elem` gets the row alone.
template <class Elem>
void column(const char* fmt, int rows, Elem elem, bool blank) {
  for (int a = 0; a < rows; ++a) {
    print(fmt, a, 0, elem(a));
    print("\n");
  }
  if (blank) print("\n");
}

// Dereferences s.work, so it is only for steps that run once the scratch exists. echo prints
// before any is taken and therefore reads nothing but s.d and s.views.
const Scratch& work(const State& s) { return *s.work; }

// Element [r, c] of a column-major scratch matrix with `rows` rows.
double& at(const host::Block<double>& b, index_t r, index_t c, index_t rows) {
  // With rows = 3, element [1, 2] is b[1 + 3 * 2] = b[7]. `rows` must be the block's own leading
  // dimension: ne for PpW and PpWFinv, ny for Finv. The reference is writable although the block
  // is const, which update uses to fill myPu.
  return b[r + rows * c];
}

void regime_echo(const State& s, int m) {
  const Dims& d = s.d;
  print("\n\nRegime %d\n========\n\n\n"
        "\ta[t] = c + H a[t-1] + G u[t],     u[t] ~ N(0, K)\n"
        "\ty[t] = W a[t] + B x[t] + e[t],    e[t] ~ N(0, R)\n\n", m);
  matrix("H[%d,%d] = %12.6g\t", d.ne, d.ne,
         [&](int a, int b) { return s.views.H(a, b, m); }, closing_blank);
  matrix("K[%d,%d] = %12.6g\t", d.ne, d.ne,
         [&](int a, int b) { return s.views.K(a, b, m); }, closing_blank);
  matrix("G[%d,%d] = %12.6g\t", d.ne, d.ne,
         [&](int a, int b) { return s.views.G(a, b, m); }, closing_blank);
  column("c[%d,%d] = %12.6g\t", d.ne, [&](int a) { return s.views.c(a, m); },
         closing_blank);
  matrix("B[%d,%d] = %12.6g\t", d.ny, d.nx,
         [&](int a, int b) { return s.views.B(a, b, m); }, closing_blank);
  matrix("R[%d,%d] = %12.6g\t", d.ny, d.ny,
         [&](int a, int b) { return s.views.R(a, b, m); }, closing_blank);
  matrix("W[%d,%d] = %12.6g\t", d.ny, d.ne,
         [&](int a, int b) { return s.views.W(a, b, m); }, closing_blank);
}

}  // namespace

// The functions of this namespace print unconditionally; the inline wrappers of the same names in
// trace.h decide whether a call gets here.
void echo(const State& s) {
  const Dims& d = s.d;
  print("\n=======================    INPUT    ===============================\n");
  // x has no first column when there is no time point
  if (d.nt >= 1)
    for (int k = 0; k < d.nx; ++k) {
      // The column label is a literal 1, while the value comes from column index 0, the first time
      // point.
      print("x[%d,1] = %12.6g", k, s.views.x(k, 0));
      print("\n");
    }
  print("nt = %d\nne = %d\nnm = %d\nny = %d\nnx = %d\n", d.nt, d.ne, d.nm,
        d.ny, d.nx);
  // No closing blank, since each regime_echo opens with two newlines of its own.
  matrix("p[%d,%d] = %g\t", d.nm, d.nm,
         [&](int a, int b) { return s.views.p(a, b); }, no_blank);
  for (int m = 0; m < d.nm; ++m) regime_echo(s, m);
  print("-----------------------------------------------------------------"
        "------------------------------------------\n");
}

void time_point(int t) { print("\nt = %d\n", t); }

// Reached from scan_missing, which runs before run_time_point sets s.traced for this time point.
// That is why its wrapper tests s.T, where the other steps test s.traced.
void missing_time_point(int t) {
  print("missing value detected for t = %d\n", t);
}

// Rows are the regime moved to and columns the regime moved from: p(j, i) is the move i -> j.
void transition(const State& s) {
  matrix("\t  p[%d,%d] = %12.6g", s.d.nm, s.d.nm,
         [&](int a, int b) { return s.views.p(a, b); }, closing_blank);
}

// c and H belong to the regime entered, j; auc is the collapsed mean of the regime left, i; ap
// belongs to the pair.
void prediction(const State& s, int i, int j, int t) {
  const int ne = s.d.ne;
  // Each %% is an escape, so the line reads "c + H %*% auc".
  print("ap = c + H %%*%% auc\n");
  column("\t  c[%d,%d] = %12.6g", ne, [&](int a) { return s.views.c(a, j); },
         closing_blank);
  matrix("\t  H[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return s.views.H(a, b, j); }, closing_blank);
  column("\tauc[%d,%d] = %12.6g", ne, [&](int a) { return s.views.out[out::auc](a, i, t); },
         closing_blank);
  column("\t ap[%d,%d] = %12.6g", ne,
         [&](int a) { return s.views.out[out::ap](a, i, j, t); }, closing_blank);
}

void covariance(const State& s, int i, int j, int t) {
  const int ne = s.d.ne;
  print("\n S(i=%d) --> S(j=%d) at t = %d\t\t"
        "***********************************************\n\n"
        "Pp = H Puc H' + G K G'", i, j, t);
  // Ends the heading, whose format stops without a newline.
  print("\n");
  matrix("\tPuc[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return s.views.out[out::Puc](a, b, i, t); }, closing_blank);
  matrix("\t  G[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return s.views.G(a, b, j); }, closing_blank);
  matrix("\t  K[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return s.views.K(a, b, j); }, closing_blank);
  matrix("\t Pp[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return s.views.out[out::Pp](a, b, i, j, t); }, no_blank);
}

void missing_pair() { print("\n\tmissing values for y ==> au = ap\n"); }

// v1 lives in scratch that has room for one pair, so this must run after the pair's v1 is formed
// and before another pair overwrites it. ap comes from the stored output.
void innovation_before_inputs(const State& s, int i, int j, int t) {
  const int ne = s.d.ne, ny = s.d.ny;
  print("v1 = y - W ap\n");
  column("\t  y[%d,%d] = %12.6g", ny, [&](int a) { return s.views.y(a, t); },
         closing_blank);
  matrix("\t  W[%d,%d] = %12.6g", ny, ne,
         [&](int a, int b) { return s.views.W(a, b, j); }, closing_blank);
  column("\t ap[%d,%d] = %12.6g", ne,
         [&](int a) { return s.views.out[out::ap](a, i, j, t); }, closing_blank);
  column("\t v1[%d,%d] = %12.6g", ny, [&](int a) { return work(s).v1[a]; },
         no_blank);
}

void innovation(const State& s, int i, int j, int t) {
  const int ny = s.d.ny, nx = s.d.nx;
  print("v = v1 - B x\n");
  matrix("\t  B[%d,%d] = %12.6g", ny, nx,
         [&](int a, int b) { return s.views.B(a, b, j); }, closing_blank);
  column("\t  x[%d,%d] = %12.6g", nx, [&](int a) { return s.views.x(a, t); },
         closing_blank);
  column("\t  v[%d,%d] = %12.6g", ny,
         [&](int a) { return s.views.out[out::v](a, i, j, t); }, no_blank);
}

// PpW is Pp W', hence ne x ny and indexed with ne rows. It is read from the scratch, while Pp and
// F come from the pair's stored output.
void innovation_covariance(const State& s, int i, int j, int t) {
  const int ne = s.d.ne, ny = s.d.ny;
  const Scratch& w = work(s);
  print("F = W Pp W' + R = W PpW + R\n");
  matrix("\t Pp[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return s.views.out[out::Pp](a, b, i, j, t); }, closing_blank);
  matrix("\tPpW[%d,%d] = %12.6g", ne, ny,
         [&](int a, int b) { return at(w.PpW, a, b, ne); }, closing_blank);
  matrix("\t  W[%d,%d] = %12.6g", ny, ne,
         [&](int a, int b) { return s.views.W(a, b, j); }, closing_blank);
  matrix("\t  R[%d,%d] = %12.6g", ny, ny,
         [&](int a, int b) { return s.views.R(a, b, j); }, closing_blank);
  matrix("\t  F[%d,%d] = %12.6g", ny, ny,
         [&](int a, int b) { return s.views.out[out::F](a, b, i, j, t); }, closing_blank);
}

// Finv and s.detF hold one pair's values at a time, so they are printed before the next pair is
// formed.
void inverse(const State& s) {
  const int ny = s.d.ny;
  const Scratch& w = work(s);
  print("\n");
  matrix("\tFinv[%d,%d] = %12.6g", ny, ny,
         [&](int a, int b) { return at(w.Finv, a, b, ny); }, closing_blank);
  print("\t|F| = %12.6g\n", s.detF);
}

void update(const State& s, int i, int j, int t) {
  const int ne = s.d.ne, ny = s.d.ny;
  const Scratch& w = work(s);
  // myPu = PpWFinv PpW' + Pp, shown beside Pu and used for nothing else
  host::Block<double> myPu(static_cast<std::size_t>(index_t{ne} * ne));
  for (int a = 0; a < ne; ++a)
    for (int b = 0; b < ne; ++b) {
      double sum = 0.0;
      // Both factors run over column k, because the second is a transpose: PpW'[k, b] is PpW[b,
      // k]. With ne = ny = 1, PpWFinv = 0.5, PpW = 2 and Pp = 3, myPu is 0.5 * 2 + 3 = 4.
      for (int k = 0; k < ny; ++k)
        sum += at(w.PpWFinv, a, k, ne) * at(w.PpW, b, k, ne);
      at(myPu, a, b, ne) = sum + s.views.out[out::Pp](a, b, i, j, t);
    }
  print("au = ap + Pp W Finv v = ap + PpW Finv v\n");
  matrix("\tPpWFinv[%d,%d] = %12.6g", ne, ny,
         [&](int a, int b) { return at(w.PpWFinv, a, b, ne); }, closing_blank);
  column("\t     au[%d,%d] = %12.6g", ne,
         [&](int a) { return s.views.out[out::au](a, i, j, t); }, closing_blank);
  print("Pu = Pp + Pp W Finv W' Pp\n");
  matrix("\t     Pu[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return s.views.out[out::Pu](a, b, i, j, t); }, closing_blank);
  matrix("\t   myPu[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return at(myPu, a, b, ne); }, closing_blank);
  // Released here rather than at the end of scope, so that the "freed" line follows the release.
  myPu.free();
  print("freed myPu\n");
}

// Shows v's first element only, whatever ny is; the quadratic form is a single number.
void quadratic_form(const State& s, int i, int j, int t) {
  print("\n\t        v = %12.6g\n\tv' Finv v = %12.6g\n", s.views.out[out::v](0, i, j, t),
        work(s).vtFinvv[0]);
}

// p, tpr and jd are indexed [j, i], the regime entered first. tpr and jd are read from the output,
// so both must be stored before this call. `g` prints as the (2*pi)^(-ny/2) factor, 0.159155 for
// ny = 2.
void density(const State& s, int i, int j, int t, double g) {
  print("\njd[%d,%d] = tpr[%d,%d] * (2 * pi)^(ny/2) * "
        "exp(-0.5 * v' Finv v) / sqrt(det(F))", j, i, j, i);
  print("\n\t             p = %12.6g\n\t            pr = %12.6g"
        "\n\t           tpr = %12.6g\n\t(2*pi)^(-ny/2) = %12.6g"
        "\n\t    vtFinvv[0] = %12.6g\n\t          detF = %12.6g"
        "\n\t       jd[%d,%d] = %12.6g\n",
        s.views.p(j, i), s.views.out[out::pr](i, t), s.views.out[out::tpr](j, i, t), g, work(s).vtFinvv[0],
        s.detF, j, i, s.views.out[out::jd](j, i, t));
}

// s.jm belongs to this time point, as run_time_point resets it to 0; s.L is printed as it stands
// at the call.
void likelihood(const State& s) {
  print("\n\n              "
        "+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++\n"
        "\t       missing = %12s\n\tlog-Likelihood = %12.6g\n"
        "\tjm             = %12.6g\n\n",
        s.missing ? "TRUE" : "FALSE", s.L, s.jm);
}

// utpr is stored [i, j], the transpose of the order of p, tpr and jd, so here the rows are the
// regimes left.
void posterior(const State& s, int t) {
  print("utpr = jd * (1/jm)\n");
  matrix("\tutpr[%d,%d] = %12.6g", s.d.nm, s.d.nm,
         [&](int i, int j) { return s.views.out[out::utpr](i, j, t); }, closing_blank);
}

void regime_probability(const State& s, int t) {
  print("\n");
  // Slot t + 1 holds the probabilities that result from time point t; slot t holds those it
  // started from.
  column("\t  pr[%d,%d] = %12.6g", s.d.nm,
         [&](int a) { return s.views.out[out::pr](a, t + 1); }, closing_blank);
}

// `as` is scratch for one regime and must still hold regime j's sum. Each column of au is one
// regime i that j was entered from.
void collapsed_mean(const State& s, int j, int t) {
  const int ne = s.d.ne;
  print("as = au utpr / pr \n");
  column("\tas[%d,%d] = %12.6g", ne, [&](int a) { return work(s).as[a]; },
         closing_blank);
  matrix("\tau[%d,%d] = %12.6g", ne, s.d.nm,
         [&](int k, int i) { return s.views.out[out::au](k, i, j, t); }, no_blank);
}

void collapse_term(const State& s, int i, int j, int t) {
  const double spread = s.views.out[out::auc](0, j, t + 1) - s.views.out[out::au](0, i, j, t);
  print("\n\t auc(j,t+1) - au(i,j,t) = %12.6g", spread);
  print("\n\tutpr(i,j,t) / pr(j,t+1) = %12.6g",
        s.views.out[out::utpr](i, j, t) / s.views.out[out::pr](j, t + 1));
  print("\n");
}

// Of the pairs entering j, only the one from regime 0 has its Pu shown; Ps is read from the
// scratch.
void collapsed_covariance(const State& s, int j, int t) {
  const int ne = s.d.ne;
  print("\n");
  print("\tj= %d\n", j);
  matrix("\tPu[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return s.views.out[out::Pu](a, b, 0, j, t); }, closing_blank);
  matrix("\tPs[%d,%d] = %12.6g", ne, ne,
         [&](int a, int b) { return at(work(s).Ps, a, b, ne); }, no_blank);
}

// Gated by trace_on, not s.traced, so it prints even when the last time point was untraced.
void end_of_loop() {
  print("\n\t\t<><><><><><><><><><><><>        E N D   O F   L O O P      "
        "<><><><><><><><><><><><>\n");
}

void freed(const char* name) { print("freed %s\n", name); }

void exiting() { print("Exiting kfilter_timeloop\n"); }

}  // namespace text
}  // namespace trace
}  // namespace filter
}  // namespace dravon
