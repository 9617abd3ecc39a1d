// How the engine runs: the options that the .Call entries decode from one
// named list (entries/options.cpp), each read by the step it concerns.
#ifndef DRAVON_FILTER_OPTIONS_H
#define DRAVON_FILTER_OPTIONS_H

namespace dravon {
namespace filter {

struct Options {
  bool scaled = false;    // log-sum-exp of the pair densities
  bool exact = true;      // false: H Puc H' as (H Puc) H', G K G' as
                          // (G K) G' and, for a diagonal R, the series one
                          // at a time; not to the last bit
  int trace = 0;          // the full filter's trace control (kfilter_timeloop's)
  bool filtered = false;  // the likelihood also returns the filtered probabilities
  bool zero_p = false;    // the gradient of p is 0 where p is (structural zeros)
  bool pair = false;      // the smoother weighs with the posterior pair weights
  // The outputs the full filter keeps over time, a bit each in the order of
  // the table of outputs (-1: all); the others hold one time point's slice,
  // or the slices t and t+1 of pr, auc and Puc. Not with the trace, which
  // reads every time point's slices.
  int keep = -1;
  int segment = 0;        // the gradient's forward keeps this many time points
                          // at a time (0: as its tape budget decides)
  int burn = 0;           // time points filtered but not summed into the likelihood
};

}  // namespace filter
}  // namespace dravon

#endif
