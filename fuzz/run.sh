#!/bin/sh
# make libfuzzer: build fuzz/fuzz_dravon with clang (libFuzzer, ASan, UBSan)
# against R's library and run it for FUZZ_TIME seconds (default 300) on the
# corpus in fuzz/build/corpus. Installs clang and its runtime libraries
# with apt-get when they are missing. Findings (crash-*, leak-*, timeout-*
# files) land in fuzz/build/. See fuzz/README.md.
#
# Environment: FUZZ_TIME (seconds), FUZZ_ARGS (more libFuzzer options),
# FUZZ_BUILD_ONLY=1 (build, do not run), R (the R front end).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/fuzz/build
R=${R:-R}
FUZZ_TIME=${FUZZ_TIME:-300}

find_clang() {
  for c in clang++ clang++-14 clang++-15 clang++-16; do
    if command -v "$c" >/dev/null 2>&1 &&
       printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' |
       "$c" -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null >/dev/null 2>&1; then
      echo "$c"
      return 0
    fi
  done
  return 1
}

if ! CXX=$(find_clang); then
  echo "libfuzzer: installing clang and its sanitizer/fuzzer runtimes"
  apt-get update >/dev/null
  apt-get install -y --no-install-recommends clang libclang-rt-14-dev >/dev/null
  CXX=$(find_clang) || { echo "libfuzzer: no clang with libFuzzer available" >&2; exit 1; }
fi

R_HOME=$("$R" RHOME)
export R_HOME
RCPPFLAGS=$("$R" CMD config --cppflags)
# libR alone: R CMD config --ldflags adds gcc's -fopenmp, which clang links
# as libomp.
RLDFLAGS="-L$R_HOME/lib -lR"
# The library's own flags (exact arithmetic) plus the sanitizers.
FLAGS="-std=c++17 -g -O1 -ffp-contract=off -fno-fast-math -fno-omit-frame-pointer \
  -fsanitize=address,undefined -fno-sanitize-recover=undefined"
INCS="-I$ROOT/inst/include -I$ROOT/src $RCPPFLAGS"

mkdir -p "$OUT/obj" "$OUT/corpus"
# Everything in src/ except the loader entry and the routine registration.
objs=""
for src in $(cd "$ROOT/src" && find . -name '*.cpp' | sort); do
  case "$src" in ./init.cpp) continue ;; esac
  obj="$OUT/obj/$(echo "$src" | sed 's|^\./||; s|/|_|g; s|\.cpp$|.o|')"
  if [ ! -f "$obj" ] || [ "$ROOT/src/$src" -nt "$obj" ] || \
     [ -n "$(find "$ROOT/src" "$ROOT/inst/include" -name '*.h' -newer "$obj" 2>/dev/null | head -1)" ]; then
    $CXX $FLAGS -fsanitize=fuzzer-no-link $INCS -c "$ROOT/src/$src" -o "$obj" &
  fi
  objs="$objs $obj"
done
wait
$CXX $FLAGS -fsanitize=fuzzer $INCS "$ROOT/fuzz/fuzz_dravon.cpp" $objs \
  $RLDFLAGS -Wl,-rpath,"$R_HOME/lib" -o "$OUT/fuzz_dravon"
echo "libfuzzer: built $OUT/fuzz_dravon with $CXX"
[ "${FUZZ_BUILD_ONLY:-}" = 1 ] && exit 0

cd "$OUT"
# R keeps its heap for the life of the process: that is not a leak, and the
# harness's own checks look after dravon's scratch.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ./fuzz_dravon -max_total_time="$FUZZ_TIME" -max_len=2048 -print_final_stats=1 \
  ${FUZZ_ARGS:-} corpus
