#!/usr/bin/env bash
# Developer entry point. Every verb first installs what is missing.
#   ./run.sh example    build in Release and run ostrel2 on the bundled example
#   ./run.sh test       build and run every test
#   ./run.sh sanitize   build and run the tests under AddressSanitizer and UBSan, with new
#                       buffers poisoned (not the whole-stitch tests labelled heavy, the tests
#                       on large rendered scenes labelled slow, which the test run covers and
#                       repeats poisoned, nor those repeats)
#   ./run.sh bench      build and run the benchmarks
#   ./run.sh fuzz [S]   build the fuzz targets with clang-16 and run each for S seconds (60)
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
    # The benchmarks are built by their own verb; they take a tenth of the build.
    configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=OFF
    ctest --test-dir build/release --output-on-failure --parallel "$jobs"
    ;;
  sanitize)
    scripts/install-deps
    # -O1 with line tables only: sanitizer reports keep their stack traces, and
    # the build takes well under half the time of -O2 -g.
    # The test programs that hold only heavy or slow suites are not built.
    configure_and_build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_BENCH=OFF \
      -DOSTREL_SKIP_TEST_LABELS="heavy|slow" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
    # New buffers hold poison rather than zeros (see ostrel_add_poisoned_run),
    # so this run is also the poisoned run of every suite it runs.
    OSTREL_POISON_NEW_BUFFERS=1 ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs" --label-exclude "heavy|slow|repeat"
    ;;
  bench)
    scripts/install-deps
    configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON
    for b in build/release/bench/ostrel_bench_*; do
      [ -x "$b" ] && "$b"
    done
    ;;
  fuzz)
    seconds=${2:-60}
    scripts/install-deps fuzz
    # -O2 for the fuzzers' speed, with line tables only: crash reports keep
    # their file and line, and the build takes a third less time than with -g.
    # OSTREL_FUZZ_OPTIMIZE sets another level: CI's runs of a few seconds
    # build at -O1, a sixth less compile time for somewhat slower runs.
    opt=${OSTREL_FUZZ_OPTIMIZE:--O2}
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
      -DCMAKE_CXX_COMPILER=clang++-16 -DOSTREL_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -gline-tables-only -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -gline-tables-only -DNDEBUG" >/dev/null
    # Only the fuzz targets and the libraries they use: not the program or its window.
    cmake --build build/fuzz --parallel "$jobs" --target ostrel_fuzz
    rm -rf build/fuzz/seeds build/fuzz/failed
    build/fuzz/fuzz/ostrel_fuzz_seeds build/fuzz/seeds
    mkdir -p build/fuzz/failed
    targets=(image ply params keyframes mask_prep project exif xfeat_reply)
    # The targets run side by side, one a core, each for the same time.
    for target in "${targets[@]}"; do
      while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
      # New inputs collect in corpus/<target>, which later runs start from;
      # a crashing input is kept in findings/<target>/.
      mkdir -p "build/fuzz/corpus/$target" "build/fuzz/findings/$target"
      echo "fuzz: $target for ${seconds} s"
      (build/fuzz/fuzz/ostrel_fuzz_"$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 \
        -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$target/" \
        "build/fuzz/corpus/$target" "build/fuzz/seeds/$target" >"build/fuzz/$target.log" 2>&1 ||
        touch "build/fuzz/failed/$target") &
    done
    wait
    found=()
    for target in "${targets[@]}"; do
      if [ -e "build/fuzz/failed/$target" ]; then
        tail -n 60 "build/fuzz/$target.log" >&2
        found+=("$target")
      fi
      grep -E '^stat::number_of_executed_units|^Done' "build/fuzz/$target.log" | sed "s/^/$target: /" || true
    done
    if [ ${#found[@]} -gt 0 ]; then
      echo "fuzz: findings in ${found[*]} (inputs in build/fuzz/findings/)" >&2
      exit 1
    fi
    echo "fuzz: no findings"
    ;;
  *)
    echo "usage: ./run.sh example|test|sanitize|bench|fuzz [seconds]" >&2
    exit 2
    ;;
esac
