# make install and make check: build the package with its user's guide
# (R CMD build runs the vignette) from a copy of its sources in a temporary
# folder and install the built tarball, so that vignette("dravon") is there. Into --library=DIR
# when given, else the default library, or the user's library (R_LIBS_USER,
# created when missing) when the default one is not writable; says where.
source(file.path("tools", "library.R"))
args <- commandArgs(trailingOnly = TRUE)
lib <- sub("^--library=", "", grep("^--library=", args, value = TRUE))
if (length(lib)) {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
} else {
  lib <- install_library()
}
lib <- normalizePath(lib)
r <- file.path(R.home("bin"), "R")
tmp <- tempfile("dravon-build")
dir.create(tmp)
# R CMD build compiles the copy it is given, and objects left in src/'s
# folders by an earlier R CMD INSTALL . (built against older headers)
# would be linked as they are: build from the sources alone
files <- list.files(".", recursive = TRUE, all.files = TRUE, no.. = TRUE)
build_output <- "^([.]git|lib|lib-asan|bench/lib|fuzz/build|dravon[.]Rcheck|demo-output)(/|$)|[.](o|so|dll)$|^dravon_.*[.]tar[.]gz$"
files <- files[!grepl(build_output, files)]
src <- file.path(tmp, "dravon")
for (d in unique(dirname(file.path(src, files)))) dir.create(d, recursive = TRUE, showWarnings = FALSE)
stopifnot(all(file.copy(files, file.path(src, files), copy.mode = TRUE)))
# R CMD build compiles the package to make the guide and R CMD INSTALL
# compiles it again: each with a make job per processor
Sys.setenv(MAKEFLAGS = paste0("-j", parallel::detectCores()))
old <- setwd(tmp)
status <- system2(r, c("CMD", "build", "--no-manual", "dravon"))
if (status != 0L) stop("R CMD build failed")
tarball <- list.files(tmp, "^dravon_.*[.]tar[.]gz$")
status <- system2(r, c("CMD", "INSTALL", "--no-multiarch",
                       paste0("--library=", shQuote(lib)), shQuote(tarball)))
setwd(old)
unlink(tmp, recursive = TRUE)
if (status != 0L) stop("R CMD INSTALL failed")
cat(sprintf("Installed dravon and its guide into %s\n", lib))
