# dravon: set-up, demo, tests and benchmarks.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/lib
NEED = $(RSCRIPT) tools/need.R

.PHONY: install demo check bench

# Install the package (and what it needs) into the default library.
install:
	$(R) CMD INSTALL --no-multiarch .

# Set-up and the main job: filter the federal funds rate, print the summary,
# write a PNG of the regime probabilities.
demo: install
	$(RSCRIPT) inst/scripts/demo.R

# The test command: build into a private library, run the whole suite.
check:
	$(NEED) testthat
	mkdir -p $(LIB)
	$(R) CMD INSTALL --no-multiarch --library=$(LIB) .
	NOT_CRAN=true R_LIBS=$(LIB) $(RSCRIPT) tools/run_tests.R

# Benchmarks (not part of CI): the package into lib/, the peers kimfilter and
# FKF into bench/lib/ (benchmark only, never dependencies of the package).
bench:
	mkdir -p $(LIB) bench/lib
	$(R) CMD INSTALL --no-multiarch --library=$(LIB) .
	R_LIBS=bench/lib $(RSCRIPT) -e 'for (p in c("kimfilter", "FKF")) if (!requireNamespace(p, quietly = TRUE)) install.packages(p, lib = "bench/lib")'
	$(RSCRIPT) bench/run.R $(BENCH_ARGS)
