# The results are specified bit for bit, so the library must contain no fused
# multiply-add, even when a user compiles with -march=native.

fma_instructions <- function(lib) {
  asm <- system2("objdump", c("-d", "--no-show-raw-insn", shQuote(lib)),
                 stdout = TRUE)
  grep("\\bv?f(n?m(add|sub)|maddsub|msubadd)[0-9]*[sp][sd]\\b", asm, value = TRUE)
}

test_that("the installed library has no fused multiply-add", {
  skip_if(Sys.which("objdump") == "", "objdump not available")
  lib <- system.file("libs", "dravon.so", package = "dravon")
  skip_if(lib == "", "no dravon.so (not a Unix build)")
  expect_identical(fma_instructions(lib), character(0))
})

test_that("a -march=native build has no fused multiply-add either", {
  skip_on_cran()
  skip_if(Sys.which("objdump") == "", "objdump not available")
  root <- normalizePath(file.path("..", ".."), mustWork = FALSE)
  skip_if_not(file.exists(file.path(root, "src", "Makevars.in")),
              "not run from the package sources")
  tmp <- tempfile("native")
  dir.create(file.path(tmp, "lib"), recursive = TRUE)
  on.exit(unlink(tmp, recursive = TRUE))
  src <- file.path(tmp, "dravon")
  dir.create(src)
  file.copy(file.path(root, c("DESCRIPTION", "NAMESPACE", "configure", "cleanup",
                              "R", "src", "inst", "data", "man")),
            src, recursive = TRUE)
  unlink(Sys.glob(file.path(src, "src", c("*.o", "*.so", "*/*.o", "Makevars"))))
  makevars <- file.path(tmp, "Makevars")
  writeLines(c("CXXFLAGS = -O2 -march=native", "CXX17FLAGS = -O2 -march=native"), makevars)
  # a few make jobs: the suite's other files run beside this one
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "INSTALL", "--no-test-load", "--no-multiarch",
                   "--no-docs", "--no-data", "-l", shQuote(file.path(tmp, "lib")),
                   shQuote(src)),
                 stdout = TRUE, stderr = TRUE,
                 env = c(paste0("R_MAKEVARS_USER=", makevars),
                         "MAKEFLAGS=-j4"))
  expect_true(any(grepl("-march=native", out, fixed = TRUE)))
  lib <- file.path(tmp, "lib", "dravon", "libs", "dravon.so")
  expect_true(file.exists(lib))
  expect_identical(fma_instructions(lib), character(0))
})

test_that("every routine is an exported symbol under its own name", {
  skip_if(Sys.which("nm") == "", "nm not available")
  lib <- system.file("libs", "dravon.so", package = "dravon")
  skip_if(lib == "", "no dravon.so (not a Unix build)")
  syms <- system2("nm", c("-D", "--defined-only", shQuote(lib)), stdout = TRUE)
  exported <- sub("^.* [A-Za-z] ", "", grep(" T ", syms, value = TRUE))
  routines <- c("kfilter_timeloop", "cholesk", "cholinv", "_inv", "a_inv", "inv",
                "addmat", "mmataddAB", "mmataddABt", "mmatmulAB", "mmatmulABt",
                "mmatmulAtB", "mmatmulABAt", "mmatmulASAt", "mx_plus_alpha_multAb",
                "mX_plus_alpha_multAB", "mX_plus_alpha_multABt", "Err", "bla",
                "R_init_dravon")
  expect_identical(setdiff(routines, exported), character(0))
})
