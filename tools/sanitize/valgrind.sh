#!/bin/sh
# make valgrind: run tools/sanitize/valgrind_suite.R under memcheck
# (R -d "valgrind --leak-check=full") against the package installed in LIB
# and fail when memcheck reports a definite leak, or any memory error, with
# a frame in dravon's library. R's own leaks at exit and errors that do not
# involve dravon are counted but do not fail the run.
#
# Environment: LIB (library holding the installed package), R, RSCRIPT,
# VALGRIND_LOG (where memcheck writes; default valgrind.log in a temp dir).
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LIB=${LIB:-$ROOT/lib}
R=${R:-R}

if ! command -v valgrind >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends valgrind >/dev/null
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/dravon-valgrind.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
log=${VALGRIND_LOG:-$dir/valgrind.log}

cd "$ROOT"
echo "valgrind: running tools/sanitize/valgrind_suite.R under memcheck (a few minutes)"
R_LIBS="$LIB" "$R" --vanilla --no-echo \
  -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --num-callers=40 --log-file=$log" \
  -f tools/sanitize/valgrind_suite.R

# One memcheck record is a block of "==pid== " lines up to a blank one; it
# is ours when any of its frames lies in dravon's shared library: a C++
# frame of namespace dravon, an exported routine, or (without debug
# information) the library's file name.
awk -v ours_re='dravon::|dravon[.]so|kfilter_timeloop|cholesk|cholinv|a_inv|_inv|[^_a-z]inv [(]|addmat|mmat|alpha_mult|[^a-z]Err [(]|[^a-z]bla [(]' '
  function flush() {
    if (rec != "") {
      if (rec ~ /definitely lost in loss record/) { leaks++; if (rec ~ ours_re) { ours++; print rec } }
      else if (rec ~ /(Invalid (read|write|free)|uninitialised|Mismatched free|overlap|Source and destination)/) {
        errors++; if (rec ~ ours_re) { ours++; print rec }
      }
    }
    rec = ""
  }
  /^==[0-9]+== *$/ { flush(); next }
  /^==[0-9]+== / { sub(/^==[0-9]+== /, ""); rec = rec $0 "\n"; next }
  END {
    flush()
    printf "valgrind: %d definite leak record(s) and %d error record(s) in all; %d are in dravon code\n", leaks, errors, ours
    exit(ours > 0)
  }
' "$log" || { echo "valgrind: memcheck found problems in dravon's code (log: $log)" >&2; trap - EXIT; exit 1; }
grep -E "definitely lost:|ERROR SUMMARY" "$log" | sed 's/^==[0-9]*== /valgrind: R process: /'
