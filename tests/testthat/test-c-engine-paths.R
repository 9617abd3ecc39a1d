# The filter's A S A' and the Cholesky inverse by their vector blocks and by
# their portable loops, and G K G' by the identity shortcut and by the full
# sum: the same bits. A S A' takes four rows at a time into the lanes, in
# loops of up to twelve columns; the one to three rows left over take the
# columns into the lanes, the last register of a row overlapping the one
# before it; a single row left over runs beside the four-row blocks, or
# alone in a product paced four rows at a time; orders below four take the
# rows into the first lanes. Every order from 1 to 40 meets each of these
# several times.

congruence_paths <- function(A, S) .Call(dravon:::C_dravon_congruence_paths, A, S)
inverse_paths <- function(A, rp = double(nrow(A))) .Call(dravon:::C_dravon_inverse_paths, A, rp)
noise_paths <- function(G, K) .Call(dravon:::C_dravon_noise_paths, G, K)

# A S A' by the exported plain loops, element [a, b] at a + n b.
plain_congruence <- function(A, S) {
  n <- nrow(A)
  matrix(dotC("mmatmulABAt", n, n, A, S, double(n * n))[[5]], n)
}

test_that("A S A' has the bits of the plain loops for every order from 1 to 40", {
  set.seed(30)
  for (n in 1:40) {
    A <- matrix(rough(n * n), n); S <- matrix(rough(n * n), n)
    # exact zeros of both signs, whose products leave a sum's sign to its
    # order, and (from n = 3) an overflowing product in the last row and
    # column, where the leftovers are
    A[sample(n * n, ceiling(n * n / 4))] <- 0
    A[sample(n * n, ceiling(n * n / 8))] <- -0
    if (n >= 3) {
      A[n, 1] <- 1e300; S[1, 2] <- 1e10; S[2, n] <- -Inf
    }
    r <- congruence_paths(A, S)
    expect_bits(r$vector, r$portable)
    expect_bits(r$parts, r$portable)
    expect_bits(r$portable, plain_congruence(A, S))
  }
})

test_that("A S A' of all-zero rows is +0 in every element", {
  # every term is +-0: a sum started at +0 and adding -0 stays +0, in the
  # lanes of the leftover rows and columns as in the blocks
  for (n in c(3, 5, 9, 31)) {
    A <- matrix(-0, n, n); S <- matrix(1, n, n)
    r <- congruence_paths(A, S)
    expect_bits(r$vector, matrix(0, n, n))
    expect_bits(r$portable, matrix(0, n, n))
  }
})

test_that("the Cholesky inverse has the bits of the portable loops for every order from 1 to 40", {
  # the vector lanes take orders of four and more, in tiles of rows and
  # columns with leftovers of every size across these orders; F as the
  # filter makes it, symmetric but for the last bits
  set.seed(32)
  for (n in 1:40) {
    A <- random_spd(n) / n
    A[lower.tri(A)] <- A[lower.tri(A)] * (1 + 1e-15 * rnorm(n * (n - 1) / 2))
    mid <- n %/% 2 + 1
    fails <- A; fails[mid, mid] <- -1          # stops at row mid - 1
    zero_first <- A; zero_first[1, 1] <- 0       # stops at once
    nonfinite <- A
    if (n >= 3) { nonfinite[2, 3] <- NaN; nonfinite[n, 1] <- Inf; nonfinite[3, 2] <- -Inf }
    cases <- list(list(A, double(n)), list(fails, double(n)),
                  # where the factor stops, the caller's pivots are used as they are
                  list(fails, rough(n)), list(zero_first, double(n)),
                  list(nonfinite, double(n)))
    for (k in seq_along(cases)) {
      r <- inverse_paths(cases[[k]][[1]], cases[[k]][[2]])
      expect_bits(r$vector, r$portable)
    }
  }
  for (n in c(5, 13, 23)) {
    A <- random_spd(n)
    r <- inverse_paths(A)
    expect_bits(r$portable[c("a", "rp", "det")], ref_cholinv(A, n, double(n)))
  }
})

