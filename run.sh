#!/usr/bin/env bash
# Developer entry point. Every verb first installs what is missing.
#   ./run.sh example    build in Release and run ostrel2 on the bundled example
#   ./run.sh test       build and run every test
#   ./run.sh sanitize   build with clang-16 and run the tests under AddressSanitizer and UBSan,
#                       with new buffers poisoned (not the whole-stitch tests labelled heavy,
#                       the tests on large rendered scenes labelled slow, which the test run
#                       covers and repeats poisoned, nor those repeats); the tree also holds
#                       the fuzz targets
#   ./run.sh bench      build and run the benchmarks
#   ./run.sh fuzz [S]   build the fuzz targets with clang-16 and run each for S seconds (60);
#                       OSTREL_FUZZ_TREE=build/sanitize runs those of the sanitizer run's tree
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
    scripts/install-deps fuzz
    # clang-16 with AddressSanitizer and UBSan, at -O1 with line tables only:
    # sanitizer reports keep their stack traces, and the build takes well
    # under half the time of -O2 -g. The libraries also carry libFuzzer's
    # coverage, so the same tree builds the fuzz targets:
    # OSTREL_FUZZ_TREE=build/sanitize ./run.sh fuzz runs them without a
    # build of its own. The test programs that hold only heavy or slow
    # suites are not built.
    if [ -f build/sanitize/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' build/sanitize/CMakeCache.txt; then
      rm -rf build/sanitize  # configured by an earlier version with another compiler
    fi
    configure_and_build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
      -DCMAKE_CXX_COMPILER=clang++-16 -DOSTREL_SANITIZE=ON -DOSTREL_FUZZ=ON -DOSTREL_BUILD_BENCH=OFF \
      -DOSTREL_SKIP_TEST_LABELS="heavy|slow" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
    # New buffers hold poison rather than zeros (see ostrel_add_poisoned_run),
    # so this run is also the poisoned run of every suite it runs. Stack
    # frames stay on the stack, as with g++'s AddressSanitizer: clang's
    # default moves them to a heap "fake stack" of megabytes a thread, which
    # the tests under a tight address-space limit have no room for.
    OSTREL_POISON_NEW_BUFFERS=1 ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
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
    # The fuzz targets of OSTREL_FUZZ_TREE, a tree built with them (the
    # sanitizer run's build/sanitize), or else of their own tree at -O2 for
    # the fuzzers' speed, with line tables only: crash reports keep their
    # file and line, and the build takes a third less time than with -g.
    tree=${OSTREL_FUZZ_TREE:-build/fuzz}
    if [ -z "${OSTREL_FUZZ_TREE:-}" ]; then
      cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
        -DCMAKE_CXX_COMPILER=clang++-16 -DOSTREL_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
    elif [ ! -f "$tree/CMakeCache.txt" ]; then
      echo "fuzz: $tree is not a build tree (run ./run.sh sanitize first)" >&2
      exit 2
    fi
    # Only the fuzz targets and the libraries they use: not the program or its window.
    cmake --build "$tree" --parallel "$jobs" --target ostrel_fuzz
    rm -rf "$tree/seeds" "$tree/failed"
    "$tree/fuzz/ostrel_fuzz_seeds" "$tree/seeds"
    mkdir -p "$tree/failed"
    targets=(image ply params keyframes mask_prep project exif xfeat_reply)
    # The targets run side by side, one a core, each for the same time.
    for target in "${targets[@]}"; do
      while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
      # New inputs collect in corpus/<target>, which later runs start from;
      # a crashing input is kept in findings/<target>/.
      mkdir -p "$tree/corpus/$target" "$tree/findings/$target"
      echo "fuzz: $target for ${seconds} s"
      ("$tree/fuzz/ostrel_fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 \
        -print_final_stats=1 -artifact_prefix="$tree/findings/$target/" \
        "$tree/corpus/$target" "$tree/seeds/$target" >"$tree/$target.log" 2>&1 ||
        touch "$tree/failed/$target") &
    done
    wait
    found=()
    for target in "${targets[@]}"; do
      if [ -e "$tree/failed/$target" ]; then
        tail -n 60 "$tree/$target.log" >&2
        found+=("$target")
      fi
      grep -E '^stat::number_of_executed_units|^Done' "$tree/$target.log" | sed "s/^/$target: /" || true
    done
    if [ ${#found[@]} -gt 0 ]; then
      echo "fuzz: findings in ${found[*]} (inputs in $tree/findings/)" >&2
      exit 1
    fi
    echo "fuzz: no findings"
    ;;
  *)
    echo "usage: ./run.sh example|test|sanitize|bench|fuzz [seconds]" >&2
    exit 2
    ;;
esac
