# The gradient of ms_loglik against central differences of the likelihood,
# along single elements, symmetric changes of the covariances and changes of
# the probabilities that keep each column's sum.

# A random stable model; `sparse` puts a structural zero into p (a move that
# never happens, so some pair weights are exactly 0).
gradient_case <- function(ne, ny, nm, nx, missing, sparse = FALSE, seed = 1) {
  set.seed(seed)
  spd <- function(n) {
    A <- matrix(rnorm(n * n), n)
    S <- crossprod(A) / n + diag(0.5, n)
    (S + t(S)) / 2
  }
  each <- function(f) lapply(seq_len(nm), function(j) f())
  p <- matrix(runif(nm * nm), nm) + diag(3, nm)
  if (sparse) p[nm, 1] <- 0
  p <- sweep(p, 2, colSums(p), "/")
  model <- ms_model(
    p = p, c = each(function() rnorm(ne, sd = 0.3)),
    H = each(function() matrix(rnorm(ne * ne, sd = 0.6 / ne), ne)),
    G = each(function() diag(ne) + matrix(rnorm(ne * ne, sd = 0.2), ne)),
    K = each(function() spd(ne)),
    W = each(function() matrix(rnorm(ny * ne), ny)),
    B = if (nx > 0) each(function() matrix(rnorm(ny * nx), ny, nx)),
    R = each(function() spd(ny)))
  nt <- 25
  y <- matrix(rnorm(nt * ny), nt)
  if (missing) y[c(4, 11), 1] <- NA
  y[nt, ny] <- NA  # the last time point too: nothing after it counts
  x <- if (nx > 0) matrix(rnorm(nt * nx), nt)
  prob <- runif(nm) + 0.5
  init <- ms_init(prob = prob / sum(prob),
                  state = matrix(rnorm(ne * nm), ne),
                  cov = array(unlist(each(function() spd(ne))), c(ne, ne, nm)))
  list(model = model, y = y, x = x, init = init)
}

# Directions: every single element of the model's arrays and of the state;
# u[a, b] + u[b, a] for K, R and the starting covariance; e[a, i] - e[b, i]
# for p and e[a] - e[b] for the starting probabilities.
directions <- function(case) {
  out <- list()
  add <- function(where, nme, u) out[[length(out) + 1L]] <<-
    list(where = where, name = nme, u = u)
  m <- case$model
  for (nme in c("c", "H", "G", "K", "W", "B", "R", "p"))
    for (k in seq_along(m[[nme]])) {
      u <- array(0, dim(m[[nme]])); u[k] <- 1
      add("model", nme, u)
    }
  for (nme in c("K", "R")) {
    d <- dim(m[[nme]])
    for (j in seq_len(d[3])) for (a in seq_len(d[1])) for (b in seq_len(a)) {
      u <- array(0, d); u[a, b, j] <- 1; u[b, a, j] <- 1
      add("model", nme, u)
    }
  }
  nm <- nrow(m$p)
  if (nm > 1L) for (i in seq_len(nm)) for (a in seq_len(nm - 1L)) {
    u <- matrix(0, nm, nm); u[a, i] <- 1; u[a + 1L, i] <- -1
    add("model", "p", u)
    v <- double(nm); v[a] <- 1; v[a + 1L] <- -1
    add("init", "prob", v)
  }
  for (k in seq_along(case$init$state)) {
    u <- 0 * case$init$state; u[k] <- 1
    add("init", "state", u)
  }
  d <- dim(case$init$cov)
  for (j in seq_len(d[3])) for (a in seq_len(d[1])) for (b in seq_len(a)) {
    u <- array(0, d); u[a, b, j] <- 1; u[b, a, j] <- 1
    add("init", "cov", u)
  }
  out
}

# The likelihood with the model or the start moved by h u.
moved_loglik <- function(case, dir, h, scaled) {
  m <- case$model
  init <- unclass(case$init)
  if (dir$where == "model") m[[dir$name]] <- m[[dir$name]] + h * dir$u
  else init[[dir$name]] <- init[[dir$name]] + h * dir$u
  ms_loglik(m, case$y, case$x, do.call(ms_init, init), scaled = scaled)
}

# Largest |central difference - gradient . u| / max(1, |gradient . u|). A
# move that would make a zero of p negative, where the log of the scaled
# path is not defined, takes the one-sided difference of the same order.
worst_disagreement <- function(case, scaled, h = 1e-5) {
  L <- ms_loglik(case$model, case$y, case$x, case$init, scaled = scaled,
                 gradient = TRUE)
  g <- attr(L, "gradient")
  errs <- vapply(directions(case), function(dir) {
    f <- function(s) moved_loglik(case, dir, s * h, scaled)
    side <- 0
    if (dir$name == "p" && scaled) {
      if (any(case$model$p - h * dir$u < 0)) side <- 1
      if (any(case$model$p + h * dir$u < 0)) side <- -1
    }
    fd <- if (side == 0) (f(1) - f(-1)) / (2 * h)
          else side * (-3 * as.vector(L) + 4 * f(side) - f(2 * side)) / (2 * h)
    ad <- sum(g[[dir$name]] * dir$u)
    abs(fd - ad) / max(1, abs(ad))
  }, numeric(1))
  max(errs)
}

