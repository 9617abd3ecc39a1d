// The full filter: the input echo, the scratch, the time loop over every
// time point's outputs, the release of the scratch.
#include "filter/pair_step.h"
#include "filter/run.h"
#include "filter/trace.h"
#include "kernels/dense.h"

namespace dravon {
namespace filter {
namespace {

// Checked views where the trace's bounds messages name the array.
Views views_of(const State& s) {
  const Dims& d = s.d;
  const Model& m = s.m;
  Views v{};
  model_views(v, m, d);
  v.p = Array(m.p, "p", false, {d.nm, d.nm});
  v.y = Array(s.y, "y", true, {d.ny, d.nt});
  v.x = Array(s.x, "x", false, {d.nx, d.nt});
  for (int k = 0; k < out::count; ++k) {
    const Shape z = shape_of(k, d);
    v.out[k] = Array(s.o[k].base, outputs[k].name, outputs[k].checked, z.rank,
                     z.extent);
  }
  return v;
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
  w.kept.free();
  w.lanes.free();
  w.F_.free();
  trace::freed(s, "_F");
}

}  // namespace

Tracks full_tracks(const Dims& d, double* const* arrays) {
  Tracks t;
  for (int k = 0; k < out::count; ++k) t[k] = Track{arrays[k], shape_of(k, d).slice};
  return t;
}

double run(const Input& in, const Tracks& tracks, const Options& options,
           double* terms) {
  State s(in, tracks, options);
  s.terms = terms;
  const Dims& d = s.d;
  const index_t nm = d.nm, ne = d.ne;
  // the start into slice 0 (in place for kfilter_timeloop)
  copy(nm, in.pr0, s.o[out::pr].base);
  copy(ne * nm, in.auc0, s.o[out::auc].base);
  copy(ne * ne * nm, in.Puc0, s.o[out::Puc].base);
  s.views = views_of(s);
  s.T = options.trace;
  trace::echo(s);
  s.work.emplace(d);
  prepare(s);
  s.L = 0.0;
  for (int t = 0; t < d.nt; ++t) run_time_point(s, t);
  trace::end_of_loop(s);
  release(s);
  trace::exiting(s);
  return s.L;
}

}  // namespace filter
}  // namespace dravon
