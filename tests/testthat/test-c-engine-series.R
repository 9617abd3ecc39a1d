# One observed series: the pair step runs over H's non-zeros (sizes fixed
# at compile time for states of 3 to 8 elements, one element at a time for
# larger sparse ones). Both filters must keep the oracle's bits, and where a
# dropped term would multiply a value that is not finite (0 Inf is NaN, not
# 0), the general step must run instead.

# An AR(ne) companion matrix: the coefficients in row 1, ones below the
# diagonal, zeros elsewhere.
companion_H <- function(phi) {
  n <- length(phi)
  H <- matrix(0, n, n)
  H[1, ] <- phi
  if (n > 1) H[cbind(2:n, 1:(n - 1))] <- 1
  H
}

series_model <- function(ne, dense, seed, edit = "none") {
  m <- random_model(6, 2, ne, 1, 1, seed = seed, na = TRUE)
  if (!dense) {
    m$H <- unlist(lapply(1:2, function(j) companion_H(c(0.5, -0.2, 0.1, rep(0, ne - 3)) / j)))
  }
  switch(edit,
         # in the last row of regime 1's start, which the zero last column
         # of H multiplies: every dense sum is NaN, the sparse ones are not
         "Inf in Puc" = m$Puc[ne] <- Inf,
         "Inf in auc" = m$auc[ne] <- Inf,
         "NaN in y" = m$y[5] <- NaN,
         # H[1, 1] Puc[1, n] overflows: times the zero H[b, n] it is NaN
         "overflow" = { m$H[1] <- 1e300; m$Puc[ne * (1:ne - 1) + 1] <- 1e10 },
         # ms_ar's form: y - mu[S] in the first element of the state, one
         # innovation, R = 0, regimes that share their covariances and a
         # zero transition; the state known at the start
         "Hamilton's form" = {
           m$H <- rep(companion_H(c(0.3, -0.1, 0.05, 0.2)), 2)
           m$W <- rep(c(1, rep(0, ne - 1)), 2)
           m$K <- rep(c(0.8, rep(0, ne * ne - 1)), 2)
           m$G <- rep(as.double(diag(ne)), 2)
           m$R <- c(0, 0); m$c <- double(2 * ne)
           m$p <- c(1, 0, 0.4, 0.6)
           m$Puc[seq_len(2 * ne * ne)] <- 0
         })
  m
}

test_that("a single series keeps the oracle's bits, the guards taking the general step", {
  cases <- rbind(
    expand.grid(ne = c(3, 4, 8), dense = c(FALSE, TRUE), edit = "none",
                stringsAsFactors = FALSE),
    data.frame(ne = c(9, 4, 4, 4, 4, 9, 9), dense = FALSE,
               edit = c("none", "Hamilton's form", "Inf in Puc", "Inf in auc", "NaN in y",
                        "Inf in Puc", "overflow")))
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    m <- series_model(cs$ne, cs$dense, seed = 300 + k, edit = cs$edit)
    label <- sprintf("ne=%d dense=%s %s: ", cs$ne, cs$dense, cs$edit)
    full <- run_kfilter(m)
    expect_filter_matches(full, oracle_kfilter(m), label)
    expect_identical(lean_loglik(m)$loglik, full$loglik, label = label)
  }
})
