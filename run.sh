#!/usr/bin/env bash
# Developer entry point. Every verb first installs what is missing.
#   ./run.sh example    build in Release and run ostrel2 on the bundled example
#   ./run.sh test       build and run every test
#   ./run.sh sanitize   build and run every test under AddressSanitizer and UBSan
#   ./run.sh bench      build and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() {  # dir, cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
}

verb=${1:-}
case "$verb" in
  example)
    scripts/install-deps
    configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
    mkdir -p out/example
    build/release/app/ostrel2 render -m examples/mask.png -u examples/unrolling.png \
      -o out/example/unrolled.png --grid --distortion-maps \
      --stats out/example/stats.json --save-params out/example/params.json
    echo "Wrote out/example/: unrolled.png (the unrolled vessel with its grid), the five distortion maps"
    echo "unrolled_xerror.png ... unrolled_aerror.png (white = undistorted, blue = compressed, red = stretched),"
    echo "stats.json (model figures and distortion sums) and params.json (the parameters used)."
    ;;
  test)
    scripts/install-deps
    configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
    ctest --test-dir build/release --output-on-failure --parallel "$jobs"
    ;;
  sanitize)
    scripts/install-deps
    configure_and_build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_BENCH=OFF
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs"
    ;;
  bench)
    scripts/install-deps
    configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
    for b in build/release/bench/ostrel_bench_*; do
      [ -x "$b" ] && "$b"
    done
    ;;
  *)
    echo "usage: ./run.sh example|test|sanitize|bench" >&2
    exit 2
    ;;
esac
