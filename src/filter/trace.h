// The console trace of kfilter_timeloop: an observer of the numerical steps.
// Echo and end-of-run lines print whenever the caller's trace value is not 0;
// the step trace prints only for a traced time point. Each gate is inline so
// that an untraced time point costs one test per trace point.
#ifndef DRAVON_FILTER_TRACE_H
#define DRAVON_FILTER_TRACE_H

#include "filter/state.h"

namespace dravon {
namespace filter {
namespace trace {

namespace text {
void echo(const State& s);
void time_point(int t);
void missing_time_point(int t);
void transition(const State& s);
void prediction(const State& s, int i, int j, int t);
void covariance(const State& s, int i, int j, int t);
void missing_pair();
void innovation_before_inputs(const State& s, int i, int j, int t);
void innovation(const State& s, int i, int j, int t);
void innovation_covariance(const State& s, int i, int j, int t);
void inverse(const State& s);
void update(const State& s, int i, int j, int t);
void quadratic_form(const State& s, int i, int j, int t);
void density(const State& s, int i, int j, int t, double g);
void likelihood(const State& s);
void posterior(const State& s, int t);
void regime_probability(const State& s, int t);
void collapsed_mean(const State& s, int j, int t);
void collapse_term(const State& s, int i, int j, int t);
void collapsed_covariance(const State& s, int j, int t);
void end_of_loop();
void freed(const char* name);
void exiting();
}  // namespace text

// Input echo, before any scratch is taken.
inline void echo(const State& s) {
  if (s.trace_on()) text::echo(s);
}
// "t = ..." at the head of a traced time point.
inline void time_point(const State&, int t) { text::time_point(t); }
inline void missing_time_point(const State& s, int t) {
  if (s.T != 0) text::missing_time_point(t);
}
inline void transition(const State& s) {
  if (s.traced) text::transition(s);
}
inline void prediction(const State& s, int i, int j, int t) {
  if (s.traced) text::prediction(s, i, j, t);
}
inline void covariance(const State& s, int i, int j, int t) {
  if (s.traced) text::covariance(s, i, j, t);
}
inline void missing_pair(const State& s) {
  if (s.traced) text::missing_pair();
}
inline void innovation_before_inputs(const State& s, int i, int j, int t) {
  if (s.traced) text::innovation_before_inputs(s, i, j, t);
}
inline void innovation(const State& s, int i, int j, int t) {
  if (s.traced) text::innovation(s, i, j, t);
}
inline void innovation_covariance(const State& s, int i, int j, int t) {
  if (s.traced) text::innovation_covariance(s, i, j, t);
}
inline void inverse(const State& s) {
  if (s.traced) text::inverse(s);
}
// The update, with Pp plus the update term (myPu) shown beside Pu.
inline void update(const State& s, int i, int j, int t) {
  if (s.traced) text::update(s, i, j, t);
}
inline void quadratic_form(const State& s, int i, int j, int t) {
  if (s.traced) text::quadratic_form(s, i, j, t);
}
inline void density(const State& s, int i, int j, int t, double g) {
  if (s.traced) text::density(s, i, j, t, g);
}
inline void likelihood(const State& s) {
  if (s.traced) text::likelihood(s);
}
inline void posterior(const State& s, int t) {
  if (s.traced) text::posterior(s, t);
}
inline void regime_probability(const State& s, int t) {
  if (s.traced) text::regime_probability(s, t);
}
inline void collapsed_mean(const State& s, int j, int t) {
  if (s.traced) text::collapsed_mean(s, j, t);
}
inline void collapse_term(const State& s, int i, int j, int t) {
  if (s.traced) text::collapse_term(s, i, j, t);
}
inline void collapsed_covariance(const State& s, int j, int t) {
  if (s.traced) text::collapsed_covariance(s, j, t);
}
inline void end_of_loop(const State& s) {
  if (s.trace_on()) text::end_of_loop();
}
inline void freed(const State& s, const char* name) {
  if (s.trace_on()) text::freed(name);
}
inline void exiting(const State& s) {
  if (s.trace_on()) text::exiting();
}

}  // namespace trace
}  // namespace filter
}  // namespace dravon

#endif
