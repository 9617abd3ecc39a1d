# The checked .Call full filter behind ms_filter: the same bits as
# kfilter_timeloop on constant models, transition matrices per time point,
# and the log-sum-exp (scaled) form of every output.

# The .Call entry on the arrays of a random_model(); p may be replaced by
# one with a time dimension. Outputs as plain vectors, like run_kfilter's.
call_filter <- function(m, scaled = FALSE, p = m$p) {
  dims <- as.integer(c(m$nt, m$nm, m$ne, m$ny, m$nx))
  model <- list(c = m$c, H = m$H, B = m$B, K = m$K, G = m$G, R = m$R,
                W = m$W, p = as.double(p))
  k <- seq_len(m$nm)
  init <- list(pr = m$pr[k], auc = m$auc[seq_len(m$ne * m$nm)],
               Puc = m$Puc[seq_len(m$ne * m$ne * m$nm)])
  out <- .Call(dravon:::C_dravon_filter, dims, model, init, as.double(m$y),
               as.double(m$x), list(scaled = scaled, trace = 0L))
  lapply(out[filter_outputs], as.vector)
}

# kfilter_timeloop with v and jd starting as NA, as the .Call entry's do.
run_kfilter_na <- function(m) {
  m$v[] <- NA_real_
  m$jd[] <- NA_real_
  run_kfilter(m)
}

case_model <- function(k, na) {
  d <- filter_cases[k, ]
  random_model(d$nt, d$nm, d$ne, d$ny, d$nx, seed = 100 + k, na = na)
}

case_label <- function(k, na) {
  d <- filter_cases[k, ]
  sprintf("nm=%d ne=%d ny=%d nx=%d nt=%d na=%s: ", d$nm, d$ne, d$ny, d$nx,
          d$nt, na)
}

test_that("the .Call filter gives kfilter_timeloop's bits on constant models", {
  for (k in seq_len(nrow(filter_cases))) for (na in c(FALSE, TRUE)) {
    m <- case_model(k, na)
    expect_filter_matches(call_filter(m), run_kfilter_na(m), case_label(k, na))
  }
})

test_that("a transition matrix repeated over time gives the constant model's bits", {
  for (k in seq_len(nrow(filter_cases))) for (scaled in c(FALSE, TRUE)) {
    m <- case_model(k, TRUE)
    label <- paste0(case_label(k, TRUE), "scaled=", scaled, ": ")
    expect_filter_matches(call_filter(m, scaled, p = rep(m$p, m$nt)),
                          call_filter(m, scaled), label)
  }
})

test_that("a transition matrix per time point acts at its own time point", {
  # independent of the time dimension: one time point at a time through
  # kfilter_timeloop, each started from the slice the previous one left,
  # with that time point's matrix
  for (k in c(3L, 6L, 9L)) {
    m <- case_model(k, TRUE)
    nm <- m$nm; ne <- m$ne; ny <- m$ny; nx <- m$nx; nt <- m$nt
    set.seed(k)
    p <- unlist(lapply(seq_len(nt), function(t) {
      P <- matrix(stats::runif(nm * nm), nm)
      sweep(P, 2, colSums(P), "/")
    }))
    got <- call_filter(m, p = p)
    pr <- m$pr[seq_len(nm)]
    auc <- m$auc[seq_len(ne * nm)]
    Puc <- m$Puc[seq_len(ne * ne * nm)]
    L <- 0
    for (t in seq_len(nt)) {
      step <- c(list(nt = 1L, nm = nm, ne = ne, ny = ny, nx = nx, c = m$c,
                     H = m$H, B = m$B, K = m$K, G = m$G, R = m$R, W = m$W,
                     p = p[(t - 1) * nm * nm + seq_len(nm * nm)],
                     y = m$y[(t - 1) * ny + seq_len(ny)],
                     x = m$x[(t - 1) * nx + seq_len(nx)],
                     pr = c(pr, double(nm)), auc = c(auc, double(ne * nm)),
                     Puc = c(Puc, double(ne * ne * nm))),
                filter_output_arrays(1, nm, ne, ny, NA_real_))
      r <- run_kfilter(step)
      pr <- r$pr[nm + seq_len(nm)]
      auc <- r$auc[ne * nm + seq_len(ne * nm)]
      Puc <- r$Puc[ne * ne * nm + seq_len(ne * ne * nm)]
      L <- L + r$loglik
      slice <- function(a, n) a[(t - 1) * n + seq_len(n)]
      for (nme in c("tpr", "utpr", "jd")) {
        expect_identical(slice(got[[nme]], nm * nm), r[[nme]], info = nme)
      }
      expect_identical(slice(got$Pu, ne * ne * nm * nm), r$Pu)
      expect_identical(got$pr[t * nm + seq_len(nm)], pr)
      expect_identical(got$auc[t * ne * nm + seq_len(ne * nm)], auc)
    }
    expect_identical(got$loglik, L)
  }
})

