# Writes to the file named by the first argument the outputs of the
# installed dravon for a table of models: state sizes below, at and past the
# vector path's blocks of four and eight, every order to 40 (each number of
# leftover rows and columns), one to three series and regimes, models whose
# G is the identity, up to 40 series, and switching autoregressions of
# many composite regimes (the likelihood's pairs in vector lanes).
# simd_compare.sh compares them between a vector and a portable build.
library(dravon)

models <- rbind(expand.grid(ne = c(1, 3, 4, 5, 7, 8, 9, 12, 13, 17), ny = c(1, 3),
                            nm = c(2, 3), identity_G = FALSE),
                expand.grid(ne = setdiff(1:40, c(1, 3, 4, 5, 7, 8, 9, 12, 13, 17)),
                            ny = 2, nm = 1:2, identity_G = c(FALSE, TRUE)),
                # many series: the products' vector rows and the inverse's
                # vector lanes, with every number of leftover rows
                expand.grid(ne = c(2, 5, 9), ny = c(4:9, 13, 22, 40, 64), nm = 1:2,
                            identity_G = FALSE))

random_model <- function(ne, ny, nm, identity_G) {
  p <- matrix(runif(nm * nm), nm)
  p <- p %*% diag(1 / colSums(p), nm)   # columns sum to 1
  per_regime <- function(f) lapply(seq_len(nm), function(j) f())
  spd <- function(n) { A <- matrix(rnorm(n * n), n); crossprod(A) / n + diag(n) }
  ms_model(p = p,
           c = per_regime(function() rnorm(ne)),
           H = per_regime(function() matrix(rnorm(ne * ne, sd = 0.4 / sqrt(ne)), ne)),
           G = per_regime(function() if (identity_G) diag(ne) else matrix(rnorm(ne * ne), ne)),
           K = per_regime(function() spd(ne)),
           W = per_regime(function() matrix(rnorm(ny * ne), ny)),
           B = per_regime(function() rnorm(ny)),
           R = per_regime(function() spd(ny)))
}

set.seed(20261224)
out <- lapply(seq_len(nrow(models)), function(i) {
  m <- random_model(models$ne[i], models$ny[i], models$nm[i], models$identity_G[i])
  y <- matrix(rnorm(30 * models$ny[i]), ncol = models$ny[i])
  y[7, 1] <- NA   # a missing observation
  x <- rep(1, nrow(y))
  f <- ms_filter(m, y, x = x)
  f$call <- NULL
  list(filter = unclass(f), smooth = unclass(ms_smooth(f)),
       loglik = ms_loglik(m, y, x = x),
       loglik_filtered = ms_loglik(m, y, x = x, filtered = TRUE),
       loglik_gradient = ms_loglik(m, y, x = x, gradient = TRUE))
})
names(out) <- sprintf("ne=%d ny=%d nm=%d G=%s", models$ne, models$ny, models$nm,
                      ifelse(models$identity_G, "I", "random"))
data(rgnp, package = "dravon")
y <- as.numeric(rgnp)
y[60] <- NA
for (form in list(list(order = 4, k = 2, switching = "mean"),
                  list(order = 3, k = 3, switching = c("mean", "variance")),
                  list(order = 6, k = 2, switching = c("mean", "ar")))) {
  setup <- do.call(ms_ar, c(list(y), form))
  b <- setup$build(setup$start)
  out[[sprintf("ms_ar order=%d k=%d %s", form$order, form$k,
               paste(form$switching, collapse = "+"))]] <-
    list(loglik = ms_loglik(b$model, setup$y, setup$x, b$init),
         filtered = ms_loglik(b$model, setup$y, setup$x, b$init, filtered = TRUE))
}
saveRDS(out, commandArgs(trailingOnly = TRUE)[1])
