#!/bin/sh
# The Windows recipe where configure is not run: installs from a copy of the
# tree in which the static src/Makevars.win stands in for the
# configure-written src/Makevars (R CMD INSTALL --no-configure), loads the
# package and checks the federal funds log-likelihood.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tools/ci/stage.sh"
work_dir win
stage_tree "$work"
cp "$work/dravon/src/Makevars.win" "$work/dravon/src/Makevars"
mkdir -p "$work/lib"
if ! MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" "$R" CMD INSTALL --no-configure \
     --no-multiarch --library="$work/lib" "$work/dravon" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "windows recipe: install with src/Makevars.win failed" >&2
  exit 1
fi
if ! grep -q -- '-ffp-contract=off' "$work/install.log"; then
  echo "windows recipe: the compile commands lack -ffp-contract=off" >&2
  exit 1
fi
R_LIBS="$work/lib" "$RSCRIPT" "$ROOT/tools/ci/fedfunds_check.R"
