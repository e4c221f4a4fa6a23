#!/usr/bin/env bash
# remote_device_test.sh SOURCE TARQ_WEB TARQ_DEMO [RUNNER TARQ_DEMO_THERE]:
# the device at a distance. tarq-web (run by RUNNER, e.g. Wine's) plays the
# shipped trace on the stand-in library and serves it as a live trace;
# tarq-demo, here, runs against the stand-in's remote device pointed at it.
# Its set-up answers and its readings are those the tarq-demo of the
# server's side (TARQ_DEMO_THERE run by RUNNER; without them TARQ_DEMO)
# prints for the trace replayed there; when tarq-web is killed and started
# again on the same port, the remote device says so, reconnects and the
# readings resume.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
web=$2
demo=$3
runner=${4:-}
demo_there=${5:-$demo}
web_pid=
demo_pid=
also_at_exit() { kill $demo_pid $web_pid 2>/dev/null; }
trace=$root/examples/devices/recorded.trace
mkdir -p "$work/direct" "$work/web" "$work/remote"
for d in direct web remote; do cp "$root/examples/setup.ini" "$work/$d/setup.ini"; done

# What tarq-demo prints for the trace replayed on the server's side, ten
# times faster, once. Its library says each callback on standard error
# (debug level 2), which is not held back as its output is: Ctrl+C once the
# trace's 80 are out.
printf '[device]\ntrace = %s\ntrace_speed = 10\ntrace_loop = 0\n' "$trace" >"$work/direct/device.ini"
sed -i 's/^debug_level = .*/debug_level = 2/' "$work/direct/setup.ini"
(cd "$work/direct" && TARQ_SIM_DEVICE=$work/direct/device.ini exec $runner "$demo_there" </dev/null >out 2>err) &
direct=$!
replayed() { grep -Ec '^tarqsim: (reading|error report) ' "$work/direct/err"; }
check "the trace is replayed on the server's side" \
  "for _ in \$(seq 300); do [ \"\$(replayed)\" -ge 80 ] && break; sleep 0.1; done; [ \"\$(replayed)\" -ge 80 ]"
kill -INT "$direct"
wait "$direct"
# Windows ends its lines in CR LF; compared without.
sed -i 's/\r$//' "$work/direct/out"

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
check "Ctrl+C ends tarq-demo with status 0" "[ $status = 0 ] && tail -n 1 '$work/remote/out' | grep >/dev/null '^Exit the program'"
# Read once it has ended, its output being written in blocks: each reading
# line is one the replay printed, across the reconnect too: nothing
# corrupted or made up.
sed -n '/^TARQInit()/,$p' "$work/direct/out" | sort -u >"$work/direct.lines"
check "each reading is one the trace holds" \
  "[ -z \"\$(sed -n '/^TARQInit()/,\$p' '$work/remote/out' | grep -v '^Exit the program' | sort -u | comm -23 - '$work/direct.lines')\" ]"
# And in the replay's order: from where it joined the served session, the
# readings are the replay's, block after block, round after round as the
# server loops the trace, but for the one break where the server was
# killed; a block missing or given twice would break the run again.
# After the set-up's last line, without the exit line and the empty line it
# starts with.
readings_of() { sed -n '/^TARQInit()/,$p' "$1" | sed '1,/^====/d; /^Exit the program/d' | sed '${/^$/d}'; }
runs_of_replay() { # remote output, replayed output: how many runs of the replay it is made of
  readings_of "$2" >"$work/replayed.readings"
  readings_of "$1" | awk -v replayed="$work/replayed.readings" '
    BEGIN { while ((getline line < replayed) > 0) d[++n] = line }
    { r[++m] = $0 }
    END {
      runs = 0
      for (i = 1; i <= m; i += best) {
        best = 0
        for (p = 1; p <= n; p++) {
          for (k = 0; i + k <= m && d[(p - 1 + k) % n + 1] == r[i + k]; k++) {}
          if (k > best) best = k
        }
        if (best == 0) { print "not replayed: " r[i] > "/dev/stderr"; print 99; exit }
        runs++
      }
      print runs
    }'
}
check "the readings are the replay's blocks in its order, broken only where the server was" \
  "runs=\$(runs_of_replay '$work/remote/out' '$work/direct/out'); [ \"\$runs\" -ge 1 ] && [ \"\$runs\" -le 2 ] || { echo \"runs: \$runs\"; false; }"
[ "$failures" -eq 0 ] || { echo "-- remote stderr"; cat "$work/remote/err"; echo "-- web stderr"; cat "$work/web/err"; }
finish "remote device"
