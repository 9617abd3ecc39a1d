# ?dravon is where a new user looks for the verbs: it must name every
# exported function, and point to the user's guide.
test_that("the package overview names every exported function and the vignette", {
  rd <- tools::Rd_db("dravon")[["dravon-package.Rd"]]
  text <- paste(as.character(rd, deparse = TRUE), collapse = "")
  named <- function(f) {
    grepl(sprintf("(?<![[:alnum:]_.])%s(?![[:alnum:]_.])", gsub(".", "\\.", f, fixed = TRUE)),
          text, perl = TRUE)
  }
  exports <- getNamespaceExports("dravon")
  expect_identical(exports[!vapply(exports, named, logical(1))], character(0))
  expect_match(text, 'vignette("dravon", package = "dravon")', fixed = TRUE)
})
