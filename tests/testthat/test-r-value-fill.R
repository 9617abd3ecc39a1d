# A fit's value evaluations through the builders' fills give the bits, or
# the error, of the generic way (build, likelihood form, evaluator) at
# every point an optimiser may try: valid ones, variances that underflow,
# transition probabilities at 0 or 1, non-finite values, a cycle that is
# not stationary; in turns, so that a fill's scratch keeps nothing from
# the point before.

test_that("the fills give the generic way's value or error at every point", {
  setups <- c(fill_setups(), list(
    ucm = ms_ucm(gnp_lam, burn = 22),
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
