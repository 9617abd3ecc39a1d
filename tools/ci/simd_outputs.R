# Writes to the file named by the first argument the outputs of the
# installed dravon for a table of models: state sizes below, at and past the
# vector path's blocks of four and eight, one to three series and regimes.
# simd_compare.sh compares them between a vector and a portable build.
library(dravon)

models <- expand.grid(ne = c(1, 3, 4, 5, 7, 8, 9, 12, 13, 17), ny = c(1, 3),
                      nm = c(2, 3))

random_model <- function(ne, ny, nm) {
  p <- matrix(runif(nm * nm), nm)
  p <- p %*% diag(1 / colSums(p), nm)   # columns sum to 1
  per_regime <- function(f) lapply(seq_len(nm), function(j) f())
  spd <- function(n) { A <- matrix(rnorm(n * n), n); crossprod(A) / n + diag(n) }
  ms_model(p = p,
           c = per_regime(function() rnorm(ne)),
           H = per_regime(function() matrix(rnorm(ne * ne, sd = 0.4 / sqrt(ne)), ne)),
           G = per_regime(function() matrix(rnorm(ne * ne), ne)),
           K = per_regime(function() spd(ne)),
           W = per_regime(function() matrix(rnorm(ny * ne), ny)),
           B = per_regime(function() rnorm(ny)),
           R = per_regime(function() spd(ny)))
}

set.seed(20261224)
out <- lapply(seq_len(nrow(models)), function(i) {
  m <- random_model(models$ne[i], models$ny[i], models$nm[i])
  y <- matrix(rnorm(30 * models$ny[i]), ncol = models$ny[i])
  y[7, 1] <- NA   # a missing observation
  x <- rep(1, nrow(y))
  f <- ms_filter(m, y, x = x)
  f$call <- NULL
  list(filter = unclass(f), smooth = unclass(ms_smooth(f)),
       loglik = ms_loglik(m, y, x = x),
       loglik_filtered = ms_loglik(m, y, x = x, filtered = TRUE))
})
names(out) <- sprintf("ne=%d ny=%d nm=%d", models$ne, models$ny, models$nm)
saveRDS(out, commandArgs(trailingOnly = TRUE)[1])
