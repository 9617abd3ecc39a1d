// How the engine runs: the options that the .Call entries decode from one
// named list (entries/options.cpp), each read by the step it concerns.
#ifndef DRAVON_FILTER_OPTIONS_H
#define DRAVON_FILTER_OPTIONS_H

namespace dravon {
namespace filter {

struct Options {
  bool scaled = false;    // log-sum-exp of the pair densities
  bool exact = true;      // false: H Puc H' as (H Puc) H', not to the last bit
  int trace = 0;          // the full filter's trace control (kfilter_timeloop's)
  bool filtered = false;  // the likelihood also returns the filtered probabilities
  bool zero_p = false;    // the gradient of p is 0 where p is (structural zeros)
  bool pair = false;      // the smoother weighs with the posterior pair weights
  int burn = 0;           // time points filtered but not summed into the likelihood
};

}  // namespace filter
}  // namespace dravon

#endif
