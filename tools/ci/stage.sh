# Sourced by the CI scripts: stage_tree DIR copies the package sources into
# DIR/dravon without build products (objects, the configure-written
# Makevars, the libraries), so that a build there starts from nothing and
# the working tree's own build is left alone.
stage_tree() {
  mkdir -p "$1/dravon"
  (cd "$ROOT" && tar -cf - --exclude=./.git --exclude=./lib --exclude=./lib-asan \
    --exclude=./bench/lib --exclude=./fuzz/build --exclude=./demo-output \
    --exclude='*.o' --exclude='*.so' --exclude='*.dll' --exclude=./src/Makevars .) |
    tar -C "$1/dravon" -xf -
}
