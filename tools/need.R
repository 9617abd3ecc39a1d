# Install the named R packages from CRAN when they are missing, into the
# default library or, when that one is not writable, the user's library.
source(file.path("tools", "library.R"))
pkgs <- commandArgs(trailingOnly = TRUE)
missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  repos <- getOption("repos")
  if (is.na(repos["CRAN"]) || repos["CRAN"] == "@CRAN@") repos["CRAN"] <- "https://cloud.r-project.org"
  install.packages(missing, lib = install_library(), repos = repos)
}
