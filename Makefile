# dravon: set-up, demo, tests and benchmarks.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/lib
NEED = $(RSCRIPT) tools/need.R

.PHONY: install demo check bench portable

# Install the package with its user's guide (built by R CMD build, which
# needs litedown) into the default library, or into the user's library
# (R_LIBS_USER, created when missing) when the default one is not writable.
install:
	$(NEED) litedown
	$(RSCRIPT) tools/install.R

# Set-up and the main job: fit the federal funds rate, print the estimates,
# smoothed regimes and forecast, write a PNG of the regimes into demo-output/
# (ignored by git).
demo: install
	$(RSCRIPT) inst/scripts/demo.R demo-output

# The test command: the R files' call graph (fails on a cycle), then build
# the package with its guide and install it into a private library, check
# that vignette("dravon") opens, run the whole suite (each test file in an R
# process of its own, on half the processors; DRAVON_TEST_JOBS=1 runs one
# at a time).
check:
	$(RSCRIPT) tools/callgraph.R
	$(NEED) testthat generics litedown future
	$(RSCRIPT) tools/install.R --library=$(LIB)
	R_LIBS=$(LIB) $(RSCRIPT) tools/check_guide.R
	NOT_CRAN=true R_LIBS=$(LIB) $(RSCRIPT) tools/run_tests.R

# Portability (tools/ci/, in CI): every source compiled for arm64 without
# fused multiply-adds, the Windows recipe (src/Makevars.win, no configure)
# gives the fedfunds log-likelihood, and builds with and without the x86
# vector path give identical outputs. `sh tools/ci/setup.sh` installs the
# arm64 cross compiler.
portable:
	R="$(R)" sh tools/ci/arm64.sh
	R="$(R)" RSCRIPT="$(RSCRIPT)" sh tools/ci/windows_recipe.sh
	R="$(R)" RSCRIPT="$(RSCRIPT)" sh tools/ci/simd_compare.sh

# Benchmarks (not part of CI): the package into lib/, the peers kimfilter,
# FKF and KFAS into bench/lib/, Debian's python3-statsmodels when root (benchmark
# only, never dependencies of the package). A subset of the tables:
# make bench BENCH_ARGS="engine peers" (add --quick for shorter timings).
bench:
	mkdir -p $(LIB) bench/lib
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) .
	R_LIBS=bench/lib $(RSCRIPT) -e 'for (p in c("kimfilter", "FKF", "KFAS")) if (!requireNamespace(p, quietly = TRUE)) install.packages(p, lib = "bench/lib")'
	@if /usr/bin/python3 -c 'import statsmodels' 2>/dev/null; then :; \
	elif [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
	  apt-get install -y python3-statsmodels || { apt-get update && apt-get install -y python3-statsmodels; }; \
	else echo "bench: python3-statsmodels is not installed and we are not root: the statsmodels rows are skipped"; fi
	$(RSCRIPT) bench/run.R $(BENCH_ARGS)

# Robustness (tools/sanitize/, fuzz/): sanitizers, property tests, leaks.
ASAN_LIB := $(CURDIR)/lib-asan
N ?= 10000
FUZZ_TIME ?= 300

.PHONY: sanitize fuzz valgrind libfuzzer

# The whole suite against an AddressSanitizer + UBSan build (gcc) in
# lib-asan/, with the system's R and the ASan runtime preloaded.
sanitize:
	$(NEED) testthat generics
	ASAN_LIB="$(ASAN_LIB)" R="$(R)" RSCRIPT="$(RSCRIPT)" sh tools/sanitize/sanitize.sh

# The property tests alone with N random cases: make fuzz N=100000.
fuzz:
	$(NEED) testthat
	mkdir -p $(LIB)
	$(R) CMD INSTALL --no-multiarch --library=$(LIB) .
	DRAVON_FUZZ_N=$(N) NOT_CRAN=true R_LIBS=$(LIB) $(RSCRIPT) -e \
	  'r <- as.data.frame(testthat::test_file("tests/testthat/test-c-fuzz.R", package = "dravon", load_package = "installed")); f <- sum(r$$failed) + sum(r$$error); cat(sprintf("%d passed, %d failed\n", sum(r$$passed), f)); if (f > 0) quit(status = 1)'

# A short tour of the compiled code under valgrind's memcheck; fails on a
# definite leak or a memory error in dravon's code.
valgrind:
	mkdir -p $(LIB)
	$(R) CMD INSTALL --no-multiarch --library=$(LIB) .
	LIB="$(LIB)" R="$(R)" sh tools/sanitize/valgrind.sh

# The libFuzzer harness of fuzz/ (clang, installed when missing), run for
# FUZZ_TIME seconds.
libfuzzer:
	FUZZ_TIME=$(FUZZ_TIME) R="$(R)" sh fuzz/run.sh

# The package as CRAN would build and check it, in a temporary folder:
# R CMD build (the vignette included) and R CMD check --no-manual; fails on
# an error or a warning.
.PHONY: rcheck
rcheck:
	$(NEED) testthat generics litedown future
	R="$(R)" RCHECK_ARGS="$(RCHECK_ARGS)" sh tools/rcheck.sh
