# The .Call entries refuse dimensions whose arrays no R vector could hold,
# before any product of them can overflow, and the test entries check what
# they hand to the routines.

test_that("dimensions beyond R's longest vector are refused by every entry", {
  big <- .Machine$integer.max
  model <- list(c = 0, H = 0, B = 0, K = 0, G = 0, R = 1, W = 0, p = 1)
  init <- list(pr = 1, auc = 0, Puc = 0)
  cases <- list(
    list(entry = "dravon_loglik", dims = c(4L, 2L, big, 1L, 1L)),
    list(entry = "dravon_filter", dims = c(big, big, 1L, 1L, 0L)),
    list(entry = "dravon_loglik_gradient", dims = c(1L, 1L, 1L, big, big)),
    list(entry = "dravon_smooth", dims = c(big, big, 1L)),
    list(entry = "dravon_smooth_regimes", dims = c(big, big)))
  for (case in cases) {
    call <- switch(case$entry,
      dravon_loglik = quote(.Call(dravon:::C_dravon_loglik, case$dims, model,
                                  init, 0, 0, list())),
      dravon_filter = quote(.Call(dravon:::C_dravon_filter, case$dims, model,
                                  init, 0, 0, list())),
      dravon_loglik_gradient = quote(.Call(dravon:::C_dravon_loglik_gradient,
                                           case$dims, model, init, 0, 0,
                                           list())),
      dravon_smooth = quote(.Call(dravon:::C_dravon_smooth, case$dims, 0,
                                  list(), list())),
      dravon_smooth_regimes = quote(.Call(dravon:::C_dravon_smooth_regimes,
                                          case$dims, list())))
    expect_error(eval(call), paste0(case$entry, ": the dimensions give arrays",
                                    " longer than R allows"),
                 fixed = TRUE, info = case$entry)
  }
})

test_that("the test entries check their arguments before the routines read them", {
  args <- list(1L, 1L, 1L, 1L, 0L, c = 0, H = 0.5, B = double(0), K = 1,
               G = 1, R = 1, W = 1, v = 0, F = 0, pr = c(1, 0), tpr = 0,
               utpr = 0, jd = 0, spare = 0, auc = c(0, 0), au = 0, ap = 0,
               p = 1, Puc = c(1, 0), Pu = 0, Pp = 0, y = 0.1, x = double(0),
               loglik = -1, trace = 0L)
  run <- function(a) .Call(dravon:::C_dravon_kfilter_inplace, a)
  run(args)
  # one regime, a = 0.5 a + u, y = a + e: F = 0.25 + 1 + 1 at y = 0.1
  expect_equal(args$loglik, -0.5 * (log(2 * pi) + log(2.25) + 0.01 / 2.25))
  short <- args
  short$Pp <- double(0)
  no_dim <- args
  no_dim[[2]] <- integer(0)
  cases <- list(
    list(call = quote(run(short)), msg = "argument 26 must have 1 elements, got 0"),
    list(call = quote(run(no_dim)), msg = "argument 2 must be one integer"),
    list(call = quote(.Call(dravon:::C_dravon_call_Err, 1, 1L, 1L)),
         msg = "name must be one string"),
    list(call = quote(.Call(dravon:::C_dravon_rp_cholesk, diag(2), 2L, NULL, 0)),
         msg = "rp must be a double vector"),
    list(call = quote(.Call(dravon:::C_dravon_bench_congruence, 100000L, 1L)),
         msg = "n must be in 1 .. 4096"))
  for (case in cases)
    expect_error(eval(case$call), case$msg, fixed = TRUE)
})
