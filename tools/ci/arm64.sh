#!/bin/sh
# Compiles every C++ source under src/ for aarch64 with R's headers, as the
# package's flags have it, to assembly: it must compile (the x86 vector code
# is guarded away) and contain no fused multiply-add, which the compiler
# would form by default on arm64 without -ffp-contract=off.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
R=${R:-R}
CXX=${ARM64_CXX:-aarch64-linux-gnu-g++}
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "arm64: $CXX not found (Debian: apt-get install g++-aarch64-linux-gnu); check skipped"
  exit 0
fi
# R's headers (Debian keeps them outside R_HOME); they hold nothing specific
# to the processor that these sources use.
RINC=$("$R" --vanilla --slave -e 'cat(R.home("include"))')
out=$(mktemp -d "${TMPDIR:-/tmp}/dravon-arm64.XXXXXX")
trap 'rm -rf "$out"' EXIT INT TERM

cd "$ROOT/src"
# Each source compiled on its own (a job per processor), its messages and
# status kept apart; the results read back in the sources' order.
export CXX RINC out
find . -type f -name '*.cpp' | LC_ALL=C sort | awk '{ print NR, $0 }' |
  xargs -n 2 -P "$(nproc 2>/dev/null || echo 2)" sh -c '
    "$CXX" -std=c++17 -O2 -ffp-contract=off -fno-fast-math -Wall \
      -I"$RINC" -I../inst/include -I. -S "$1" -o "$out/$0.s" >"$out/$0.log" 2>&1
    echo $? >"$out/$0.status"'
n=0
failed=0
for src in $(find . -type f -name '*.cpp' | LC_ALL=C sort); do
  n=$((n + 1))
  asm="$out/$n.s"
  cat "$out/$n.log" >&2 2>/dev/null || :
  if [ "$(cat "$out/$n.status" 2>/dev/null)" != 0 ]; then
    echo "arm64: $src does not compile" >&2
    failed=$((failed + 1))
  elif grep -Eq '^[[:space:]]*f(n?m(add|sub)|ml[as])[[:space:]]' "$asm"; then
    echo "arm64: $src has fused multiply-adds:" >&2
    grep -E '^[[:space:]]*f(n?m(add|sub)|ml[as])[[:space:]]' "$asm" | head -n 5 >&2
    failed=$((failed + 1))
  fi
done
echo "arm64: $((n - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
