# A short tour of dravon's compiled code for `make valgrind`: the filter
# through .C on random cases (normal, traced, missing observations, special
# values), the calls that end in an error (bound error, invalid dimensions,
# interrupt-check error), the inversion routines, the kernels and the R
# interface. Every path that takes scratch memory runs at least once, so
# memcheck sees whether it all goes back.
library(dravon)
source("tests/testthat/helper-fuzz.R")

sink(nullfile())
for (k in seq_len(40)) {
  set.seed(20250801 + k)
  case <- fz_case(big = k %% 10 == 0)
  g <- fz_garbage(case$dims)
  fz_run(fz_args(case, g, 0L))
  fz_run(fz_args(case, g, fz_trace_value(case$dims$nt, case$big)))
}

# A bound error (ne = 0, traced) and invalid dimensions.
set.seed(1)
case <- fz_case(style = "sane")
case$dims$ne <- 0L; case$dims$nm <- 1L; case$dims$nt <- 2L
r <- fz_run(fz_args(case, fz_garbage(case$dims), 1L))
stopifnot(r$error == "\nout of bound: auc, index 1 = 0")
bad <- case$dims; bad$ny <- 0L
r <- fz_run(fz_args(case, fz_garbage(bad), 0L, dims = bad))
stopifnot(grepl("ny must be at least 1", r$error))

# An interrupt-check error: a long call stopped by a time limit.
case <- list(dims = list(nt = 3000L, nm = 1L, ne = 30L, ny = 1L, nx = 0L))
case$inputs <- list(c = double(30), H = diag(0.5, 30), B = double(0),
                    K = diag(30), G = diag(30), R = 1, W = rep(1, 30), p = 1,
                    y = rep(0.1, 3000), x = double(0), pr0 = 1,
                    auc0 = double(30), Puc0 = diag(30))
args <- fz_args(case, fz_garbage(case$dims), 0L)
stopped <- function() {
  setTimeLimit(elapsed = 0.01, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  tryCatch(do.call(.C, c(list(dravon:::C_kfilter_timeloop), args,
                         NAOK = TRUE)), error = conditionMessage)
}
r <- stopped()
sink()
cat("interrupt-check call ended with:", if (is.character(r)) r else "no error", "\n")
sink(nullfile())

# Inversion: success, failed pivots, n = 0, the Gauss-Jordan error.
A <- matrix(c(4, 2, 0.6, 2, 5, 1, 0.6, 1, 3), 3)
B <- matrix(c(4, 2, 0.6, 0.1, 2, 5, 1, 0.2, 0.6, 1, 0.05, 0.3,
              0.1, 0.2, 0.3, 2), 4)
for (M in list(A, B, matrix(-9, 1, 1), matrix(NaN, 2, 2))) {
  .C(dravon:::C_a_inv, nrow(M), as.double(M), double(1), double(1), NAOK = TRUE)
  .Call(dravon:::C_dravon_rp_inv_chol, M, nrow(M))
  .Call(dravon:::C_dravon_rp_inv, M, nrow(M), 0)
  .Call(dravon:::C_dravon_rp_cholinv, M, nrow(M), double(nrow(M)), 0)
}
.C(dravon:::C_a_inv, 0L, double(0), double(1), double(1))
try(.Call(dravon:::C_dravon_rp_inv, A, 0L, 0), silent = TRUE)

# Kernels.
.C(dravon:::C_mmatmulAB, 2L, 3L, as.double(1:6), as.double(1:12), 4L, double(8))
.C(dravon:::C_mmatmulASAt, 3L, 3L, as.double(A), as.double(A), double(9))
.C(dravon:::C_mX_plus_alpha_multABt, double(8), 2L, 4L, 2, as.double(1:6), 3L,
   as.double(1:12), double(8))

# The R interface: filter, likelihood, smoother.
set.seed(2)
mod <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), H = list(0.5, 0.9),
                K = 1, W = 1, R = 0.5)
y <- stats::rnorm(50); y[7] <- NA
f <- ms_filter(mod, y, trace = 2)
ms_loglik(mod, y)
ms_smooth(f)
sink()
cat("valgrind suite: done\n")