test_that("the filter's inverse in vector lanes has the bits of the portable loops, or declines", {
  # F read in place and F^-1 written column-major, every order to 41 (each
  # number of leftover lanes) and up to the largest, 64. The lanes decline
  # where the factor stops, where F holds a NaN and past order 64; the
  # filter then takes the row-pointer copy. Z and Z'Z take eight lanes
  # where the processor has AVX-512.
  skip_if(is.null(inverse_paths(diag(4))$lanes), "no vector lanes in this build or processor")
  set.seed(33)
  for (n in c(1:41, 47, 63, 64)) {
    A <- random_spd(n) / n
    A[lower.tri(A)] <- A[lower.tri(A)] * (1 + 1e-15 * rnorm(n * (n - 1) / 2))
    # (zeros on a diagonally dominant A, which stays positive definite)
    zeros <- A + n * diag(n); infinite <- A; fails <- A; nan <- A
    if (n >= 3) {
      # signed zeros in both triangles and in row 0, whose products leave a
      # sum's sign to its order; an infinite pivot whose rp is 0
      zeros[2, 1] <- -0; zeros[1, 3] <- -0; zeros[3, 2] <- 0; zeros[n, 2] <- -0
      infinite[n - 1, n - 1] <- Inf
      nan[n, 2] <- NaN
    }
    fails[n %/% 2 + 1, n %/% 2 + 1] <- -1
    for (M in list(A, zeros, infinite)) {
      r <- inverse_paths(M)
      expect_false(is.null(r$lanes))
      expect_bits(r$lanes$a, r$portable$a)
      expect_bits(r$lanes$det, r$portable$det)
      # Z and Z'Z in four lanes, as without AVX-512
      expect_bits(r$lanes4, r$lanes)
    }
    expect_null(inverse_paths(fails)$lanes)
    if (n >= 3) expect_null(inverse_paths(nan)$lanes)
  }
  zero_first <- diag(5); zero_first[1, 1] <- -0
  expect_null(inverse_paths(zero_first)$lanes)
  expect_null(inverse_paths(random_spd(65))$lanes)
})

test_that("A S and A S + P by their vector lanes have the bits of the plain loops", {
  # the filter's PpW F^-1 with F^-1's columns in the lanes, one to four rows
  # at a time (every number of rows left over) and tiles of columns with
  # every number left over, the last ones masked; and its W PpW + R, the
  # rows in four or eight lanes (eight where the processor has AVX-512) and
  # R added to each finished sum. Signed zeros, whose
  # products leave a sum's sign to its order, and an overflowing product
  product_paths <- function(A, S, P) .Call(dravon:::C_dravon_product_paths, A, S, P)
  set.seed(34)
  for (k in c(1:17, 23, 31, 33, 40, 41)) {
    S <- random_spd(k) / k
    S[sample(k * k, ceiling(k * k / 6))] <- -0
    S[lower.tri(S)] <- t(S)[lower.tri(S)]
    S[k, k] <- 1e10
    for (n in c(1:9, 13)) {
      A <- matrix(rough(n * k), n)
      A[sample(n * k, ceiling(n * k / 5))] <- 0
      A[n, k] <- 1e300
      P <- matrix(rough(n * k), n)
      P[sample(n * k, ceiling(n * k / 4))] <- -0
      r <- product_paths(A, S, P)
      expect_bits(r$lanes, r$plain)
      expect_bits(r$plus, r$plain + P)
      expect_bits(r$plus4, r$plus)  # four lanes, as without AVX-512
    }
  }
})

