# The gradient where p has exact zeros, whose pairs the filter skips, in a
# model whose regimes share their covariances: regimes 1 and 2 differ only
# in c and B, regime 3 also in R. The zero p[2, 1] leaves pair (1, 2) with
# the covariances of the kept pair (1, 1); the zero p[3, 2] leaves pair
# (2, 3) none to share. The second case's H is sparse (half its elements
# 0), whose zeros the backward pass skips in its products with H. Checked
# against central differences (one-sided of the same order where a move
# would make a zero of p negative).

skipped_case <- function(seed) {
  set.seed(seed)
  ne <- 2; ny <- 2
  H <- if (seed == 1) matrix(c(0.5, 0.1, -0.2, 0.3), ne)
       else matrix(c(0.5, 0, -0.2, 0), ne)
  W <- matrix(c(1, 0.4, 0, 1), ny)
  R2 <- diag(0.5, ny); R3 <- matrix(c(1, 0.3, 0.3, 0.8), ny)
  p <- matrix(c(0.8, 0, 0.2,  0.1, 0.9, 0,  0.3, 0.3, 0.4), 3)
  model <- ms_model(p = p, c = list(c(0.2, 0), c(-0.3, 0.1), c(0, 0.4)),
                    H = H, G = diag(ne), K = diag(c(0.6, 0.3)), W = W,
                    B = list(matrix(0.5, ny, 1), matrix(-0.5, ny, 1),
                             matrix(0.2, ny, 1)),
                    R = list(R2, R2, R3))
  nt <- 20
  y <- matrix(rnorm(nt * ny), nt)
  y[c(5, 12), 2] <- NA
  list(model = model, y = y, x = matrix(rnorm(nt), nt),
       init = ms_init(prob = c(0.5, 0.3, 0.2), cov = diag(ne)))
}

# every element of the model's arrays; for p also e[a, i] - e[b, i]
skipped_directions <- function(m) {
  out <- list()
  for (nme in c("c", "H", "G", "K", "W", "B", "R", "p"))
    for (k in seq_along(m[[nme]])) {
      u <- array(0, dim(m[[nme]])); u[k] <- 1
      out[[length(out) + 1L]] <- list(name = nme, u = u)
    }
  for (i in 1:3) for (a in 1:2) {
    u <- matrix(0, 3, 3); u[a, i] <- 1; u[a + 1L, i] <- -1
    out[[length(out) + 1L]] <- list(name = "p", u = u)
  }
  out
}

test_that("the gradient is exact where p has zeros, shared covariances or not", {
  for (seed in 1:2) for (scaled in c(FALSE, TRUE)) {
    k <- skipped_case(seed)
    m <- k$model
    L <- ms_loglik(m, k$y, k$x, k$init, scaled = scaled, gradient = TRUE)
    g <- attr(L, "gradient")
    expect_true(all(is.finite(unlist(g))))
    h <- 1e-5
    f <- function(dir, s) {
      m[[dir$name]] <- m[[dir$name]] + s * h * dir$u
      ms_loglik(m, k$y, k$x, k$init, scaled = scaled)
    }
    errs <- vapply(skipped_directions(m), function(dir) {
      side <- 0
      if (dir$name == "p" && scaled) {
        if (any(m$p - h * dir$u < 0)) side <- 1
        if (any(m$p + h * dir$u < 0)) side <- -1
      }
      fd <- if (side == 0) (f(dir, 1) - f(dir, -1)) / (2 * h)
            else side * (-3 * as.vector(L) + 4 * f(dir, side) -
                         f(dir, 2 * side)) / (2 * h)
      ad <- sum(g[[dir$name]] * dir$u)
      abs(fd - ad) / max(1, abs(ad))
    }, numeric(1))
    expect_lt(max(errs), 1e-6, label = sprintf("seed %d, scaled = %s", seed, scaled))
  }
})

test_that("the gradient is exact where p's zeros come and go over time", {
  k <- skipped_case(1)
  m <- k$model
  nt <- nrow(k$y)
  full <- matrix(c(0.7, 0.1, 0.2,  0.1, 0.8, 0.1,  0.3, 0.3, 0.4), 3)
  m$p <- array(m$p, c(3, 3, nt))
  m$p[, , seq(2, nt, 2)] <- full  # zeros at the odd time points only
  h <- 1e-5
  for (scaled in c(FALSE, TRUE)) {
    L <- ms_loglik(m, k$y, k$x, k$init, scaled = scaled, gradient = TRUE)
    g <- attr(L, "gradient")
    f <- function(nme, u) {
      moved <- function(s) {
        m[[nme]] <- m[[nme]] + s * h * u
        ms_loglik(m, k$y, k$x, k$init, scaled = scaled)
      }
      # the zeros of p move up only: one-sided of second order
      fd <- if (nme == "p") (-3 * as.vector(L) + 4 * moved(1) - moved(2)) / (2 * h)
            else (moved(1) - moved(-1)) / (2 * h)
      abs(fd - sum(g[[nme]] * u)) / max(1, abs(sum(g[[nme]] * u)))
    }
    errs <- c(
      vapply(seq_along(m$H), function(e) { u <- 0 * m$H; u[e] <- 1; f("H", u) }, 0),
      vapply(seq_along(m$c), function(e) { u <- 0 * m$c; u[e] <- 1; f("c", u) }, 0),
      vapply(c(3, 7, 8), function(t) {
        u <- 0 * m$p; u[2, 1, t] <- 1; u[1, 1, t] <- -1; f("p", u)
      }, 0))
    expect_lt(max(errs), 1e-6, label = sprintf("scaled = %s", scaled))
  }
})

