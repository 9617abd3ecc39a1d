#!/bin/sh
# make sanitize: build dravon with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc) into a library of its own and run the whole test suite against it
# with the system's R, the sanitizer runtime preloaded.
#
# The build works on a copy of the source tree, so the objects of a normal
# in-tree build are neither reused here nor replaced by sanitized ones.
# The compiler settings come from tools/sanitize/Makevars.asan through
# R_MAKEVARS_USER; the user's ~/.R/Makevars is not read.
#
# Environment: ASAN_LIB (library to install into, default lib-asan/),
# R and RSCRIPT (the R front ends), TESTS (a test file to run instead of the
# whole suite, e.g. TESTS=tests/testthat/test-c-fuzz.R).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LIB=${ASAN_LIB:-$ROOT/lib-asan}
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
TESTS=${TESTS:-}

libasan=$(gcc -print-file-name=libasan.so)
if [ ! -e "$libasan" ] && command -v apt-get >/dev/null 2>&1; then
  # gcc brings its sanitizer runtimes on Debian; install them if a slimmed
  # image left them out.
  apt-get install -y --no-install-recommends libasan8 libubsan1 >/dev/null
  libasan=$(gcc -print-file-name=libasan.so)
fi
if [ ! -e "$libasan" ]; then
  echo "sanitize: gcc's libasan.so not found (Debian: apt-get install libasan8)" >&2
  exit 1
fi
libasan=$(readlink -f "$libasan")

stage=$(mktemp -d "${TMPDIR:-/tmp}/dravon-asan.XXXXXX")
trap 'rm -rf "$stage"' EXIT INT TERM
mkdir -p "$stage/dravon" "$LIB"
(cd "$ROOT" && tar -cf - --exclude=./.git --exclude=./lib --exclude=./lib-asan \
  --exclude=./bench/lib --exclude=./fuzz/build --exclude='*.o' --exclude='*.so' \
  --exclude=./src/Makevars .) | tar -C "$stage/dravon" -xf -

echo "sanitize: building with -fsanitize=address,undefined into $LIB"
# No test load by R CMD INSTALL: an instrumented library loads only into a
# process that has the ASan runtime first; the test run below loads it.
R_MAKEVARS_USER="$ROOT/tools/sanitize/Makevars.asan" \
  MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" \
  "$R" CMD INSTALL --no-multiarch --no-test-load --library="$LIB" \
  "$stage/dravon"

# detect_leaks=0: R does not free everything at exit (Writing R Extensions,
# "Using Address Sanitizer"); leaks are measured by tests/testthat/test-c-load.R
# and `make valgrind` instead. quarantine_size_mb=0 lets freed blocks be
# reused at once, so that the suite's resident-size and heap measurements
# mean what they do without ASan; the fuzz tests then run a second time
# with ASan's default quarantine, which keeps freed blocks poisoned for
# longer and so catches a use after free that immediate reuse would hide,
# and with detect_stack_use_after_return, whose fake stack frames grow the
# resident size of the long-running suite.
# R_C_BOUNDS_CHECK=yes puts guard bytes around every .C argument of the
# suite. DRAVON_SANITIZE tells the tests that they run sanitized.
asan_common="detect_leaks=0:abort_on_error=1:check_initialization_order=1"
export LD_PRELOAD="$libasan"
export ASAN_OPTIONS="$asan_common:quarantine_size_mb=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export R_C_BOUNDS_CHECK=yes
export DRAVON_SANITIZE=1
export NOT_CRAN=true
export R_LIBS="$LIB"

if ! ldd "$LIB/dravon/libs/dravon.so" | grep -q libasan; then
  echo "sanitize: $LIB/dravon/libs/dravon.so is not instrumented" >&2
  exit 1
fi

cd "$ROOT"
if [ -n "$TESTS" ]; then
  "$RSCRIPT" tools/run_tests.R "$TESTS"
else
  # The fuzz tests' second run goes beside the suite's, its report after.
  (
    export ASAN_OPTIONS="$asan_common:detect_stack_use_after_return=1"
    export DRAVON_FUZZ_SEED="${DRAVON_FUZZ_SEED:-7001}"
    "$RSCRIPT" tools/run_tests.R tests/testthat/test-c-fuzz.R
  ) >"$stage/fuzz.log" 2>&1 &
  fuzz=$!
  suite=0
  "$RSCRIPT" tools/run_tests.R || suite=$?
  again=0
  wait "$fuzz" || again=$?
  echo "sanitize: the fuzz tests again with ASan's default quarantine"
  cat "$stage/fuzz.log"
  [ "$suite" -eq 0 ] && [ "$again" -eq 0 ]
fi
