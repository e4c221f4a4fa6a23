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
# The builds are made one after another by scripts/builds.sh, beside the
# tests and at the lowest priority: the tests mostly wait on their peers,
# and a build uses the time they leave, so that on a two-core machine each
# build's tests run while the next one builds.
set -euo pipefail
cd "$(dirname "$0")/.."
# -- lint: clang-tidy, clang-format; the manual pages rendered by groff, man and mandoc
bash scripts/install-deps.sh clang-tidy clang-format groff-base man-db mandoc

# -- record and replay: the trace chart's test draws with gnuplot --------
bash scripts/install-deps.sh gnuplot-nox
# -- end of record and replay ---------------------------------------------

# What each program builds with, scripts/build.sh installs; what tests them:
# -- tarq-top: tested in tmux ----------------------------------------------
bash scripts/install-deps.sh tmux

# -- tarq-mqtt: tested against a real broker with certificates made by
# openssl -------------------------------------------------------------------
bash scripts/install-deps.sh mosquitto mosquitto-clients openssl

# -- tarq-web: tested with curl, a real Prometheus server and its promtool,
# and Debian's chromium ----------------------------------------------------
bash scripts/install-deps.sh curl prometheus chromium

# -- the remote device: its end-to-end tests play traces, faults among
# them that tarq-web never sends, from a small Python server -------------
bash scripts/install-deps.sh python3

# -- the later steps' own: installed now, before builds and tests run beside
# each other, since two apt-gets at once would fight over dpkg's lock -----
bash scripts/install-deps.sh @programs @fuzz @windows @package @zip @bench

# Every step runs, whatever an earlier one gave, so that one failure does
# not hide the rest; a step whose build failed is reported as such. The
# table at the end (CI's log is read from the bottom) gives each step's
# result, time and count, and the command exits 1 when any step failed.
results=$PWD/build/steps
marks=$PWD/build/builds
mkdir -p "$marks" "$results"
rm -f "$marks"/*.done "$marks"/*.failed "$marks"/*.log "$results"/*
# Its own session, so that the end of the command stops every build beneath it too.
setsid nice -n 19 bash scripts/builds.sh &
builds=$!
cleanup() {
  kill -- -"$builds" 2>/dev/null || true
  [ ! -x build-win/wine-run ] || bash scripts/wine-server.sh stop build-win
}
trap cleanup EXIT
ready() { # build's name: waits until it is made; fails with its log if it was not
  while [ ! -e "$marks/$1.done" ]; do
    if [ -e "$marks/$1.failed" ] || ! kill -0 "$builds" 2>/dev/null; then
      echo "build $1 failed:"
      tail -n 100 "$marks/$1.log" 2>/dev/null || true
      return 1
    fi
    sleep 2
  done
  echo "   (build $1: $(cat "$marks/$1.done") s, ready at $SECONDS s)"
}
# count FILE PASSED FAILED: what a step passed and failed, for the table.
count() { echo "$2 $3" >"$results/$1.count"; }
run_tests() { # build folder, ctest arguments...
  local log="$1/ctest-summary.log" line
  ctest --test-dir "$1" --output-on-failure --timeout 300 -j2 "${@:2}" </dev/null | tee "$log" || true
  line=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log" | tail -n 1)
  [ -n "$line" ] || return 1
  # shellcheck disable=SC2086 # two numbers
  set -- $line
  count "$step_id" $(($2 - $1)) "$1"
  [ "$1" -eq 0 ]
}
# logged LOG NAME COMMAND...: runs a script of ours into its log, then
# takes the step's count from its last line, "NAME: N passed, M failed".
logged() {
  local log=$1 name=$2 status=0 n
  shift 2
  "$@" | tee "$log" || status=1
  n=$(sed -n "s/^$name: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 \2/p" "$log" | tail -n 1)
  # shellcheck disable=SC2086 # two numbers
  [ -z "$n" ] || count "$step_id" $n
  return $status
}
order=()
# step ID TITLE FUNCTION: runs the function in a shell of its own with
# set -e, so that a failure inside ends that step alone, and notes its
# result and time.
step() {
  local began=$SECONDS status=passed
  step_id=$1
  order+=("$1")
  echo "== $2 (at $SECONDS s)"
  echo "$2" >"$results/$1.title"
  (
    set -euo pipefail
    "$3"
  ) &
  wait $! || status=failed
  echo "$status $((SECONDS - began))" >"$results/$1.result"
}

normal() {
  ready normal
  # The end-to-end tests of the Windows build (label wine) run in its step.
  run_tests build -LE wine
}
benchmarks() {
  ready normal
  bash bench/run.sh --quick | tee build/bench-summary.log
  local n
  n=$(sed -n 's/^benchmarks: \([0-9]*\) run$/\1/p' build/bench-summary.log)
  [ -n "$n" ] && count "$step_id" "$n" 0
}
asan() {
  ready asan
  run_tests build-asan
}
tsan() {
  ready tsan
  # No pause at exit: the end-to-end tests start the program hundreds of times.
  export TSAN_OPTIONS="atexit_sleep_ms=0 ${TSAN_OPTIONS:-}"
  run_tests build-tsan -L 'library|e2e|server'
}
fuzzing() {
  ready fuzz
  mkdir -p build-fuzz
  logged build-fuzz/summary.log fuzz bash scripts/fuzz.sh
}
package() {
  ready debian
  logged build/package-summary.log package bash scripts/package-test.sh build
}
windows() {
  ready windows
  bash scripts/wine-server.sh start build-win
  run_tests build-win
}
windows_e2e() {
  ready normal
  ready windows
  run_tests build -L wine
}
zip() {
  ready zip
  logged build-win/zip-summary.log zip bash scripts/windows-package-test.sh build-win build
}

step normal "build: gcc, warnings as errors" normal
step benchmarks "benchmarks: each once, briefly; no time is checked" benchmarks
step asan "build: AddressSanitizer and UndefinedBehaviorSanitizer" asan
step tsan "build: ThreadSanitizer" tsan
step fuzz "fuzzing: a short pass over each target" fuzzing
step package "install and package: staging prefix, example client, Debian packages, manual pages" package
step windows "Windows: MinGW-w64 cross build and its tests under Wine" windows
step windows_e2e "Windows: the program under Wine beside the Linux build" windows_e2e
step zip "Windows: the zip unpacked and run under Wine" zip

# The table, last in the log.
passed=0 failed=0 failed_steps=0
echo
echo "== steps (at $SECONDS s)"
printf '%-8s %7s %8s %8s  %s\n' result seconds passed failed step
for id in "${order[@]}"; do
  read -r status seconds <"$results/$id.result"
  p=- f=-
  [ ! -e "$results/$id.count" ] || read -r p f <"$results/$id.count"
  [ "$p" = - ] || passed=$((passed + p))
  [ "$f" = - ] || failed=$((failed + f))
  [ "$status" = passed ] || failed_steps=$((failed_steps + 1))
  printf '%-8s %7s %8s %8s  %s\n' "$status" "$seconds" "$p" "$f" "$(cat "$results/$id.title")"
done
echo "total: $passed passed, $failed failed; $failed_steps of ${#order[@]} steps failed, in $SECONDS s"
[ "$failed_steps" -eq 0 ]
