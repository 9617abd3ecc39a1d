# ms_filter(keep = ): the outputs kept over time are those of the full
# filter, bit for bit; the others are absent, and the methods that need one
# of them say so.

keep_case <- function() {
  set.seed(24)
  model <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2),
                    H = list(diag(c(0.5, 0.3)), matrix(c(0.6, 0.1, -0.2, 0.4), 2)),
                    K = diag(2), W = matrix(rnorm(4), 2), R = list(diag(2), 2 * diag(2)))
  y <- matrix(rnorm(60), 30)
  y[c(4, 17), 2] <- NA
  list(model = model, y = y)
}

test_that("the outputs kept are the full filter's, with pr, tpr and auc always", {
  cs <- keep_case()
  keeps <- list(character(0), "Pp", c("v", "jd"), c("Puc", "F", "utpr"),
                c("au", "ap", "Pu", "pr"),
                c("v", "F", "pr", "tpr", "utpr", "jd", "auc", "au", "ap", "Puc",
                  "Pu", "Pp"))
  for (scaled in c(TRUE, FALSE)) {
    full <- ms_filter(cs$model, cs$y, scaled = scaled)
    for (keep in keeps) {
      f <- ms_filter(cs$model, cs$y, scaled = scaled, keep = keep)
      expect_identical(names(f$raw),
                       names(full$raw)[names(full$raw) %in% c(keep, "pr", "tpr", "auc")])
      expect_bits(f$raw, full$raw[names(f$raw)])
      for (k in c("loglik", "filtered", "predicted", "state", "state_regime"))
        expect_bits(f[[k]], full[[k]])
    }
  }
})

test_that("keep holds where the filter runs again in units of a power of 2", {
  # variances near the smallest double: the scaled filter runs in other
  # units and brings v and F back to the user's, kept or not
  y <- 3 + c(0.1, -0.3, 0.2, 0.05, -0.1) * 1e-155
  m <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), B = list(3, 3 + 1e-155),
                R = 1e-310)
  x <- rep(1, 5)
  full <- ms_filter(m, y, x)
  expect_true(is.finite(full$loglik))
  for (keep in list("v", c("F", "Pp"), character(0))) {
    f <- ms_filter(m, y, x, keep = keep)
    expect_bits(f$raw, full$raw[names(f$raw)])
    expect_bits(f$loglik, full$loglik)
  }
})

test_that("keep and the burn-in go together, in the user's units and in a power of 2's", {
  cs <- keep_case()
  tiny <- ms_model(p = matrix(c(0.9, 0.1, 0.2, 0.8), 2), B = list(3, 3 + 1e-155),
                   R = 1e-310)
  cases <- list(
    list(cs$model, cs$y, NULL),
    list(tiny, 3 + c(0.1, -0.3, 0.2, 0.05, -0.1) * 1e-155, rep(1, 5)))
  for (k in seq_along(cases)) {
    m <- cases[[k]][[1]]; y <- cases[[k]][[2]]; x <- cases[[k]][[3]]
    full <- ms_filter(m, y, x, burn = 2)
    expect_true(is.finite(full$loglik))
    expect_false(full$loglik == ms_filter(m, y, x)$loglik)
    f <- ms_filter(m, y, x, burn = 2, keep = "v")
    for (nme in c("loglik", "contributions", "nobs", "burn"))
      expect_bits(f[[nme]], full[[nme]])
  }
})

test_that("keep is checked, and methods name the output they miss", {
  cs <- keep_case()
  expect_error(ms_filter(cs$model, cs$y, keep = c("Pp", "Q")), "keep.*\"Q\"")
  expect_error(ms_filter(cs$model, cs$y, keep = 1), "keep.*names of the filter's outputs")
  expect_error(ms_filter(cs$model, cs$y, keep = "Pp", trace = 1), "keep.*trace")
  lean <- ms_filter(cs$model, cs$y, keep = "Pp")
  expect_error(ms_smooth(lean), "utpr, Puc, ap.*keep")
  expect_error(predict(lean, 2), "Puc.*keep")
  expect_error(fitted(lean), "ap.*keep")
  # with what they need kept they give the full filter's results
  full <- ms_filter(cs$model, cs$y)
  enough <- ms_filter(cs$model, cs$y, keep = c("utpr", "Puc", "ap", "Pp"))
  expect_bits(ms_smooth(enough)$smoothed, ms_smooth(full)$smoothed)
  expect_bits(predict(enough, 3)$mean, predict(full, 3)$mean)
  expect_bits(fitted(enough), fitted(full))
})
