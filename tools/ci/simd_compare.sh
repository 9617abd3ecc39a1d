#!/bin/sh
# Builds dravon twice from copies of the tree, with the x86 vector path and
# without it (configure --disable-simd), and checks that the two builds give
# identical outputs, bit for bit, on the table of models of simd_outputs.R.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tools/ci/stage.sh"
work_dir simd
if grep -q avx2 /proc/cpuinfo 2>/dev/null; then
  echo "simd: this processor has AVX2; the vector build takes the vector path"
else
  echo "simd: this processor has no AVX2 (or its flags are unknown); both builds run the portable loops"
fi
# build NAME [ARGS]: installs a copy of the tree with R CMD INSTALL ARGS
# into $work/NAME/lib and writes the outputs to $work/NAME.rds.
build() {
  stage_tree "$work/$1"
  mkdir -p "$work/$1/lib"
  if ! MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" "$R" CMD INSTALL --no-multiarch \
       ${2:-} --library="$work/$1/lib" "$work/$1/dravon" \
       >"$work/$1/install.log" 2>&1; then
    cat "$work/$1/install.log" >&2
    echo "simd: the $1 build failed" >&2
    return 1
  fi
  R_LIBS="$work/$1/lib" "$RSCRIPT" "$ROOT/tools/ci/simd_outputs.R" "$work/$1.rds"
}
# the two builds side by side
build vector &
vector=$!
build portable --configure-args=--disable-simd &
portable=$!
built=0
wait "$vector" || built=1
wait "$portable" || built=1
[ "$built" -eq 0 ]
grep -q -- '-DDRAVON_NO_SIMD' "$work/portable/install.log" || {
  echo "simd: the portable build was not compiled with -DDRAVON_NO_SIMD" >&2
  exit 1
}
# On x86 the vector build must hold the AVX2 blocks and the portable one not.
case "$(uname -m)" in
  x86_64|i?86)
    if command -v nm >/dev/null 2>&1; then
      has_avx2() { nm "$work/$1/lib/dravon/libs/dravon.so" | grep -q congruence_rows_avx2; }
      if ! has_avx2 vector || has_avx2 portable; then
        echo "simd: the AVX2 code is not where it belongs (vector build only)" >&2
        exit 1
      fi
    fi ;;
esac
"$RSCRIPT" -e 'a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])' \
  -e 'same <- mapply(identical, a, b); stopifnot(identical(names(a), names(b)))' \
  -e 'for (k in names(a)[!same]) cat("simd: outputs differ for", k, "\n")' \
  -e 'cat(sprintf("simd: %d passed, %d failed\n", sum(same), sum(!same)))' \
  -e 'if (!all(same)) quit(status = 1)' "$work/vector.rds" "$work/portable.rds"