test_that("the scaled filter agrees with the raw one and with ms_loglik", {
  rel <- function(a, b) max(abs(a - b) / pmax(abs(b), 1e-300))
  for (k in seq_len(nrow(filter_cases))) for (na in c(FALSE, TRUE)) {
    m <- case_model(k, na)
    label <- case_label(k, na)
    raw <- call_filter(m)
    sc <- call_filter(m, scaled = TRUE)
    for (nme in c("v", "F", "pr", "tpr", "utpr", "auc", "au", "ap", "Puc",
                  "Pu", "Pp", "loglik")) {
      # v is NA at a missing time point in both forms
      ok <- is.finite(raw[[nme]]) & is.finite(sc[[nme]])
      expect_identical(ok, !is.na(raw[[nme]]), info = paste0(label, nme))
      expect_lt(rel(sc[[nme]][ok], raw[[nme]][ok]), 1e-12)
    }
    # the densities of a time point, relative to its largest one
    jd <- matrix(raw$jd, m$nm * m$nm)
    done <- !is.na(jd[1L, ])
    expect_lt(rel(matrix(sc$jd, m$nm * m$nm)[, done],
                  sweep(jd[, done, drop = FALSE], 2, apply(jd[, done, drop = FALSE], 2, max), "/")),
              1e-12)
    # the likelihood-only entry runs the same scaled recursion
    dims <- as.integer(c(m$nt, m$nm, m$ne, m$ny, m$nx))
    model <- list(c = m$c, H = m$H, B = m$B, K = m$K, G = m$G, R = m$R,
                  W = m$W, p = m$p)
    init <- list(pr = m$pr[seq_len(m$nm)], auc = m$auc[seq_len(m$ne * m$nm)],
                 Puc = m$Puc[seq_len(m$ne * m$ne * m$nm)])
    lean <- .Call(dravon:::C_dravon_loglik, dims, model, init, m$y, m$x,
                  list(scaled = TRUE, filtered = TRUE, exact = TRUE))
    expect_identical(lean$loglik, sc$loglik)
    expect_identical(as.vector(t(lean$filtered)), sc$pr[-seq_len(m$nm)])
    model$p <- rep(m$p, m$nt)
    expect_identical(.Call(dravon:::C_dravon_loglik, dims, model, init, m$y,
                           m$x, list(scaled = TRUE, filtered = FALSE,
                                     exact = TRUE)), sc$loglik)
  }
})

# Models where the raw recursion breaks down and the exact answer is finite.
breakdown_cases <- function() {
  cp <- ms_model(p = matrix(c(0.9, 0.1, 0, 1), 2), B = list(0, 1), R = 1,
                 names = c("before", "after"))
  far <- ms_model(p = matrix(0.5, 2, 2), B = list(0, 1e4), R = 1,
                  names = c("near", "far"))
  list(
    change_point = list(model = cp, y = c(1, 0.5, 1.2, 0.8), x = rep(1, 4),
                        warn = "predicted probability of regime before is exactly 0 at time point 1"),
    far_means = list(model = far, y = c(0, 1e4, 0.5, 1e4), x = rep(1, 4),
                     warn = "probability of regime far underflowed to exactly 0 at time point 1"),
    subnormal = list(model = ms_model(p = 1, R = 1), y = c(0, 37.7, 0),
                     x = NULL, warn = "below the smallest normal double"))
}

