/*
 * dravon.h: every routine the dravon library exports, with its exact external
 * (unmangled) name and argument form. The library is built with this header.
 *
 * Compiled code in another package should not link against these symbols
 * directly: add `LinkingTo: dravon` and include <dravonAPI.h>, which looks the
 * same routines up through R_GetCCallable().
 *
 * Matrices are column-major arrays of doubles unless a parameter is a
 * row-pointer matrix (double **a, element (i, j) at a[i][j]).
 */
#ifndef DRAVON_H
#define DRAVON_H

#ifdef __cplusplus
extern "C" {
#endif

/* Regime-switching filter: thirty pointers, the .C form. */
void kfilter_timeloop(int *nt, int *nm, int *ne, int *ny, int *nx,
                      double *c, double *H, double *B, double *K, double *G,
                      double *R, double *W, double *v, double *F, double *pr,
                      double *tpr, double *utpr, double *jd, void *spare,
                      double *auc, double *au, double *ap, double *p,
                      double *Puc, double *Pu, double *Pp, double *y,
                      double *x, double *loglik, int *trace);

/* Symmetric-matrix inversion on row-pointer matrices. */
void cholesk(int n, double **a, int unused, double *rp, double *det);
void cholinv(double **a, int passed_on, int n, double *det, int unused,
             double *rp);
double _inv(int *n, double **a);
void a_inv(int *n, double *A, void *unused, double *det);
double inv(double **a, int n, double tol);

/* Matrix kernels, the .C form. */
void addmat(int *n, int *m, double *A, double *B, double *Z);
void mmataddAB(int *n, int *m, double *A, double *B, double *Z);
void mmataddABt(int *n, int *m, double *A, double *B, double *Z);
void mmatmulAB(int *n, int *k, double *A, double *B, int *m, double *Z);
void mmatmulABt(int *n, int *k, double *A, double *B, int *m, double *Z);
void mmatmulAtB(int *k, int *n, double *A, double *B, int *m, double *Z);
void mmatmulABAt(int *n, int *m, double *A, double *S, double *Z);
void mmatmulASAt(int *n, int *m, double *A, double *S, double *Z);
void mx_plus_alpha_multAb(double *x, int *n, double *alpha, double *A, int *m,
                          double *b, double *y);
void mX_plus_alpha_multAB(double *X, int *n, int *m, double *alpha, double *A,
                          int *k, double *B, double *Y);
void mX_plus_alpha_multABt(double *X, int *n, int *m, double *alpha,
                           double *A, int *k, double *B, double *Y);

/* Diagnostics. */
#if defined(__cplusplus)
[[noreturn]]
#elif defined(__GNUC__)
__attribute__((noreturn))
#endif
void Err(const char *name, int index_number, int index_value);
int bla(void);

#ifdef __cplusplus
}
#endif

#endif
