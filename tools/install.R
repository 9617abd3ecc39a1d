# make install: installs the package from the working directory into the
# default library (.libPaths()[1]) when it is writable, else into the user's
# library R_LIBS_USER, created when missing, and says where it went.
lib <- .libPaths()[1L]
if (file.access(lib, 2L) != 0L) {
  lib <- path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1L]][1L])
  if (is.na(lib) || !nzchar(lib)) stop("the default library ", .libPaths()[1L],
                                       " is not writable and R_LIBS_USER is not set")
  if (!dir.exists(lib) && !dir.create(lib, recursive = TRUE))
    stop("cannot create the user library ", lib)
  message("The default library ", .libPaths()[1L], " is not writable; using ", lib)
}
r <- file.path(R.home("bin"), "R")
status <- system2(r, c("CMD", "INSTALL", "--no-multiarch",
                       paste0("--library=", shQuote(lib)), "."))
if (status != 0L) stop("R CMD INSTALL failed")
cat(sprintf("Installed dravon into %s\n", normalizePath(lib)))
