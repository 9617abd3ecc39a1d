# The benchmark's own compiled code, each built with R CMD SHLIB in its
# folder and loaded: the two baselines of the filter and the peak probe.
#   checked/  a transcription with bounds-checked accessors (typed array
#             views of its own), with the package's flags;
#   plain/    the competent straightforward reading: raw pointers, -O2;
#   peak/     independent multiply and add chains, -ffp-contract=off.

shlib <- function(dir, out, sources, flags = NULL) {
  force(sources)
  owd <- setwd(dir)
  on.exit(setwd(owd))
  if (!is.null(flags)) {
    old <- Sys.getenv("PKG_CXXFLAGS", unset = NA)
    Sys.setenv(PKG_CXXFLAGS = flags)
    on.exit(if (is.na(old)) Sys.unsetenv("PKG_CXXFLAGS")
            else Sys.setenv(PKG_CXXFLAGS = old), add = TRUE)
  }
  rc <- system2(file.path(R.home("bin"), "R"),
                c("CMD", "SHLIB", "-o", out, sources), stdout = FALSE)
  if (rc != 0) stop("building bench/", dir, " failed", call. = FALSE)
  dyn.load(file.path(getwd(), out))
}

package_flags <- sub("^PKG_CXXFLAGS = ", "",
                     grep("^PKG_CXXFLAGS", readLines("src/Makevars"), value = TRUE))
shlib("bench/checked", "checked.so",
      c(basename(Sys.glob("bench/checked/*.cpp")),
        "../../src/host/host.cpp", "../../src/filter/dims.cpp",
        "../../src/inversion/cholesk.cpp", "../../src/inversion/cholinv.cpp",
        "../../src/inversion/cholesky_avx2.cpp"),
      package_flags)
shlib("bench/plain", "plain.so", "kfilter_plain.cpp")
shlib("bench/peak", "peak.so", "peak.cpp")

# This machine's no-FMA double peak: flops per second and per cycle, the
# clock from one-cycle dependent integer adds.
measure_peak <- function(rounds = 4e8) {
  o <- .C("bench_peak", 1, 0, as.double(rounds), out = double(5))$out
  list(hz = o[1], flops = o[2], width = o[3], avx2_16 = o[5],
       per_cycle = if (o[1] > 0) o[2] / o[1] else NA_real_)
}
