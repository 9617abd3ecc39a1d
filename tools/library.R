# The library that make install and tools/need.R install into: the default
# one (.libPaths()[1]) when it is writable, else the user's library
# R_LIBS_USER, created when missing (and then put first on .libPaths()).
install_library <- function() {
  lib <- .libPaths()[1L]
  if (file.access(lib, 2L) == 0L) return(lib)
  user <- path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1L]][1L])
  if (is.na(user) || !nzchar(user)) {
    stop("the default library ", lib, " is not writable and R_LIBS_USER is not set")
  }
  if (!dir.exists(user) && !dir.create(user, recursive = TRUE)) {
    stop("cannot create the user library ", user)
  }
  message("The default library ", lib, " is not writable; using ", user)
  .libPaths(c(user, .libPaths()))
  user
}
