# The likelihood-only filter of one observed series with a state of 3 to 8
# elements runs four regime pairs side by side in vector lanes: the pairs
# whose regimes share H, G K G', W and R share one prediction, and the
# collapsed estimates stay in the lanes between time points. Its likelihood
# and probabilities must keep the full filter's bits, where the blocks of
# four regimes hold pairs in every lane or not, where they read their units
# in one block or from several, and where a time point leaves the lanes (a
# missing observation, a guard, a change of p's zeros) and the next comes
# back.

# Regimes in `classes` groups share H, G, K, W and R (c and B stay their
# own); p loses the entries `zeros` (columns rescaled), `companion` puts an
# AR matrix in H.
lanes_model <- function(ne, nm, classes, zeros, seed, companion = FALSE) {
  m <- random_model(30, nm, ne, 1, 2, seed = seed, na = TRUE)
  class <- (seq_len(nm) - 1) %% classes + 1
  for (name in c("H", "G", "K", "W", "R")) {
    a <- matrix(m[[name]], ncol = nm)
    if (companion && name == "H") {
      H <- matrix(0, ne, ne)
      H[cbind(2:ne, 1:(ne - 1))] <- 1
      a[] <- vapply(seq_len(nm), function(j) {
        H[1, ] <- c(0.4, -0.2, 0.1, rep(0.05, ne - 3)) / j
        as.double(H)
      }, double(ne * ne))
    }
    m[[name]] <- as.double(a[, class])
  }
  p <- matrix(m$p, nm)
  p[zeros] <- 0
  m$p <- as.double(sweep(p, 2, colSums(p), "/"))
  m
}

test_that("the lanes keep the full filter's bits", {
  # zeros: the three first regimes lose pairs, regime 1 all its pairs but
  # one, regime nm all but its own
  some <- function(nm) rbind(cbind(1, 2:nm), c(2, 1), c(3, 3))
  cases <- list(
    list(ne = 3, nm = 2, classes = 1, zeros = NULL),
    list(ne = 4, nm = 5, classes = 2, zeros = some(5)),
    list(ne = 5, nm = 6, classes = 6, zeros = cbind(6, 1:5)),
    list(ne = 6, nm = 9, classes = 3, zeros = some(9), companion = TRUE),
    list(ne = 7, nm = 4, classes = 1, zeros = some(4)),
    list(ne = 8, nm = 8, classes = 2, zeros = NULL, companion = TRUE))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    m <- lanes_model(cs$ne, cs$nm, cs$classes, cs$zeros, seed = 500 + k,
                     companion = isTRUE(cs$companion))
    label <- sprintf("ne=%d nm=%d classes=%d", cs$ne, cs$nm, cs$classes)
    full <- run_kfilter(m)
    lean <- lean_loglik(m)
    expect_identical(lean$loglik, full$loglik, label = label)
    expect_identical(lean$filtered, t(matrix(full$pr, cs$nm)[, -1]), label = label)
  }
})

test_that("Hamilton's AR(4) as ms_ar builds it keeps ms_filter's bits", {
  data(rgnp, package = "dravon", envir = environment())
  p <- matrix(c(0.754673, 0.245327, 0.095915, 0.904085), 2)
  theta <- c(dravon:::eta_from_transition(p), -0.358811, 1.163516,
             0.013486, -0.057521, -0.246983, -0.212923, -0.525316)
  setup <- ms_ar(rgnp, order = 4, k = 2, switching = "mean")
  b <- setup$build(theta)
  f <- ms_filter(b$model, setup$y, setup$x, b$init)
  expect_identical(ms_loglik(b$model, setup$y, setup$x, b$init), f$loglik)
})