gradient_cases <- list(
  list(ne = 1, ny = 1, nm = 1, nx = 0, missing = FALSE),
  list(ne = 1, ny = 1, nm = 2, nx = 1, missing = TRUE),
  list(ne = 2, ny = 2, nm = 2, nx = 1, missing = TRUE),
  list(ne = 3, ny = 1, nm = 3, nx = 2, missing = FALSE, sparse = TRUE),
  list(ne = 4, ny = 3, nm = 2, nx = 0, missing = TRUE),
  list(ne = 2, ny = 3, nm = 3, nx = 1, missing = TRUE, sparse = TRUE))

test_that("the gradient agrees with central differences along every kind of direction", {
  for (k in seq_along(gradient_cases)) {
    case <- do.call(gradient_case, c(gradient_cases[[k]], seed = k))
    for (scaled in c(FALSE, TRUE))
      expect_lt(worst_disagreement(case, scaled), 1e-6,
                label = sprintf("case %d, scaled = %s", k, scaled))
  }
})

test_that("the gradient comes with the very log-likelihood and the model's shapes", {
  case <- gradient_case(2, 2, 2, 1, TRUE)
  for (scaled in c(FALSE, TRUE)) {
    L <- ms_loglik(case$model, case$y, case$x, case$init, scaled = scaled,
                   gradient = TRUE)
    expect_identical(as.vector(L), ms_loglik(case$model, case$y, case$x,
                                             case$init, scaled = scaled))
    g <- attr(L, "gradient")
    expect_named(g, c("c", "H", "G", "K", "W", "B", "R", "p", "prob",
                      "state", "cov"))
    for (nme in c("c", "H", "G", "K", "W", "B", "R", "p"))
      expect_identical(dim(g[[nme]]), dim(case$model[[nme]]))
    expect_named(g$prob, case$model$regimes)
    expect_identical(dim(g$cov), dim(case$init$cov))
  }
})

test_that("an all-missing series has a zero gradient", {
  case <- gradient_case(2, 1, 2, 0, FALSE)
  g <- attr(ms_loglik(case$model, rep(NA_real_, 10), init = case$init,
                      gradient = TRUE), "gradient")
  expect_true(all(unlist(g) == 0))
})

test_that("the gradient is NaN, with a warning, where the likelihood is not finite or not differentiable", {
  # R = 0 and W = 0: F = 0 is singular
  m <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), H = 0.5, K = 1,
                W = 0, R = 0)
  for (scaled in c(FALSE, TRUE)) {
    expect_warning(L <- ms_loglik(m, c(1, 2, 3), scaled = scaled,
                                  gradient = TRUE),
                   "log-likelihood is not finite, so its gradient is NaN")
    expect_true(all(is.nan(unlist(attr(L, "gradient")))))
  }
  # regime 2 is never entered: its collapsed estimate is 0/0, whose limit
  # depends on how the moves into it vanish (the last such time point that
  # feeds the likelihood is named)
  m <- ms_model(p = matrix(c(1, 0, 1, 0), 2), W = 1, H = 0.5, K = 1,
                R = list(1, 2), names = c("calm", "never"))
  expect_warning(L <- ms_loglik(m, c(1, -1, 0.5, 2),
                                init = ms_init(prob = c(0.5, 0.5)),
                                scaled = TRUE, gradient = TRUE),
                 "regime never has probability exactly 0 after time point 3")
  expect_true(is.finite(L))
  expect_true(all(is.nan(unlist(attr(L, "gradient")))))
})

test_that("gradient is a flag, not with filtered, and the entry checks its arrays", {
  m <- ms_model(p = 1, H = 0.5, K = 1, W = 1, R = 1)
  expect_error(ms_loglik(m, 1:3, gradient = NA), "`gradient` must be TRUE or FALSE")
  expect_error(ms_loglik(m, 1:3, gradient = TRUE, filtered = TRUE),
               "cannot be TRUE together with `filtered`")
  arrays <- lapply(m[c("c", "H", "B", "K", "G", "R", "W", "p")], as.double)
  start <- list(pr = 1, auc = 0, Puc = 1)
  arrays$H <- c(0.5, 0.5)
  expect_error(.Call(dravon:::C_dravon_loglik_gradient, c(3L, 1L, 1L, 1L, 0L),
                     arrays, start, c(1, 2, 3), double(0),
                     list(scaled = FALSE, zero_p = FALSE)),
               "H must have 1 elements, got 2")
})

