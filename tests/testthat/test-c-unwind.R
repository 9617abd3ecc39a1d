# Calls that end in a host error or an interrupt must release their scratch
# and leave loglik at its entry value 1000.

rss_kb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE)))
}

# The thirty arguments as fresh vectors, for the in-place entry.
inplace_args <- function(nt, nm, ne, ny = 1L, nx = 0L, trace = 0L) {
  P <- nm * nm * nt
  list(as.integer(nt), as.integer(nm), as.integer(ne), as.integer(ny),
       as.integer(nx), c = double(ne * nm), H = rep(diag(0.5, ne), nm),
       B = double(ny * nx * nm), K = rep(diag(ne), nm), G = rep(diag(ne), nm),
       R = rep(diag(ny), nm), W = rep(1, ny * ne * nm), v = double(ny * P),
       F = double(ny * ny * P), pr = c(rep(1 / nm, nm), double(nm * nt)),
       tpr = double(P), utpr = double(P), jd = double(P), spare = double(1),
       auc = double(ne * nm * (nt + 1)), au = double(ne * P),
       ap = double(ne * P), p = rep(1 / nm, nm * nm),
       Puc = c(rep(diag(ne), nm), double(ne * ne * nm * nt)),
       Pu = double(ne * ne * P), Pp = double(ne * ne * P),
       y = rep(0.1, ny * nt), x = double(nx * nt), loglik = -1,
       trace = as.integer(trace))
}

run_inplace <- function(args) .Call(dravon:::C_dravon_kfilter_inplace, args)

test_that("the in-place entry runs the filter like .C", {
  args <- inplace_args(nt = 5, nm = 2, ne = 2)
  run_inplace(args)
  expect_true(is.finite(args$loglik) && args$loglik != 1000)
})

test_that("an interrupt-check error leaves loglik at 1000 and leaks nothing", {
  # ne = 60 makes each time point take a few milliseconds and the scratch
  # about 100 kB, so a leak of it would show clearly in the resident size.
  # The arguments are filled in place, so one set serves every call and R
  # itself allocates nothing large per call.
  args <- inplace_args(nt = 2000, nm = 1, ne = 60)
  args$H[] <- 0.5 / 60  # dense: a sparse H would skip most of the work
  one_call <- function() {
    args$loglik[1] <- -1
    setTimeLimit(elapsed = 0.005, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    msg <- tryCatch({
      run_inplace(args)
      ""
    }, error = conditionMessage)
    setTimeLimit(elapsed = Inf)
    c(msg = msg, loglik = args$loglik)
  }
  for (k in 1:10) one_call()
  before <- rss_kb()
  res <- replicate(300, one_call())
  after <- rss_kb()
  stopped <- grepl("time limit", res["msg", ])
  expect_gt(mean(stopped), 0.9)
  expect_true(all(as.numeric(res["loglik", stopped]) == 1000))
  expect_lt(after - before, 8000)
})

test_that("a bound error releases the scratch and the trace's myPu", {
  # ne = 0 with a traced time point reads auc[0, j, t+1] in the collapse trace
  args <- inplace_args(nt = 3, nm = 2, ne = 0, trace = 1L)
  expect_error(capture.output(run_inplace(args)),
               "\nout of bound: auc, index 1 = 0", fixed = TRUE)
  expect_identical(args$loglik, 1000)
})

test_that("invalid dimensions are rejected before anything is written", {
  cases <- list(list(nt = -1L, what = "nt must be at least 0, got -1"),
                list(nm = -2L, what = "nm must be at least 0, got -2"),
                list(ne = -1L, what = "ne must be at least 0, got -1"),
                list(ny = 0L, what = "ny must be at least 1, got 0"),
                list(nx = -1L, what = "nx must be at least 0, got -1"))
  for (case in cases) {
    args <- inplace_args(nt = 2, nm = 1, ne = 1)
    slot <- match(names(case)[1], c("nt", "nm", "ne", "ny", "nx"))
    args[[slot]] <- case[[1]]
    v_before <- args$v
    expect_error(run_inplace(args), paste0("kfilter_timeloop: ", case$what),
                 fixed = TRUE)
    expect_identical(args$loglik, -1)
    expect_identical(args$v, v_before)
  }
})
