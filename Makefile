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

bench:
	@echo "no benchmarks yet"