# Observations that never see the state (W = 0, c = 0, H = 0, no state
# noise, a zero starting mean), as in a switching regression: the gradient
# is the Hamilton filter's reverse pass (after one general time point, from
# the starting covariance), and every derivative of the state's arrays is 0.
state_free_cases <- list(
  list(ne = 1, ny = 1, nm = 2, nx = 1, missing = TRUE),
  list(ne = 2, ny = 2, nm = 3, nx = 2, missing = TRUE, sparse = TRUE),
  list(ne = 1, ny = 3, nm = 2, nx = 0, missing = FALSE),
  list(ne = 2, ny = 1, nm = 4, nx = 3, missing = FALSE, sparse = TRUE))

test_that("the gradient of a model whose observations never see the state agrees with central differences", {
  for (k in seq_along(state_free_cases)) {
    case <- do.call(gradient_case, c(state_free_cases[[k]], seed = 20 + k))
    for (nme in c("W", "c", "H", "G")) case$model[[nme]][] <- 0
    case$init$state[] <- 0
    for (scaled in c(FALSE, TRUE)) {
      label <- sprintf("case %d, scaled = %s", k, scaled)
      expect_lt(worst_disagreement(case, scaled), 1e-6, label = label)
      g <- attr(ms_loglik(case$model, case$y, case$x, case$init, scaled = scaled,
                          gradient = TRUE), "gradient")
      for (nme in c("c", "H", "G", "K", "W", "state", "cov"))
        expect_true(all(g[[nme]] == 0), label = paste(label, nme))
      expect_true(all(g$B != 0) && all(apply(g$R, 3L, diag) != 0), label = label)
    }
  }
})

test_that("the gradient without a state leaves out the burn-in's terms, with B and p over time", {
  # B and p with a time dimension keep the reverse pass without a state; R
  # with one hands the model to the general pass. The burn-in's B and p
  # still move the probabilities that the later terms read.
  nt <- 18; burn <- 4
  set.seed(61)
  x <- cbind(1, rnorm(nt))
  y <- matrix(rnorm(nt, 1), nt)
  y[c(3, 11), 1] <- NA
  p <- array(0, c(2, 2, nt))
  p[1, 1, ] <- 0.85 + 0.1 * sin(seq_len(nt)); p[2, 1, ] <- 1 - p[1, 1, ]
  p[1, 2, ] <- 0.2; p[2, 2, ] <- 0.8
  B <- lapply(1:2, function(j) array(rbind(j - 1.5 + 0.05 * seq_len(nt), 0.4 * j),
                                     c(1, 2, nt)))
  R <- lapply(1:2, function(j) array(j * (0.5 + 0.1 * (seq_len(nt) %% 3)), c(1, 1, nt)))
  cases <- list(
    B_p = ms_model(p = p, H = 0, G = 0, K = 1, W = 0, B = B, R = list(0.5, 2)),
    R = ms_model(p = p[, , 1], H = 0, G = 0, K = 1, W = 0,
                 B = lapply(B, function(b) matrix(b[, , 1], 1)), R = R))
  start <- ms_init(prob = c(0.6, 0.4))
  for (nme in names(cases)) for (scaled in c(FALSE, TRUE)) {
    m <- cases[[nme]]
    label <- sprintf("%s, scaled = %s", nme, scaled)
    L <- ms_loglik(m, y, x, start, scaled = scaled, gradient = TRUE, burn = burn)
    expect_identical(as.vector(L), ms_loglik(m, y, x, start, scaled = scaled, burn = burn),
                     label = label)
    g <- attr(L, "gradient")
    # every element of B and R; p along e[1, i, t] - e[2, i, t]
    dirs <- list()
    for (a in c("B", "R")) for (k in seq_along(m[[a]])) {
      u <- array(0, dim(m[[a]])); u[k] <- 1
      dirs[[length(dirs) + 1L]] <- list(name = a, u = u)
    }
    for (k in seq(1, length(m$p), by = 2)) {
      u <- array(0, dim(m$p)); u[k] <- 1; u[k + 1L] <- -1
      dirs[[length(dirs) + 1L]] <- list(name = "p", u = u)
    }
    h <- 1e-5
    errs <- vapply(dirs, function(dir) {
      f <- function(s) {
        mm <- m
        mm[[dir$name]] <- mm[[dir$name]] + s * h * dir$u
        ms_loglik(mm, y, x, start, scaled = scaled, burn = burn)
      }
      ad <- sum(g[[dir$name]] * dir$u)
      abs((f(1) - f(-1)) / (2 * h) - ad) / max(1, abs(ad))
    }, numeric(1))
    expect_lt(max(errs), 1e-6, label = label)
  }
})
