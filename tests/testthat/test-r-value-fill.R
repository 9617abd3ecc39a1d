# A fit's value evaluations through the builders' fills give the bits, or
# the error, of the generic way (build, likelihood form, evaluator) at
# every point an optimiser may try: valid ones, variances that underflow,
# transition probabilities at 0 or 1, non-finite values, a cycle that is
# not stationary; in turns, so that a fill's scratch keeps nothing from
# the point before.

test_that("the fills give the generic way's value or error at every point", {
  setups <- c(fill_setups(), list(
    tvtp_ar_three = ms_ar(as.numeric(lh), 1, k = 3, tvtp = cbind(1, seq_along(lh) / 48)),
    ucm = ms_ucm(gnp_lam, burn = 22),
    ucm_differences = ms_ucm(gnp_lam, cycle = 1, differences = TRUE,
                             switching = c("drift", "variance")),
    ucm_local = ms_ucm(gnp_lam, trend = "local_linear", irregular = TRUE,
                       switching = c("cycle", "variance"), burn = 22),
    ucm_quiet = ms_ucm(gnp_lam, cycle = 3, trend_noise = FALSE, burn = 22),
    ucm_one = ms_ucm(gnp_lam, k = 1, burn = 22)))
  for (nm in names(setups)) {
    s <- setups[[nm]]
    expect_type(dravon:::value_fill(s), "closure")
    problem <- dravon:::fit_problem("ms_fit", s, dravon:::fit_control("ms_fit", NULL, list()))
    points <- fill_points(s$start)
    for (th in c(points, rev(points))) {
      fast <- tryCatch(problem$value(th), error = conditionMessage)
      slow <- tryCatch(dravon:::loglik_of(problem, th), error = conditionMessage)
      expect_identical(fast, slow, label = nm)
    }
  }
})

test_that("the objective guards the generic way behind a safe fill", {
  # the value where the fill gives it; where a variance underflows the fill
  # gives way and the generic way's error becomes the penalty
  for (s in fill_setups()[c("regression", "ar", "tvtp_ar")]) {
    problem <- dravon:::fit_problem("ms_fit", s, dravon:::fit_control("ms_fit", NULL, list()))
    expect_type(attr(problem$value, "fast"), "closure")
    ev <- dravon:::new_counter()
    f <- dravon:::make_objective(problem, ev, gradient = FALSE)
    th <- unname(s$start)
    expect_identical(f(th), -dravon:::loglik_of(problem, s$start))
    th[which(grepl("sigma", names(s$start)))[1L]] <- -800
    expect_identical(f(th), problem$penalty)
    expect_identical(c(ev$evaluations, ev$penalties), c(2L, 1L))
    expect_match(ev$last_error, "a variance is 0")
  }
})

test_that("the in-place fill refuses positions outside its arrays", {
  fill <- function(...) .Call(dravon:::C_dravon_fill_at, ...)
  cases <- list(
    list(list(double(4), 5L, c(1, 2), 1L), "at\\[1\\] must be a position within 1 .. 4"),
    list(list(double(4), 1L, c(1, 2), 0), "from\\[1\\] must be a position within 1 .. 2"),
    list(list(double(4), c(1L, NA), c(1, 2), 1:2), "at\\[2\\] must be a position"),
    list(list(double(4), 1.5, c(1, 2), 1L), "at\\[1\\] must be a position"),
    list(list(double(4), 1:2, c(1, 2), 1L), "must have the same length"),
    list(list(1:4, 1L, c(1, 2), 1L), "must be double vectors"),
    list(list(double(4), "1", c(1, 2), 1L), "at must be a numeric vector"))
  for (cs in cases) expect_error(do.call(fill, cs[[1]]), cs[[2]])
  x <- double(4)
  fill(x, c(4L, 2L), c(7, 8, 9), c(3, 1))
  expect_identical(x, c(0, 7, 0, 9))
})

test_that("the compiled fill of ms_ucm refuses a state too small for its trend", {
  # a setup edited to one state element: the slope's positions are beyond it
  s <- ms_ucm(gnp_lam, cycle = 1, trend = "local_linear")
  e <- environment(dravon:::value_fill(s))
  maps <- modifyList(e$maps, list(ne = 1L, cyc = 1L, diffuse = integer(0), a0 = 0))
  expect_error(.Call(dravon:::C_dravon_ucm_fill, unname(s$start), maps, e$arrays, e$start),
               "dravon_ucm_fill: maps do not fit two regimes")
})