test_that("G K G' with G = I is K to the bit, and the shortcut keeps to where it holds", {
  set.seed(25)
  n <- 6L
  K <- crossprod(matrix(rnorm(n * n), n))
  Kz <- K; Kz[2, 3] <- -0; Kz[4, 4] <- 0; Kz[1, 5] <- 1e-320
  Gz <- diag(n); Gz[3, 1] <- -0
  G2 <- diag(n); G2[2, 2] <- 2
  Gs <- diag(n); Gs[1, 2] <- 1e-300
  Kinf <- K; Kinf[2, 5] <- Inf
  Knan <- K; Knan[3, 3] <- NaN
  cases <- list(
    # G, K, whether the shortcut applies
    dense = list(diag(n), K, TRUE),
    zeros_and_subnormal = list(diag(n), Kz, TRUE),
    negative_zero_in_G = list(Gz, Kz, TRUE),
    order_one = list(diag(1), matrix(-0), TRUE),
    scaled_diagonal = list(G2, K, FALSE),
    tiny_off_diagonal = list(Gs, K, FALSE),
    infinite_K = list(diag(n), Kinf, FALSE),
    nan_K = list(diag(n), Knan, FALSE))
  for (name in names(cases)) {
    G <- cases[[name]][[1]]; K <- cases[[name]][[2]]
    r <- noise_paths(G, K)
    expect_bits(r$sum, plain_congruence(G, K))
    if (cases[[name]][[3]]) {
      expect_bits(r$shortcut, r$sum)
      # the sum's +0 start turns a -0 of K into +0 and keeps all else
      expect_bits(r$shortcut, K + 0)
    } else {
      expect_null(r$shortcut)
    }
  }
})

test_that("a model with G = I filters as the same model with G K G' by the full sum", {
  # G = I takes the shortcut; G = -I gives the same G K G' through the sum
  set.seed(26)
  ne <- 5
  K <- crossprod(matrix(rnorm(ne * ne), ne)) / ne + diag(ne)
  K[1, 2] <- K[2, 1] <- -0
  H <- list(diag(0.5, ne), matrix(rnorm(ne * ne, sd = 0.2), ne))
  W <- matrix(rnorm(2 * ne), 2)
  make <- function(G) ms_model(p = matrix(c(0.9, 0.1, 0.3, 0.7), 2), H = H,
                               G = G, K = K, W = W, R = diag(2))
  y <- matrix(rnorm(40), 20)
  identity <- ms_filter(make(diag(ne)), y)
  negated <- ms_filter(make(-diag(ne)), y)
  # every output of the compiled filter
  expect_bits(identity$raw, negated$raw)
})

test_that("exact = FALSE forms a general G K G' in the fast product, within 1e-10", {
  set.seed(27)
  ne <- 9
  model <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2),
                    H = matrix(rnorm(ne * ne, sd = 0.2), ne),
                    G = matrix(rnorm(ne * ne), ne), K = diag(ne),
                    W = matrix(rnorm(3 * ne), 3), R = list(diag(3), 2 * diag(3)))
  y <- matrix(rnorm(90), 30)
  exact <- ms_loglik(model, y)
  fast <- ms_loglik(model, y, exact = FALSE)
  expect_equal(fast, exact, tolerance = 1e-10)
  expect_false(identical(fast, exact))
})

test_that("one long A S A' can be interrupted inside it", {
  skip_on_os("windows")
  skip_if_not(nzchar(Sys.which("sh")))
  # one regime, one time point: G K G' with a general G, then one pair's
  # H Puc H', each 2 ne^4 flops and nearly all the work. An interrupt sent
  # at 0.35 of the call is seen inside the product it lands in; with checks
  # only between the pairs R would see it once the call had returned.
  ne <- 200
  set.seed(31)
  m <- ms_model(p = 1, H = matrix(0.5 / ne, ne, ne) + diag(0.2, ne),
                G = diag(ne) + matrix(rnorm(ne * ne, sd = 0.01), ne), K = diag(ne),
                W = matrix(1 / ne, 1, ne), R = 1)
  r <- run_interrupted(function() ms_loglik(m, 1))
  expect_identical(r$out, "interrupted")
  expect_lt(r$taken, 0.85 * r$whole)
})
