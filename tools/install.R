# make install and make check: build the package with its user's guide
# (R CMD build runs the vignette) in a temporary folder and install the
# built tarball, so that vignette("dravon") is there. Into --library=DIR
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
src <- normalizePath(".")
tmp <- tempfile("dravon-build")
dir.create(tmp)
old <- setwd(tmp)
status <- system2(r, c("CMD", "build", "--no-manual", shQuote(src)))
if (status != 0L) stop("R CMD build failed")
tarball <- list.files(tmp, "^dravon_.*[.]tar[.]gz$")
status <- system2(r, c("CMD", "INSTALL", "--no-multiarch",
                       paste0("--library=", shQuote(lib)), shQuote(tarball)))
setwd(old)
unlink(tmp, recursive = TRUE)
if (status != 0L) stop("R CMD INSTALL failed")
cat(sprintf("Installed dravon and its guide into %s\n", lib))
