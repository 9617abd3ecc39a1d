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
