// kfilter_timeloop: check the dimensions, take the scratch, run the time
// loop, release the scratch and store the log-likelihood.
#include "dravon.h"
#include "filter/pair_step.h"
#include "filter/run.h"
#include "filter/trace.h"
#include "host/host.h"

namespace dravon {
namespace filter {
namespace {

Views views_of(const Args& a, const Dims& d) {
  Views v{};
  v.p = Plain<2>(a.p, "p", d.nm, d.nm);
  v.y = Checked<2>(a.y, "y", d.ny, d.nt);
  v.x = Plain<2>(a.x, "x", d.nx, d.nt);
  v.v = Checked<4>(a.v, "v", d.ny, d.nm, d.nm, d.nt);
  v.F = Checked<5>(a.F, "F", d.ny, d.ny, d.nm, d.nm, d.nt);
  // One slice more than there are time points: slice 0 holds the start and collapse at time t
  // writes slice t + 1, so nt = 3 fills slices 0 to 3. The extents of auc and Puc follow the same
  // rule.
  v.pr = Plain<2>(a.pr, "pr", d.nm, d.nt + 1);
  v.tpr = Checked<3>(a.tpr, "tpr", d.nm, d.nm, d.nt);
  v.utpr = Plain<3>(a.utpr, "utpr", d.nm, d.nm, d.nt);
  v.jd = Plain<3>(a.jd, "jd", d.nm, d.nm, d.nt);
  v.auc = Checked<3>(a.auc, "auc", d.ne, d.nm, d.nt + 1);
  v.au = Checked<4>(a.au, "au", d.ne, d.nm, d.nm, d.nt);
  v.ap = Checked<4>(a.ap, "ap", d.ne, d.nm, d.nm, d.nt);
  v.Puc = Checked<4>(a.Puc, "Puc", d.ne, d.ne, d.nm, d.nt + 1);
  v.Pu = Checked<5>(a.Pu, "Pu", d.ne, d.ne, d.nm, d.nm, d.nt);
  v.Pp = Checked<5>(a.Pp, "Pp", d.ne, d.ne, d.nm, d.nm, d.nt);
  model_views(v, Model{a.c, a.H, a.B, a.K, a.G, a.R, a.W, a.p}, d);
  return v;
}

// Every time point's slices in the caller's arrays.
Tracks tracks_of(const Args& a, const Sizes& z) {
  // Matched by position: each entry pairs an array's base with the length of one time point's
  // slice. Exchanging two entries would still compile, as the types are the same.
  return Tracks{{a.v, z.v}, {a.F, z.F}, {a.tpr, z.pairs}, {a.utpr, z.pairs},
                {a.jd, z.pairs}, {a.au, z.au}, {a.ap, z.au}, {a.Pu, z.Pu},
                {a.Pp, z.Pu}, {a.pr, z.pr}, {a.auc, z.auc}, {a.Puc, z.Puc}};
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
  // The order of the list shows in the trace, because each release is reported right after it
  // happens. rp and HPuc go without a report, and F_ comes last under the name _F.
  for (const auto& b : order) {
    b.block->free();
    trace::freed(s, b.name);
  }
  w.rp.free();
  w.HPuc.free();
  w.F_.free();
  trace::freed(s, "_F");
}

}  // namespace

// The dimensions are checked before anything is written, so a refused call leaves loglik
// untouched. An error raised later leaves the 1000 set here, since the true value is stored only
// after the scratch is released.
void run(const Args& args, const Options& options) {
  const Dims d = read_dims(*args.nt, *args.nm, *args.ne, *args.ny, *args.nx,
                           "kfilter_timeloop");
  *args.loglik = 1000.0;
  // The steps come from the options; the array pointers and p_step are then set over them.
  Model m = options.steps;
  m.c = args.c, m.H = args.H, m.B = args.B, m.K = args.K, m.G = args.G;
  m.R = args.R, m.W = args.W, m.p = args.p, m.p_step = options.p_step;
  State s{d, m, args.y, args.x, tracks_of(args, Sizes(d)), views_of(args, d),
          args.trace};
  s.scaled = options.scaled;
  s.burn = options.burn;
  s.terms = options.terms;
  s.T = *args.trace;
  trace::echo(s);
  // The scratch is sized by d and must exist before the time loop, whose collapse writes into it
  // through s.w().
  s.work.emplace(d);
  prepare(s);
  s.L = 0.0;
  // Ascending order is required: the moments collapsed at time t go into slice t + 1, where the
  // recursion continues.
  for (int t = 0; t < d.nt; ++t) run_time_point(s, t);
  trace::end_of_loop(s);
  release(s);
  *args.loglik = s.L;
  trace::exiting(s);
}

}  // namespace filter
}  // namespace dravon

extern "C" void kfilter_timeloop(int* nt, int* nm, int* ne, int* ny, int* nx,
                                 double* c, double* H, double* B, double* K,
                                 double* G, double* R, double* W, double* v,
                                 double* F, double* pr, double* tpr,
                                 double* utpr, double* jd, void* spare,
                                 double* auc, double* au, double* ap,
                                 double* p, double* Puc, double* Pu,
                                 double* Pp, double* y, double* x,
                                 double* loglik, int* trace) {
  // Filled by position, so this list must follow the member order of Args. Most neighbours are
  // double*, and the compiler would not notice two of them exchanged. spare keeps its place
  // between jd and auc.
  const dravon::filter::Args args{nt,  nm,  ne,   ny, nx,  c,   H,  B,
                                  K,   G,   R,    W,  v,   F,   pr, tpr,
                                  utpr, jd, spare, auc, au, ap, p,  Puc,
                                  Pu,  Pp,  y,    x,  loglik, trace};
  dravon::host::guarded([&] { dravon::filter::run(args, {}); });
}
