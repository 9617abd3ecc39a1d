/*
 * dravonAPI.h: dravon's routines for other packages' compiled code.
 *
 * Add `LinkingTo: dravon` and `Imports: dravon` (and import something from
 * dravon in NAMESPACE, so that its library is loaded), then include this
 * header. Each routine is looked up once through R_GetCCallable() and called
 * with the argument form that <dravon.h> documents. Do not include both
 * headers in one translation unit: the names are the same.
 */
#ifndef DRAVON_API_H
#define DRAVON_API_H

#include <R_ext/Rdynload.h>

#define DRAVON_CALLABLE(type, name) \
  static type dravon_fn_##name = NULL; \
  if (dravon_fn_##name == NULL) \
    dravon_fn_##name = (type) R_GetCCallable("dravon", #name)

static inline void kfilter_timeloop(int *nt, int *nm, int *ne, int *ny,
    int *nx, double *c, double *H, double *B, double *K, double *G, double *R,
    double *W, double *v, double *F, double *pr, double *tpr, double *utpr,
    double *jd, void *spare, double *auc, double *au, double *ap, double *p,
    double *Puc, double *Pu, double *Pp, double *y, double *x, double *loglik,
    int *trace) {
  typedef void (*fn_t)(int *, int *, int *, int *, int *, double *, double *,
                       double *, double *, double *, double *, double *,
                       double *, double *, double *, double *, double *,
                       double *, void *, double *, double *, double *,
                       double *, double *, double *, double *, double *,
                       double *, double *, int *);
  DRAVON_CALLABLE(fn_t, kfilter_timeloop);
  dravon_fn_kfilter_timeloop(nt, nm, ne, ny, nx, c, H, B, K, G, R, W, v, F,
                             pr, tpr, utpr, jd, spare, auc, au, ap, p, Puc,
                             Pu, Pp, y, x, loglik, trace);
}

static inline void cholesk(int n, double **a, int unused, double *rp,
                           double *det) {
  typedef void (*fn_t)(int, double **, int, double *, double *);
  DRAVON_CALLABLE(fn_t, cholesk);
  dravon_fn_cholesk(n, a, unused, rp, det);
}

static inline void cholinv(double **a, int passed_on, int n, double *det,
                           int unused, double *rp) {
  typedef void (*fn_t)(double **, int, int, double *, int, double *);
  DRAVON_CALLABLE(fn_t, cholinv);
  dravon_fn_cholinv(a, passed_on, n, det, unused, rp);
}

static inline double _inv(int *n, double **a) {
  typedef double (*fn_t)(int *, double **);
  DRAVON_CALLABLE(fn_t, _inv);
  return dravon_fn__inv(n, a);
}

static inline void a_inv(int *n, double *A, void *unused, double *det) {
  typedef void (*fn_t)(int *, double *, void *, double *);
  DRAVON_CALLABLE(fn_t, a_inv);
  dravon_fn_a_inv(n, A, unused, det);
}

static inline double inv(double **a, int n, double tol) {
  typedef double (*fn_t)(double **, int, double);
  DRAVON_CALLABLE(fn_t, inv);
  return dravon_fn_inv(a, n, tol);
}

static inline void Err(const char *name, int index_number, int index_value) {
  typedef void (*fn_t)(const char *, int, int);
  DRAVON_CALLABLE(fn_t, Err);
  dravon_fn_Err(name, index_number, index_value);
}

static inline int bla(void) {
  typedef int (*fn_t)(void);
  DRAVON_CALLABLE(fn_t, bla);
  return dravon_fn_bla();
}

#undef DRAVON_CALLABLE

#endif