test_that("ms_filter, ms_smooth and predict stay finite where the raw form fails", {
  for (nme in names(breakdown_cases())) {
    case <- breakdown_cases()[[nme]]
    expect_silent(f <- ms_filter(case$model, case$y, case$x))
    expect_true(is.finite(f$loglik), info = nme)
    expect_identical(f$loglik, ms_loglik(case$model, case$y, case$x, scaled = TRUE))
    for (part in c("filtered", "predicted", "state")) {
      expect_true(all(is.finite(f[[part]])), info = paste(nme, part))
    }
    expect_equal(unname(rowSums(f$filtered)), rep(1, length(case$y)),
                 tolerance = 1e-12)
    s <- ms_smooth(f)
    expect_true(all(is.finite(s$smoothed)) && all(is.finite(s$state)), info = nme)
    nx <- case$model$dims[["nx"]]
    fc <- predict(f, 2, newx = if (nx > 0L) matrix(1, 2, nx))
    expect_true(all(is.finite(fc$prob)) && all(is.finite(fc$mean)), info = nme)

    # the raw form: NaN, and a warning with the first time point and cause
    expect_warning(r <- ms_filter(case$model, case$y, case$x, scaled = FALSE),
                   case$warn, fixed = TRUE)
    expect_false(all(is.finite(unlist(r[c("loglik", "filtered")]))))
    # smoothing a raw filter runs the scaled one unless told otherwise
    expect_true(all(is.finite(suppressWarnings(ms_smooth(r))$smoothed)))
    expect_identical(suppressWarnings(ms_smooth(r))$smoothed, s$smoothed)
  }
  # the change point's regime that is impossible from the start is never
  # said to have underflowed
  case <- breakdown_cases()$change_point
  w <- tryCatch(ms_filter(case$model, case$y, case$x, scaled = FALSE),
                warning = conditionMessage)
  expect_false(grepl("underflow", w))
})

test_that("every non-finite outcome is warned about, and an all-missing series", {
  m <- ms_model(p = matrix(0.5, 2, 2), B = list(0, 1), R = 1)
  expect_warning(f <- ms_filter(m, rep(NA_real_, 4), rep(1, 4)),
                 "every time point of y is missing", fixed = TRUE)
  expect_identical(f$loglik, 0)
  expect_silent(ms_filter(m, c(NA, 1, NA, 2), rep(1, 4)))
  # the probabilities break down at the last time point, where the
  # log-likelihood is still finite
  sub <- ms_model(p = 1, R = 1)
  expect_warning(f <- ms_filter(sub, c(0, 37.7), scaled = FALSE),
                 "likelihood at time point 2 is ", fixed = TRUE)
  expect_true(is.finite(f$loglik))
  expect_false(all(is.finite(f$filtered)))
})

test_that("ms_model takes a transition matrix per time point", {
  P <- matrix(c(0.9, 0.1, 0.3, 0.7), 2)
  m <- ms_model(p = P, B = list(0, 1), R = 1)
  # one slice is the constant model
  m1 <- ms_model(p = array(P, c(2, 2, 1)), B = list(0, 1), R = 1)
  expect_identical(m1$p, m$p)
  pt <- array(c(P, t(t(P)[2:1, ]), P), c(2, 2, 3))
  mt <- ms_model(p = pt, B = list(0, 1), R = 1)
  expect_identical(dim(mt$p), c(2L, 2L, 3L))
  expect_output(print(mt), "one matrix per time point, 3 of them")
  y <- c(0.2, 1.1, 0.4); x <- rep(1, 3)
  f <- ms_filter(mt, y, x)
  expect_identical(f$loglik, ms_loglik(mt, y, x, scaled = TRUE))
  # the second time point moves with the second matrix
  expect_equal(unname(f$predicted[2, ]), drop(pt[, , 2] %*% f$filtered[1, ]),
               tolerance = 1e-15)
  expect_true(is.finite(ms_smooth(f)$smoothed[1, 1]))

  bad <- P; bad[1, 1] <- 0.5
  cases <- list(
    list(quote(ms_model(p = array(P, c(2, 2, 0)), R = 1)), "0 slices"),
    list(quote(ms_model(p = array(c(P, bad), c(2, 2, 2)), R = 1)),
         "`p[, , 2]` must have columns that sum to 1"),
    list(quote(ms_model(p = array(c(P, -P), c(2, 2, 2)), R = 1)),
         "`p[, , 2]` must hold probabilities in [0, 1]"),
    list(quote(ms_filter(mt, c(y, 1), c(x, 1))),
         "`y` has nt = 4 time points, but the model's transition matrix p has 3"),
    list(quote(ms_loglik(mt, c(y, 1), c(x, 1))),
         "`y` has nt = 4 time points, but the model's transition matrix p has 3"),
    list(quote(predict(f, 1, newx = 1)), "varies over time"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 class = "dravon_argument_error")
  }
})
