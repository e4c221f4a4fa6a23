#!/usr/bin/env bash
# remote_device_test.sh SOURCE TARQ_WEB TARQ_DEMO [RUNNER]: the device at a
# distance. tarq-web (run by RUNNER, e.g. Wine's) plays the shipped trace on
# the stand-in library and serves it as a live trace; tarq-demo, here, runs
# against the stand-in's remote device pointed at it. Its set-up answers and
# its readings are those tarq-demo prints for the trace replayed here; when
# tarq-web is killed and started again on the same port, the remote device
# says so, reconnects and the readings resume.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
web=$2
demo=$3
runner=${4:-}
web_pid=
demo_pid=
also_at_exit() { kill $demo_pid $web_pid 2>/dev/null; }
trace=$root/examples/devices/recorded.trace
mkdir -p "$work/direct" "$work/web" "$work/remote"
for d in direct web remote; do cp "$root/examples/setup.ini" "$work/$d/setup.ini"; done

# What tarq-demo prints for the trace replayed here, ten times faster.
printf '[device]\ntrace = %s\ntrace_speed = 10\ntrace_loop = 0\n' "$trace" >"$work/direct/device.ini"
(cd "$work/direct" && TARQ_SIM_DEVICE=$work/direct/device.ini exec "$demo" >out 2>err) &
direct=$!
sleep 2
kill -INT "$direct"
wait "$direct"

start_web() { # listen address
  printf '[web]\nlisten = %s\n' "$1" >"$work/web/tarq-web.ini"
  printf '[device]\ntrace = %s\ntrace_loop = 1\n' "$trace" >"$work/web/device.ini"
  : >"$work/web/out"
  (cd "$work/web" && TARQ_SIM_DEVICE=$work/web/device.ini exec $runner "$web" >out 2>err) &
  web_pid=$!
  web_address "$work/web"
}
start_web 127.0.0.1:0
port=${url##*:}
port=${port%/}
printf '[device]\nremote = http://127.0.0.1:%s\n' "$port" >"$work/remote/device.ini"
(cd "$work/remote" && TARQ_SIM_DEVICE=$work/remote/device.ini exec "$demo" >out 2>err) &
demo_pid=$!

readings() { grep -c '^HCHO  \[' "$1" 2>/dev/null; }
wait_readings() { # file, at least
  for _ in $(seq 150); do
    [ "$(readings "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
check "readings come from the remote device" "wait_readings '$work/remote/out' 3"
setup_of() { sed -n '/^TARQShowVer()/,/^TARQInit()/p' "$1"; }
check "its set-up answers are the device's" \
  "[ -n \"\$(setup_of '$work/remote/out')\" ] && diff <(setup_of '$work/direct/out') <(setup_of '$work/remote/out')"

# tarq-web killed and started again on the same port.
kill -KILL "$web_pid"
wait "$web_pid" 2>/dev/null
web_pid=
check "the lost server is said, with where" \
  "for _ in \$(seq 150); do grep -q 'remote device http://127.0.0.1:$port.*reconnecting in' '$work/remote/err' && break; sleep 0.1; done; grep -q 'reconnecting in' '$work/remote/err'"
before=$(readings "$work/remote/out")
start_web "127.0.0.1:$port"
check "the device reconnects and says so" \
  "for _ in \$(seq 400); do grep -q 'connected again, readings resume' '$work/remote/err' && break; sleep 0.1; done; grep -q 'connected again' '$work/remote/err'"
check "readings resume" "wait_readings '$work/remote/out' $((before + 2))"

kill -INT "$demo_pid"
status=0
wait "$demo_pid" || status=$?
demo_pid=
check "Ctrl+C ends tarq-demo with status 0" "[ $status = 0 ] && tail -n 1 '$work/remote/out' | grep -q '^Exit the program'"
# Read once it has ended, its output being written in blocks: each reading
# line is one the replay printed, across the reconnect too: nothing
# corrupted or made up.
sed -n '/^TARQInit()/,$p' "$work/direct/out" | sort -u >"$work/direct.lines"
check "each reading is one the trace holds" \
  "[ -z \"\$(sed -n '/^TARQInit()/,\$p' '$work/remote/out' | grep -v '^Exit the program' | sort -u | comm -23 - '$work/direct.lines')\" ]"
[ "$failures" -eq 0 ] || { echo "-- remote stderr"; cat "$work/remote/err"; echo "-- web stderr"; cat "$work/web/err"; }
finish "remote device"
