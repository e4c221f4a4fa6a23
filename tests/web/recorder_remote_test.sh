#!/usr/bin/env bash
# recorder_remote_test.sh SOURCE TARQ_WEB TARQ_DEMO TARQ_RECORD TARQ_TRACE_CSV [RUNNER]: the
# recorder in front of the remote device. tarq-web (run by RUNNER, e.g.
# Wine's) plays the shipped trace and serves it live; curl takes that trace
# beside tarq-demo, which runs here under tarq-record on the stand-in's
# remote device. What the recorder wrote is what was served: the device's
# answers, and each callback's record, the same records in the same order.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
web=$2
demo=$3
record=$4
trace_csv=$5
runner=${6:-}
trace=$root/examples/devices/recorded.trace
mkdir -p "$work/web" "$work/remote"
for d in web remote; do cp "$root/examples/setup.ini" "$work/$d/setup.ini"; done

# Ten times as fast, looped: every kind of record (the NULL areas of CO's
# error reports, the second area of PM and of the unknown kind) comes within a few
# seconds.
printf '[web]\nlisten = 127.0.0.1:0\n' >"$work/web/tarq-web.ini"
printf '[device]\ntrace = %s\ntrace_speed = 10\ntrace_loop = 1\n' "$trace" >"$work/web/device.ini"
(cd "$work/web" && TARQ_SIM_DEVICE=$work/web/device.ini exec $runner "$web" >out 2>err) &
started+=($!)
web_address "$work/web"

# The served trace, from before tarq-demo starts to after it has ended:
# every record the remote device was handed is in it.
curl -sN --max-time 120 "${url}api/trace" >"$work/served.trace" 2>"$work/curl.err" &
curl_pid=$!
started+=($curl_pid)
head_arrived() { grep -q '^call,[0-9]*,TARQInit,0,1' "$work/served.trace"; }
check "the served trace's head arrives" \
  "for _ in \$(seq 100); do head_arrived && break; sleep 0.1; done; head_arrived"

printf '[device]\nremote = %s\n' "${url%/}" >"$work/remote/device.ini"
(cd "$work/remote" && TARQ_SIM_DEVICE=$work/remote/device.ini \
  exec "$record" -o "$work/remote/run.trace" "$demo" >out 2>err) &
demo_pid=$!
started+=($demo_pid)
# Twelve rounds: more than the trace's ten, so every record of it was met.
rounds() { grep -c '^HCHO  \[' "$work/remote/out" 2>/dev/null; }
check "readings come from the remote device" \
  "for _ in \$(seq 300); do [ \"\$(rounds)\" -ge 12 ] && break; sleep 0.1; done; [ \"\$(rounds)\" -ge 12 ]"
kill -INT "$demo_pid"
status=0
wait "$demo_pid" || status=$?
check "Ctrl+C ends the recorded tarq-demo with status 0" "[ $status = 0 ]"
check "the recorder names the remote library it records" \
  "grep -q '^tarq-record: recording .*libtarq' '$work/remote/err'"
check "the recorded trace reads back" "'$trace_csv' '$work/remote/run.trace' '$work/run.csv'"

# A callback's record without its offset: kind, error code, status byte and
# both areas, lengths and bytes as written. Offsets are left out: the
# recorder counts them from its own monitor line, tarq-web from its
# session's, and between the two each record crossed the network, so even
# their differences are the arrival's jitter, not a value to be equal. A
# line's end is no part of its record (a trace's lines may end in CR LF).
payloads() { tr -d '\r' <"$1" | sed -n 's/^callback,[0-9]*,//p'; }
payloads "$work/remote/run.trace" >"$work/recorded.records"
check "the recorder wrote callbacks" "[ \"\$(wc -l <'$work/recorded.records')\" -ge 80 ]"
# The recorded records, one after another, as a run of the served ones:
# none changed, none missing between, none twice. The served trace may be
# behind the program's end by a round: waited for.
within_served() {
  payloads "$work/served.trace" | awk -v recorded="$work/recorded.records" '
    BEGIN { while ((getline line < recorded) > 0) want[++n] = line }
    { got[++m] = $0 }
    END {
      for (i = 1; i + n - 1 <= m; i++) {
        for (j = 1; j <= n && got[i + j - 1] == want[j]; j++) {}
        if (j > n) exit 0
      }
      exit 1
    }'
}
check "each record is a served one, in the served order, none left out" \
  "for _ in \$(seq 100); do within_served && break; sleep 0.1; done; within_served"

# The device's answers, without the time of the call: those tarq-web's head
# holds are those that reached the program, status and bytes, as the
# recorder saw them; the program asked for nothing the head does not hold.
answers() { tr -d '\r' <"$1" | sed -n 's/^call,[0-9]*,\(TARQShowVer\|TARQQuery\|TARQSensorInfo\),/\1,/p'; }
answers "$work/remote/run.trace" | sort >"$work/recorded.answers"
answers "$work/served.trace" | sort >"$work/served.answers"
check "the served head has the device's answers" "[ \"\$(wc -l <'$work/served.answers')\" -ge 9 ]"
check "the device's answers are recorded as served" \
  "diff '$work/served.answers' '$work/recorded.answers'"

kill "$curl_pid" 2>/dev/null
[ "$failures" -eq 0 ] || {
  echo "-- recorded"; cat "$work/remote/run.trace"
  echo "-- served"; cat "$work/served.trace"
  echo "-- tarq-demo stderr"; cat "$work/remote/err"
  echo "-- web stderr"; cat "$work/web/err"
}
finish "recorder in front of the remote device"
