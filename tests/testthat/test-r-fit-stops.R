# What ends a fit and what becomes a penalty: the model's own failures (an
# error of build, a likelihood that is not finite) are penalties; a time
# limit or R running out of stack ends the fit with that error, during the
# search, at the start and in a fit of many series.

data(fedfunds, package = "dravon", envir = environment())

test_that("time limits and exhausted stacks end the fit", {
  s <- ms_regression(fedfunds, k = 2)
  x <- s$x
  away <- s$start + c(0, 0, 0.5, 0, 0)
  slow <- function(theta) {
    Sys.sleep(0.005)
    s$build(theta)
  }
  # at mu[1] < 3.5 (on the way to the optimum at 3.709 from 3.4) build
  # recurses without end
  deep <- function(theta) {
    down <- function(n) down(n + 1)
    if (theta[[3]] < 3.6) down(0)
    s$build(theta)
  }
  stack <- "(evaluation nested too deeply|C stack usage)"
  cases <- list(
    list(f = function() ms_fit(fedfunds, slow, s$start, x = x, hessian = FALSE),
         limit = 0.5, msg = "reached elapsed time limit"),
    list(f = function() ms_fit_many(list(fedfunds), slow, s$start, x = x, hessian = FALSE),
         limit = 0.5, msg = "reached elapsed time limit"),
    list(f = function() ms_fit(fedfunds, deep, away, x = x, hessian = FALSE),
         limit = Inf, msg = stack),
    list(f = function() ms_fit(fedfunds, deep, s$start - c(0, 0, 0.2, 0, 0), x = x),
         limit = Inf, msg = stack))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    err <- local({
      setTimeLimit(elapsed = cs$limit, transient = TRUE)
      on.exit(setTimeLimit(elapsed = Inf))
      tryCatch(cs$f(), error = function(e) e)
    })
    expect_s3_class(err, "error")
    expect_false(inherits(err, "dravon_fit_error"), label = paste("case", k))
    expect_match(conditionMessage(err), cs$msg, label = paste("case", k))
  }
})

test_that("an interrupt in build is not turned into a penalty", {
  s <- ms_regression(fedfunds, k = 2)
  stop_here <- function(theta) {
    if (theta[[3]] < 3.6) {
      signalCondition(structure(class = c("interrupt", "condition"),
                                list(message = "", call = NULL)))
      stop("interrupted")
    }
    s$build(theta)
  }
  got <- withCallingHandlers(
    tryCatch(ms_fit(fedfunds, stop_here, s$start + c(0, 0, 0.5, 0, 0), x = s$x,
                    hessian = FALSE), interrupt = function(i) "interrupt"),
    error = function(e) NULL)
  expect_identical(got, "interrupt")
})
