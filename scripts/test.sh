#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test:
#   1. the normal build (build/): every test, and the benchmarks built;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/): every test;
#   3. ThreadSanitizer (build-tsan/): the library, end-to-end and tarq-web
#      server tests;
#   4. a short libFuzzer pass over each fuzz target (build-fuzz/);
#   5. the installed kit and its Debian packages, from build/: installed on
#      this machine, used and purged;
#   6. the Windows cross build (build-win/): its tests, the program under
#      Wine, and its zip unpacked and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
# -- lint: clang-tidy, clang-format; the manual pages rendered by groff, man and mandoc
bash scripts/install-deps.sh clang-tidy clang-format groff-base man-db mandoc

# -- record and replay: the trace chart's test draws with gnuplot --------
bash scripts/install-deps.sh gnuplot-nox
# -- end of record and replay ---------------------------------------------

# -- tarq-top: built with ncurses, tested in tmux --------------------------
bash scripts/install-deps.sh libncurses-dev tmux

# -- tarq-mqtt: built with libmosquitto, OpenSSL and nlohmann-json, tested
# against a real broker with certificates made by openssl ------------------
bash scripts/install-deps.sh libmosquitto-dev libssl-dev nlohmann-json3-dev mosquitto \
  mosquitto-clients openssl

# -- tarq-web: built with Boost.Beast and Chart.js, tested with curl, a real
# Prometheus server and its promtool, and Debian's chromium ----------------
bash scripts/install-deps.sh libboost1.74-dev libjs-chart.js curl prometheus chromium

# -- the remote device: its end-to-end tests play traces, faults among
# them that tarq-web never sends, from a small Python server -------------
bash scripts/install-deps.sh python3

total=0
# Each step's heading says when it began, so that a run's log shows where
# its time went.
step() { echo "== $* (at $SECONDS s)"; }
run_tests() {
  local log="$1/ctest-summary.log"
  ctest --test-dir "$1" --output-on-failure --timeout 300 -j2 "${@:2}" </dev/null | tee "$log"
  total=$((total + $(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)))
}

step "build: gcc, warnings as errors"
# The end-to-end tests of the Windows build (label wine) run in step 6.
bash scripts/build.sh build -DTARQ_WERROR=ON -DTARQ_WINDOWS_BUILD_DIR="$PWD/build-win"
run_tests build -LE wine

step "benchmarks: each once, briefly; no time is checked"
bash bench/run.sh --quick | tee build/bench-summary.log
total=$((total + $(sed -n 's/^benchmarks: \([0-9]*\) run$/\1/p' build/bench-summary.log)))

step "build: AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DTARQ_WERROR=ON -DTARQ_SANITIZE=address,undefined -DTARQ_BUILD_BENCH=OFF
run_tests build-asan

step "build: ThreadSanitizer"
# No pause at exit: the end-to-end tests start the program hundreds of times.
export TSAN_OPTIONS="atexit_sleep_ms=0 ${TSAN_OPTIONS:-}"
bash scripts/build.sh build-tsan -DTARQ_WERROR=ON -DTARQ_SANITIZE=thread -DTARQ_BUILD_BENCH=OFF
run_tests build-tsan -L 'library|e2e|server'

step "fuzzing: a short pass over each target"
mkdir -p build-fuzz
bash scripts/fuzz.sh | tee build-fuzz/summary.log
total=$((total + $(sed -n 's/^fuzz: \([0-9]*\) passed.*/\1/p' build-fuzz/summary.log)))

step "install and package: staging prefix, example client, Debian packages, manual pages"
bash scripts/package-test.sh build | tee build/package-summary.log
total=$((total + $(sed -n 's/^package: \([0-9]*\) passed.*/\1/p' build/package-summary.log)))

step "Windows: MinGW-w64 cross build, its tests, the program and its zip under Wine"
bash scripts/windows-build.sh build-win -DTARQ_WERROR=ON
bash scripts/wine-server.sh start build-win
trap 'bash scripts/wine-server.sh stop build-win' EXIT
run_tests build-win
run_tests build -L wine
bash scripts/windows-package-test.sh build-win build | tee build-win/zip-summary.log
total=$((total + $(sed -n 's/^zip: \([0-9]*\) passed.*/\1/p' build-win/zip-summary.log)))

# Reached only when every step above passed.
step done
echo "total: $total passed, 0 failed"
