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
    list(entry = "dravon_smooth", dims = c(big, big, 1L)))
  for (case in cases) {
    call <- switch(case$entry,
      dravon_loglik = quote(.Call(dravon:::C_dravon_loglik, case$dims, model,
                                  init, 0, 0, FALSE, FALSE, TRUE)),
      dravon_filter = quote(.Call(dravon:::C_dravon_filter, case$dims, model,
                                  init, 0, 0, FALSE, 0L)),
      dravon_loglik_gradient = quote(.Call(dravon:::C_dravon_loglik_gradient,
                                           case$dims, model, init, 0, 0, FALSE)),
      dravon_smooth = quote(.Call(dravon:::C_dravon_smooth, case$dims, 0,
                                  list(), FALSE)))
    expect_error(eval(call), paste0(case$entry, ": the dimensions give arrays",
                                    " longer than R allows"),
                 fixed = TRUE, info = case$entry)
  }
})
