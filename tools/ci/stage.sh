# Sourced by the CI scripts that build the package from a copy of the tree;
# ROOT is the package's source folder. Sets the R front ends and `work`, a
# temporary folder removed at exit (named after $1 of work_dir).
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}

work_dir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/dravon-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT INT TERM
}

# stage_tree DIR copies the package sources into DIR/dravon without build
# products (objects, the configure-written Makevars, the libraries), so that
# a build there starts from nothing and the working tree's own build is left
# alone.
stage_tree() {
  mkdir -p "$1/dravon"
  (cd "$ROOT" && tar -cf - --exclude=./.git --exclude=./lib --exclude=./lib-asan \
    --exclude=./bench/lib --exclude=./fuzz/build --exclude=./demo-output \
    --exclude='*.o' --exclude='*.so' --exclude='*.dll' --exclude=./src/Makevars .) |
    tar -C "$1/dravon" -xf -
}
