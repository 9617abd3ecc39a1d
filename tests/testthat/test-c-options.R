# The engine entries take their options as one named list, checked against
# one table: a name the entry does not read, a value of the wrong kind and
# an unnamed list are refused before anything runs. The table of outputs
# that R builds the filter's results from agrees with what the entry returns.

options_fixture <- function() {
  list(dims = as.integer(c(3, 1, 1, 1, 0)),
       model = list(c = 0, H = 0.5, B = double(0), K = 1, G = 1, R = 1, W = 1,
                    p = 1),
       init = list(pr = 1, auc = 0, Puc = 1), y = c(0.1, -0.2, 0.3),
       x = double(0))
}

test_that("each entry refuses an option it does not read and a value of the wrong kind", {
  a <- options_fixture()
  run <- function(entry, options) {
    switch(entry,
      loglik = .Call(dravon:::C_dravon_loglik, a$dims, a$model, a$init, a$y, a$x, options),
      filter = .Call(dravon:::C_dravon_filter, a$dims, a$model, a$init, a$y, a$x, options),
      gradient = .Call(dravon:::C_dravon_loglik_gradient, a$dims, a$model, a$init,
                       a$y, a$x, options),
      smooth = .Call(dravon:::C_dravon_smooth, a$dims[1:3], 0.5,
                     .Call(dravon:::C_dravon_filter, a$dims, a$model, a$init, a$y,
                           a$x, list())[c("pr", "tpr", "auc", "Puc", "ap", "Pp")],
                     options))
  }
  cases <- list(
    list("loglik", list(trace = 0L), "dravon_loglik: options has no option 'trace' (its options: scaled, exact, filtered)"),
    list("filter", list(exact = TRUE), "dravon_filter: options has no option 'exact' (its options: scaled, trace)"),
    list("gradient", list(filtered = TRUE), "dravon_loglik_gradient: options has no option 'filtered' (its options: scaled, zero_p)"),
    list("smooth", list(scaled = TRUE), "dravon_smooth: options has no option 'scaled' (its options: pair)"),
    list("loglik", list(scaled = NA), "dravon_loglik: options$scaled must be TRUE or FALSE"),
    list("loglik", list(exact = 1), "dravon_loglik: options$exact must be TRUE or FALSE"),
    list("filter", list(trace = 1.5), "dravon_filter: options$trace must be one integer"),
    list("gradient", list(TRUE), "dravon_loglik_gradient: options must be a named list"),
    list("smooth", c(pair = TRUE), "dravon_smooth: options must be a named list"))
  for (case in cases)
    expect_error(run(case[[1]], case[[2]]), case[[3]], fixed = TRUE,
                 info = case[[3]])
  # the options an entry reads change its result; the defaults are those of
  # an empty list
  expect_identical(run("loglik", list()), run("loglik", list(scaled = FALSE, exact = TRUE)))
  expect_identical(names(run("loglik", list(filtered = TRUE))), c("loglik", "filtered"))
})

test_that("R's table of outputs gives the names and sizes of the filter's arrays", {
  m <- random_model(4, 3, 2, 2, 1, seed = 3)
  out <- .Call(dravon:::C_dravon_filter, as.integer(c(m$nt, m$nm, m$ne, m$ny, m$nx)),
               lapply(m[c("c", "H", "B", "K", "G", "R", "W", "p")], as.double),
               list(pr = m$pr[1:3], auc = m$auc[1:6], Puc = m$Puc[1:12]),
               as.double(m$y), as.double(m$x), list())
  tab <- dravon:::output_table()
  expect_identical(c(tab$name, "loglik"), names(out))
  expect_identical(c(tab$name, "loglik"), filter_outputs)
  sizes <- dravon:::filter_sizes(c(nm = 3L, ne = 2L, ny = 2L, nx = 1L), 4)
  expect_identical(sizes, vapply(out[tab$name], function(a) as.double(length(a)), 0))
  expect_identical(tab$name[tab$na_at_missing], c("v", "jd"))
})
