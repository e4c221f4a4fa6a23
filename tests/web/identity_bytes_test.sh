#!/usr/bin/env bash
# identity_bytes_test.sh SOURCE PROGRAM [RUNNER]: a module whose version and
# identities hold bytes that are not UTF-8. tarq-web serves the device, the
# events and /metrics as UTF-8 (each bad sequence as U+FFFD), promtool takes
# the metrics, and the program is still there afterwards.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
program=$2
runner=${3:-}

printf '[device]\nversion = A\377B\n[HCHO]\npid = A\377B\nfw = \300\n[CO2]\nsn = A\303(\n[TH]\n' \
  >"$work/device.ini"
cp "$root/examples/setup.ini" "$work/setup.ini"
sed -i 's/^interval = .*/interval = 100/' "$work/setup.ini"
printf '[web]\nlisten = 127.0.0.1:0\n' >"$work/tarq-web.ini"
cd "$work"
TARQ_SIM_DEVICE=$work/device.ini $runner "$program" >"$work/out" 2>"$work/err" &
pid=$!
started+=("$pid")
web_address "$work"
get() { curl -s --max-time 5 "$@"; }
r=$'\xef\xbf\xbd'

get "${url}api/device" >"$work/device.json"
check "the device document is UTF-8" "iconv -f UTF-8 -t UTF-8 '$work/device.json' >/dev/null"
check "the version's bad byte is U+FFFD" "grep -qF '\"library_version\":\"A${r}B\"' '$work/device.json'"
check "a PID's bad byte is U+FFFD" "grep -qF '\"pid\":\"A${r}B\"' '$work/device.json'"
check "a serial's cut sequence is U+FFFD" "grep -qF '\"sn\":\"A${r}(\"' '$work/device.json'"
get -N --max-time 1 "${url}api/events" >"$work/events"
check "the events carry the device, as UTF-8" \
  "grep -qF 'A${r}B' '$work/events' && iconv -f UTF-8 -t UTF-8 '$work/events' >/dev/null"
check "the events go on after the device" "grep -q '^event: state' '$work/events'"
get "${url}metrics" >"$work/metrics"
check "the labels are UTF-8" "grep -qF 'tarq_library_info{version=\"A${r}B\"} 1' '$work/metrics'"
if command -v promtool >/dev/null; then
  check "promtool takes the metrics" "promtool check metrics <'$work/metrics' >'$work/lint' 2>&1"
  [ -s "$work/lint" ] && cat "$work/lint"
fi
check "the program is still serving" "[ \"\$(get -o /dev/null -w '%{http_code}' ${url}api/state)\" = 200 ]"
check "and still running" "kill -0 $pid"
finish "identity bytes"
