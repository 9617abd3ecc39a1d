# The gradient's forward kept a segment at a time, each earlier segment
# recomputed from its start when the backward pass reaches it: the same
# log-likelihood and gradient, bit for bit, as keeping the whole series.

segment_model <- function(nm, ne, ny, nt, seed, p_zero = FALSE, p_time = FALSE) {
  set.seed(seed)
  each <- function(f) lapply(seq_len(nm), function(j) f())
  spd <- function(n) crossprod(matrix(rnorm(n * n), n)) / n + diag(0.5, n)
  p <- matrix(runif(nm * nm), nm) + diag(3, nm)
  if (p_zero) p[nm, 1] <- 0
  p <- sweep(p, 2, colSums(p), "/")
  if (p_time) {
    p <- array(p, c(nm, nm, nt))
    p[1, 1, ] <- p[1, 1, ] * seq(0.9, 1, length.out = nt)
    p[2, 1, ] <- 1 - p[1, 1, ] - if (nm > 2) colSums(p[3:nm, 1, , drop = FALSE]) else 0
  }
  ms_model(p = p, c = each(function() rnorm(ne, sd = 0.3)),
           H = each(function() matrix(rnorm(ne * ne, sd = 0.5 / ne), ne)),
           G = each(function() diag(ne) + matrix(rnorm(ne * ne, sd = 0.2), ne)),
           K = each(function() spd(ne)), W = each(function() matrix(rnorm(ny * ne), ny)),
           R = each(function() spd(ny)))
}

# The gradient entry's result, or with `segment` the forward kept that many
# time points at a time.
gradient_result <- function(model, y, scaled, segment = NULL, init = NULL) {
  data <- dravon:::loglik_data(model, y, NULL, "test")
  start <- init
  if (is.null(start))
    start <- dravon:::loglik_start(dravon:::resolve_init(NULL, model, "test"))
  options <- list(scaled = scaled)
  if (!is.null(segment)) options$segment <- as.integer(segment)
  .Call(dravon:::C_dravon_loglik_gradient, data$dims, dravon:::model_arrays(model),
        start, data$yt, data$xt, options)
}

test_that("a gradient kept in segments has the bits of the whole tape", {
  cases <- list(
    # nm, ne, ny, nt, missing time points, segment lengths, and the model's kind
    list(2, 2, 1, 40, integer(0), c(1, 7, 13, 20, 39, 40, 100), ""),
    list(2, 2, 1, 40, c(3, 14, 15, 21), c(1, 5, 14, 20), "scaled"),
    # the last time points missing: the backward starts in an earlier segment
    list(3, 2, 2, 33, c(2, 26:33), c(4, 6, 25), ""),
    list(3, 1, 1, 30, c(10, 30), c(3, 8), "p_zero"),
    list(2, 3, 2, 24, c(5, 24), c(2, 5, 11), "p_time"))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    model <- segment_model(cs[[1]], cs[[2]], cs[[3]], cs[[4]], seed = 40 + k,
                           p_zero = cs[[7]] == "p_zero", p_time = cs[[7]] == "p_time")
    y <- matrix(rnorm(cs[[4]] * cs[[3]]), cs[[4]])
    y[cs[[5]], 1] <- NA
    scaled <- cs[[7]] == "scaled"
    whole <- gradient_result(model, y, scaled)
    expect_true(all(is.finite(unlist(whole$gradient))))
    expect_identical(whole$loglik, ms_loglik(model, y, scaled = scaled))
    for (len in cs[[6]])
      expect_bits(gradient_result(model, y, scaled, len), whole)
  }
})

test_that("segments end where the backward finds a regime of probability 0", {
  # regime 2 is never entered: the gradient is NaN, with the same outcome
  # (regime, time) in segments as on the whole tape
  model <- ms_model(p = matrix(c(1, 0, 1, 0), 2), W = 1, H = 0.5, K = 1,
                    R = list(1, 2))
  y <- c(1, -1, 0.5, 2, NA, 0.3, -0.7, 1.1, 0.2)
  start <- list(pr = c(0.5, 0.5), auc = c(0, 0), Puc = c(1, 1))
  whole <- gradient_result(model, y, TRUE, init = start)
  expect_identical(whole$outcome, c(2L, 1L, 8L))
  for (len in c(1, 4))
    expect_bits(gradient_result(model, y, TRUE, len, init = start), whole)
})

test_that("each time point's G K G' is replayed with its segment, where p's zeros skip pairs", {
  # K changes at every time point, and G too in the second case; the pairs
  # that p[2, 1] = 0 skips take their covariances from the time point's
  # G K G' in the backward pass
  nt <- 26; ne <- 2
  base <- segment_model(2, ne, 1, nt, seed = 52, p_zero = TRUE)
  over_time <- function(A, f) lapply(1:2, function(j)
    array(vapply(seq_len(nt), function(t) A[, , j] * f(t, j), A[, , j]), c(ne, ne, nt)))
  K <- over_time(base$K, function(t, j) 1 + 0.5 * sin(t + j))
  G <- over_time(base$G, function(t, j) 1 + 0.1 * cos(t))
  set.seed(53)
  y <- matrix(rnorm(nt), nt)
  y[c(6, 13, 26), 1] <- NA
  cases <- list(
    # G over time, scaled, burn, segment lengths
    list(FALSE, FALSE, 0L, c(1, 4, 9)),
    list(TRUE, TRUE, 5L, c(2, 5, 13)))
  for (cs in cases) {
    m <- ms_model(p = base$p, c = lapply(1:2, function(j) base$c[, j]),
                  H = lapply(1:2, function(j) base$H[, , j]),
                  G = if (cs[[1]]) G else lapply(1:2, function(j) base$G[, , j]),
                  K = K, W = lapply(1:2, function(j) matrix(base$W[, , j], 1)),
                  R = lapply(1:2, function(j) base$R[, , j]))
    start <- ms_init(prob = c(0.5, 0.5), cov = diag(ne))
    init <- dravon:::loglik_start(dravon:::resolve_init(start, m, "test"))
    init$burn <- cs[[3]]
    whole <- gradient_result(m, y, cs[[2]], init = init)
    expect_identical(whole$loglik, ms_loglik(m, y, init = start, scaled = cs[[2]],
                                             burn = cs[[3]]))
    # the whole tape against five-point differences along K (and G) at time
    # points in different segments
    for (nme in if (cs[[1]]) c("K", "G") else "K") {
      v <- as.vector(m[[nme]])
      at <- c(1, 2 * ne^2 * 7 + 2, length(v) - 1)
      num <- vapply(at, function(e) {
        h <- 1e-5 * max(1, abs(v[e]))
        at_step <- function(k) {
          mm <- m
          mm[[nme]][e] <- v[e] + k * h
          ms_loglik(mm, y, init = start, scaled = cs[[2]], burn = cs[[3]])
        }
        (8 * (at_step(1) - at_step(-1)) - (at_step(2) - at_step(-2))) / (12 * h)
      }, double(1))
      expect_equal(whole$gradient[[nme]][at], num, tolerance = 1e-6, info = nme)
    }
    for (len in cs[[4]])
      expect_bits(gradient_result(m, y, cs[[2]], len, init = init), whole)
  }
})
