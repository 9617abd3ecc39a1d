// kfilter_timeloop, the .C form of the full filter: its thirty pointers
// decoded into the engine's Input and tracks, then the engine's run.
#include "dravon.h"
#include "filter/run.h"
#include "host/host.h"

extern "C" void kfilter_timeloop(int* nt, int* nm, int* ne, int* ny, int* nx,
                                 double* c, double* H, double* B, double* K,
                                 double* G, double* R, double* W, double* v,
                                 double* F, double* pr, double* tpr,
                                 double* utpr, double* jd, void* /*spare*/,
                                 double* auc, double* au, double* ap,
                                 double* p, double* Puc, double* Pu,
                                 double* Pp, double* y, double* x,
                                 double* loglik, int* trace) {
  namespace filter = dravon::filter;
  namespace out = filter::out;
  dravon::host::guarded([&] {
    const filter::Dims d = filter::read_dims(*nt, *nm, *ne, *ny, *nx,
                                             "kfilter_timeloop");
    *loglik = 1000.0;
    // the start is slice 0 of pr, auc and Puc, in place
    const filter::Input in{d, filter::Model{c, H, B, K, G, R, W, p}, y, x,
                           pr, auc, Puc};
    // the caller's arrays, each at its row of the table of outputs
    double* arrays[out::count];
    arrays[out::v] = v;
    arrays[out::F] = F;
    arrays[out::pr] = pr;
    arrays[out::tpr] = tpr;
    arrays[out::utpr] = utpr;
    arrays[out::jd] = jd;
    arrays[out::auc] = auc;
    arrays[out::au] = au;
    arrays[out::ap] = ap;
    arrays[out::Puc] = Puc;
    arrays[out::Pu] = Pu;
    arrays[out::Pp] = Pp;
    filter::Options options;
    options.trace = *trace;
    *loglik = filter::run(in, filter::full_tracks(d, arrays), options);
  });
}
