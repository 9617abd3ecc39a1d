#!/bin/sh
# The package as a user or CRAN gets it: R CMD build (which makes the
# vignette) and R CMD check --no-manual of the tarball, both in a temporary
# folder holding only the files git tracks (plus new, not ignored ones), as
# a fresh clone would. Fails on an ERROR or WARNING of the check; NOTEs are
# printed but pass. RCHECK_ARGS adds options of R CMD check (CI passes
# --no-tests --ignore-vignettes: it runs the suite and builds the guide in
# the steps before).
set -eu
R=${R:-R}
src=$(pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
mkdir "$tmp/dravon"
git ls-files -co --exclude-standard | while IFS= read -r f; do
  [ -e "$f" ] && printf '%s\n' "$f"
done | tar -cf - -T - | tar -xf - -C "$tmp/dravon"
cd "$tmp"
# R CMD build compiles the package to make the guide and R CMD check
# installs it: each with a make job per processor
MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)"
export MAKEFLAGS
"$R" CMD build dravon
# shellcheck disable=SC2086
"$R" CMD check --no-manual ${RCHECK_ARGS:-} dravon_*.tar.gz || status=$?
log=dravon.Rcheck/00check.log
# The check's findings: each ERROR, WARNING or NOTE with its explanation.
awk '/^\* / { show = ($0 ~ /\.\.\. (ERROR|WARNING|NOTE)/) } show' "$log"
if [ "${status:-0}" -ne 0 ] || grep -q -E '\.\.\. (ERROR|WARNING)' "$log"; then
  for f in dravon.Rcheck/tests/*.Rout.fail; do
    [ -e "$f" ] && { echo "== $f"; tail -n 40 "$f"; }
  done
  rm -rf "$src/dravon.Rcheck"
  cp -R dravon.Rcheck "$src/dravon.Rcheck"
  echo "R CMD check found errors or warnings; its folder is kept in dravon.Rcheck/"
  exit 1
fi
echo "R CMD check: no errors or warnings"
