#!/usr/bin/env bash
# first_run_test.sh PROGRAM...: each program, run as a newcomer runs it: in
# a folder without setup.ini it says how to name one and where the sample
# is, and exits 2; --help and --version answer on standard output with 0.
# tarq-trace-csv reads no setup.ini: only its --help and --version.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for program in "$@"; do
  name=$(basename "$program")
  status=0
  out=$(cd "$work" && "$program" --help 2>&1) || status=$?
  [ "$status" = 0 ] || fail "$name --help: exit status $status"
  grep -q "^usage: $name " <<<"$out" || fail "$name --help: no usage line in: $out"
  grep -q -- '--version' <<<"$out" || fail "$name --help: --version is not listed in: $out"
  status=0
  out=$(cd "$work" && "$program" --version 2>/dev/null) || status=$?
  [[ $status = 0 && $out =~ ^$name\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$name --version: $status, '$out'"
  [ "$name" = tarq-trace-csv ] && continue
  status=0
  out=$(cd "$work" && TARQ_SIM_DEVICE= "$program" 2>&1 </dev/null) || status=$?
  [ "$status" = 2 ] || fail "$name without setup.ini: exit status $status, not 2"
  grep -Eq "^$name: setup\.ini: cannot read; name the settings file with -s SETUP; a sample is .*setup\.ini" \
    <<<"$out" || fail "$name without setup.ini: $out"
done
echo "first run: $# programs, $failures failed"
[ "$failures" = 0 ]