# The gradient pass that skips the pairs of p's zeros entirely (zero_p):
# every element but p's zeros is the full pass's, and a fit's parameter
# gradient is unchanged where those zeros are structural (ms_ar's composite
# regimes).

zero_p_gradient <- function(model, y, x, init, scaled, zero_p) {
  built <- list(model = model, init = init)
  attr(dravon:::gradient_evaluator(model, y, x, scaled)(built, zero_p), "gradient")
}

expect_same_but_zeros <- function(full, skip, p, label) {
  at_zero <- as.vector(p) == 0
  expect_true(any(at_zero), label = label)
  for (nme in setdiff(names(full), "p"))
    expect_identical(skip[[nme]], full[[nme]], label = paste(label, nme))
  expect_identical(skip$p[!at_zero], full$p[!at_zero], label = paste(label, "p"))
  # the full pass's derivatives there are not 0, so skipping them shows
  expect_true(all(full$p[at_zero] != 0), label = label)
  expect_true(all(skip$p[at_zero] == 0), label = label)
}

test_that("zero_p leaves every element but p's zeros as the full pass has it", {
  k <- skipped_case(1)
  tv <- k$model
  nt <- nrow(k$y)
  tv$p <- array(tv$p, c(3, 3, nt))
  tv$p[, , seq(2, nt, 2)] <- matrix(c(0.7, 0.1, 0.2,  0.1, 0.8, 0.1,
                                      0.3, 0.3, 0.4), 3)
  cases <- list(list(seed = 1, model = NULL), list(seed = 2, model = NULL),
                list(seed = 1, model = tv))
  for (cs in cases) for (scaled in c(FALSE, TRUE)) {
    k <- skipped_case(cs$seed)
    m <- if (is.null(cs$model)) k$model else cs$model
    full <- zero_p_gradient(m, k$y, k$x, k$init, scaled, FALSE)
    expect_identical(full, attr(ms_loglik(m, k$y, k$x, k$init, scaled = scaled,
                                          gradient = TRUE), "gradient"))
    skip <- zero_p_gradient(m, k$y, k$x, k$init, scaled, TRUE)
    expect_same_but_zeros(full, skip, m$p,
                          sprintf("seed %d, tv %s, scaled %s", cs$seed,
                                  !is.null(cs$model), scaled))
  }
})

test_that("ms_ar's zeros of p are structural and its parameter gradient is unchanged", {
  s <- ms_ar(rgnp, order = 4, k = 2)
  for (theta in list(s$start, s$start + 0.05 * seq_along(s$start) / length(s$start))) {
    built <- dravon:::built_model(s, theta)
    J <- dravon:::model_jacobian(s, theta)
    expect_true(dravon:::structural_zeros(J$p, built$model$p))
    full <- zero_p_gradient(built$model, s$y, s$x, built$init, TRUE, FALSE)
    skip <- zero_p_gradient(built$model, s$y, s$x, built$init, TRUE, TRUE)
    expect_same_but_zeros(full, skip, built$model$p, "ms_ar")
    # the chain rule by hand, from the full pass
    g <- dravon:::setup_gradient(s, theta, built,
      dravon:::gradient_evaluator(built$model, s$y, s$x, TRUE))$gradient
    if (is.null(J$prob) && is.null(built$init$prob)) {
      p <- dravon:::first_transition(built$model$p)
      full$p <- full$p + dravon:::ergodic_adjoint(p, dravon:::ergodic_or_null(p),
                                                  full$prob)
    }
    by_hand <- double(length(theta))
    for (nme in names(J)) by_hand <- by_hand + drop(crossprod(J[[nme]], as.double(full[[nme]])))
    expect_equal(unname(g), unname(by_hand), tolerance = 1e-10)
  }
})

test_that("a zero of p that a parameter moves is not structural", {
  p <- matrix(c(1, 0, 0.4, 0.6), 2)
  Jp <- matrix(0, 4, 2)
  expect_true(dravon:::structural_zeros(Jp, p))
  expect_true(dravon:::structural_zeros(NULL, p))
  Jp[2, 1] <- 1e-3
  expect_false(dravon:::structural_zeros(Jp, p))
  Jp[2, 1] <- 0; Jp[3, 2] <- 1  # a non-zero element moving is fine
  expect_true(dravon:::structural_zeros(Jp, p))
})
