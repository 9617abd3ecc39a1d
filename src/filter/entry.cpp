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
  return Views{Checked<3>(a.H, "H", d.ne, d.ne, d.nm),
               Checked<3>(a.B, "B", d.ny, d.nx, d.nm),
               Checked<3>(a.R, "R", d.ny, d.ny, d.nm),
               Checked<3>(a.W, "W", d.ny, d.ne, d.nm),
               Plain<3>(a.K, "K", d.ne, d.ne, d.nm),
               Plain<3>(a.G, "G", d.ne, d.ne, d.nm),
               Plain<2>(a.c, "c", d.ne, d.nm),
               Plain<2>(a.p, "p", d.nm, d.nm),
               Checked<2>(a.y, "y", d.ny, d.nt),
               Plain<2>(a.x, "x", d.nx, d.nt),
               Checked<4>(a.v, "v", d.ny, d.nm, d.nm, d.nt),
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
               Checked<5>(a.Pp, "Pp", d.ne, d.ne, d.nm, d.nm, d.nt)};
}

// Every time point's slices in the caller's arrays.
Tracks tracks_of(const Args& a, const Sizes& z) {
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
  for (const auto& b : order) {
    b.block->free();
    trace::freed(s, b.name);
  }
  w.rp.free();
  w.HPuc.free();
  w.F_.free();
  trace::freed(s, "_F");
}

// The tracks of the outputs kept one time point at a time (Options).
void keep_current(unsigned current_only, Tracks& o) {
  Track* tracks[] = {&o.v,  &o.F,  &o.tpr, &o.utpr, &o.jd,  &o.au,
                     &o.ap, &o.Pu, &o.Pp,  &o.pr,   &o.auc, &o.Puc};
  for (unsigned k = 0; k < 12; ++k)
    if ((current_only >> k) & 1u) tracks[k]->mask = k >= 9 ? 1 : 0;
}

}  // namespace

void run(const Args& args, const Options& options) {
  const Dims d = read_dims(*args.nt, *args.nm, *args.ne, *args.ny, *args.nx,
                           "kfilter_timeloop");
  *args.loglik = 1000.0;
  State s{d,
          Model{args.c, args.H, args.B, args.K, args.G, args.R, args.W, args.p,
                options.p_step},
          args.y, args.x, tracks_of(args, Sizes(d)), views_of(args, d),
          args.trace};
  s.scaled = options.scaled;
  keep_current(options.current_only, s.o);
  s.T = *args.trace;
  trace::echo(s);
  s.work.emplace(d);
  prepare(s);
  s.L = 0.0;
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
  const dravon::filter::Args args{nt,  nm,  ne,   ny, nx,  c,   H,  B,
                                  K,   G,   R,    W,  v,   F,   pr, tpr,
                                  utpr, jd, spare, auc, au, ap, p,  Puc,
                                  Pu,  Pp,  y,    x,  loglik, trace};
  dravon::host::guarded([&] { dravon::filter::run(args, {}); });
}
