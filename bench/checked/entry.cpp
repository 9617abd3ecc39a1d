// kfilter_checked: kfilter_timeloop without the trace; check the
// dimensions, take the scratch, run the time loop, release the scratch and
// store the log-likelihood.
#include "dravon.h"
#include "filter/run.h"
#include "state.h"
#include "steps.h"
#include "host/host.h"

namespace dravon {
namespace baseline {

// Runs a regime-switching Kalman filter over the caller's arrays and returns its log-likelihood.
// Dimensions become typed views in a State, working blocks are added to it, and a forward loop
// over t then fills the output arrays in place. Every step communicates through that State, so
// order matters: a pair's innovation, inverse and determinant last only until the next pair
// overwrites them. Slice t+1 of pr, auc and Puc feeds the next time point, so the caller must
// supply slice 0.
State::State(const Args& a, const Dims& dims)
    : d(dims),
      m{Plain<2>(a.c, "c", d.ne, d.nm),
        Checked<3>(a.H, "H", d.ne, d.ne, d.nm),
        Checked<3>(a.B, "B", d.ny, d.nx, d.nm),
        Plain<3>(a.K, "K", d.ne, d.ne, d.nm),
        Plain<3>(a.G, "G", d.ne, d.ne, d.nm),
        Checked<3>(a.R, "R", d.ny, d.ny, d.nm),
        Checked<3>(a.W, "W", d.ny, d.ne, d.nm),
        Plain<2>(a.p, "p", d.nm, d.nm)},
      data{Checked<2>(a.y, "y", d.ny, d.nt), Plain<2>(a.x, "x", d.nx, d.nt)},
      o{Checked<4>(a.v, "v", d.ny, d.nm, d.nm, d.nt),
        Checked<5>(a.F, "F", d.ny, d.ny, d.nm, d.nm, d.nt),
        Plain<2>(a.pr, "pr", d.nm, d.nt + 1),
        Checked<3>(a.tpr, "tpr", d.nm, d.nm, d.nt),
        Plain<3>(a.utpr, "utpr", d.nm, d.nm, d.nt),
        Plain<3>(a.jd, "jd", d.nm, d.nm, d.nt),
        Checked<3>(a.auc, "auc", d.ne, d.nm, d.nt + 1),
        Checked<4>(a.au, "au", d.ne, d.nm, d.nm, d.nt),
        Checked<4>(a.ap, "ap", d.ne, d.nm, d.nm, d.nt),
        Checked<4>(a.Puc, "Puc", d.ne, d.ne, d.nm, d.nt + 1),
        Checked<5>(a.Pu, "Pu", d.ne, d.ne, d.nm, d.nm, d.nt),
        Checked<5>(a.Pp, "Pp", d.ne, d.ne, d.nm, d.nm, d.nt)} {}

namespace {

// Products arrive already widened, because index_t{d.ne} * d.ne multiplies as ptrdiff_t: ne =
// 50000 gives 2500000000, too large for a 32-bit int.
std::size_t count(index_t n) { return static_cast<std::size_t>(n); }

}  // namespace

Scratch::Scratch(const Dims& d)
    : HPucH(count(index_t{d.ne} * d.ne)),
      GKG(count(index_t{d.ne} * d.ne)),
      PpW(count(index_t{d.ne} * d.ny)),
      PpWFinv(count(index_t{d.ne} * d.ny)),
      F_(d.ny),
      Finv(count(index_t{d.ny} * d.ny)),
      vtFinvv(1),
      Ps(count(index_t{d.ne} * d.ne)),
      v1(count(d.ny)),
      as(count(d.ne)) {}

namespace {

// One NA in y[., t] makes the whole time point missing.
bool scan_missing(State& s, int t) {
  for (int r = 0; r < s.d.ny; ++r)
    if (host::is_na(s.data.y(r, t))) {
      return true;
    }
  return false;
}

void time_point(State& s, int t) {
  host::check_interrupt();
  // Must precede the pair loop, since pair_step and pair_contribution both branch on this flag.
  s.missing = scan_missing(s, t);
  s.jm = 0.0;
  for (int j = 0; j < s.d.nm; ++j)
    for (int i = 0; i < s.d.nm; ++i) {
      // The two calls stay together per pair: pair_contribution reads the Finv and detF that
      // pair_step has just left in shared storage. With nm = 2 the pairs (i, j) run (0,0), (1,0),
      // (0,1), (1,1).
      pair_step(s, i, j, t);
      pair_contribution(s, i, j, t);
    }
  // Needs jm summed over all pairs, because it normalises each joint density by that total.
  time_point_step(s, t);
  for (int j = 0; j < s.d.nm; ++j) {
    // Comes before collapse, which divides by the pr(j, t + 1) written here.
    regime_probability(s, j, t);
    collapse(s, j, t);
  }
}

// Scratch back to the host in its fixed order, each release reported.
void release(State& s) {
  Scratch& w = s.w();
  const struct {
    host::Block<double>* block;
    const char* name;
  } order[] = {{&w.HPucH, "HPucH"}, {&w.GKG, "GKG"},         {&w.PpW, "PpW"},
               {&w.Finv, "Finv"},   {&w.PpWFinv, "PpWFinv"}, {&w.vtFinvv, "vtFinvv"},
               {&w.Ps, "Ps"},       {&w.v1, "v1"},           {&w.as, "as"}};
  for (const auto& b : order) {
    b.block->free();
  }
  w.F_.free();
}

// The log-likelihood reads 1000.0 until the loop has finished, so a run that fails midway never
// leaves a partial sum there.
void run(const Args& args) {
  const Dims d = filter::read_dims(*args.nt, *args.nm, *args.ne, *args.ny,
                                    *args.nx, "kfilter_checked");
  *args.loglik = 1000.0;
  State s(args, d);
  // w() dereferences this optional, so it must be filled before the first time point.
  s.work.emplace(d);
  s.L = 0.0;
  // With nt = 0 nothing runs and the result is 0.0.
  for (int t = 0; t < d.nt; ++t) time_point(s, t);
  release(s);
  *args.loglik = s.L;
}

}  // namespace
}  // namespace baseline
}  // namespace dravon

extern "C" void kfilter_checked(int* nt, int* nm, int* ne, int* ny, int* nx,
                                 double* c, double* H, double* B, double* K,
                                 double* G, double* R, double* W, double* v,
                                 double* F, double* pr, double* tpr,
                                 double* utpr, double* jd, void* spare,
                                 double* auc, double* au, double* ap,
                                 double* p, double* Puc, double* Pu,
                                 double* Pp, double* y, double* x,
                                 double* loglik, int* trace) {
  // Initialised by position: swapping two neighbouring double pointers would still compile, so
  // keep the order of Args.
  const dravon::baseline::Args args{nt,  nm,  ne,   ny, nx,  c,   H,  B,
                                  K,   G,   R,    W,  v,   F,   pr, tpr,
                                  utpr, jd, spare, auc, au, ap, p,  Puc,
                                  Pu,  Pp,  y,    x,  loglik, trace};
  dravon::host::guarded([&] { dravon::baseline::run(args); });
}
