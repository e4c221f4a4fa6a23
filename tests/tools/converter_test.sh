#!/usr/bin/env bash
# converter_test.sh SOURCE BUILD: tarq-trace-csv's exit statuses and
# messages, one case a row: 0 for a table written, 1 for a trace that
# cannot be read or parsed or a table that cannot be written, 2 for a
# wrong command line.
set -uo pipefail
root=$1
converter=$2/bin/tarq-trace-csv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'not a trace\n' >"$work/bad.trace"
failures=0
check() { # expected status, expected first line of stderr ('' for none), arguments...
  local want_status=$1 want_error=$2
  shift 2
  local status=0
  "$converter" "$@" >"$work/out" 2>"$work/err" || status=$?
  local error
  error=$(head -n 1 "$work/err")
  if [ "$status" -ne "$want_status" ] || [ "$error" != "$want_error" ]; then
    echo "tarq-trace-csv $*: status $status, stderr '$error'; expected $want_status, '$want_error'"
    failures=$((failures + 1))
  fi
}
trace=$root/examples/devices/recorded.trace
check 0 '' "$trace"
check 0 '' "$trace" "$work/table.csv"
check 0 '' --aqi "$trace"
head -n 1 "$work/out" | grep >/dev/null ',PM2.5 AQI,PM2.5 AQI hours,PM2.5 AQI provisional,.*,AQI,AQI pollutant,AQI provisional$' ||
  { echo "--aqi header: $(head -n 1 "$work/out")"; failures=$((failures + 1)); }
check 2 'tarq-trace-csv: too few arguments'
check 2 "tarq-trace-csv: unexpected argument 'extra'" "$trace" "$work/a.csv" extra
check 2 "tarq-trace-csv: unknown option '-s'" -s setup.ini "$trace"
# --help and --version answer on standard output, as GNU programs do.
check 0 '' --help
grep -q '^usage: tarq-trace-csv \[--aqi\] TRACE \[CSV\]$' "$work/out" || { echo "--help: $(cat "$work/out")"; failures=$((failures + 1)); }
check 0 '' --version
grep -Eq '^tarq-trace-csv [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" || { echo "--version: $(cat "$work/out")"; failures=$((failures + 1)); }
check 1 "tarq-trace-csv: $work/none.trace: cannot read: No such file or directory" "$work/none.trace"
check 1 "tarq-trace-csv: $work: cannot read: Is a directory" "$work"
check 1 "tarq-trace-csv: $work/bad.trace:1: not a trace: the first line must be 'tarq-trace,<version>'" "$work/bad.trace"
check 1 "tarq-trace-csv: $work/no/such/folder/t.csv: cannot write" "$trace" "$work/no/such/folder/t.csv"
[ -s "$work/table.csv" ] || { echo "no table written"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
