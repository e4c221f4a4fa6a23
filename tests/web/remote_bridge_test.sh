#!/usr/bin/env bash
# remote_bridge_test.sh SOURCE TARQ_WEB TARQ_MQTT TARQ_DEMO [RUNNER]: the
# bridge at a distance from the module. tarq-web (run by RUNNER, e.g.
# Wine's) plays the shipped trace in a loop on the stand-in library; tarq-mqtt,
# here, on the stand-in's remote device pointed at it, publishes to a
# mosquitto started here. Every state it publishes holds, in physical units,
# the values tarq-demo (run by RUNNER too) prints for a round of the same
# trace, and the rounds come in the trace's order. tarq-web killed and
# started again on the same port, stopped for longer than the bridge's
# watchdog, and stopped for longer than the remote device waits on a silent
# server: each time the availability goes offline and online again, rounds
# resume, and no round comes twice.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
web=$2
mqtt=$3
demo=$4
runner=${5:-}
web_pid=
bridge_pid=
also_at_exit() { [ -n "$web_pid" ] && kill -CONT "$web_pid" 2>/dev/null; kill $bridge_pid $web_pid 2>/dev/null; }
trace=$root/examples/devices/recorded.trace
mkdir -p "$work/direct" "$work/web" "$work/bridge" "$work/broker"
for d in direct web bridge; do cp "$root/examples/setup.ini" "$work/$d/setup.ini"; done

# What tarq-demo prints for the trace replayed here, ten times faster: its
# output is written in blocks, so it is read once Ctrl+C has ended it, and
# the run is made longer until it holds all ten rounds (a slow Wine start).
printf '[device]\ntrace = %s\ntrace_speed = 10\ntrace_loop = 0\n' "$trace" >"$work/direct/device.ini"
for seconds in 2 5 10 20; do
  (cd "$work/direct" && TARQ_SIM_DEVICE=$work/direct/device.ini exec $runner "$demo" >out 2>err) &
  direct=$!
  sleep "$seconds"
  kill -INT "$direct"
  wait "$direct"
  [ "$(grep -c '^RH ' "$work/direct/out")" -ge 10 ] && break
done
tr -d '\r' <"$work/direct/out" >"$work/direct.out"

# The broker, on a free loopback port.
start_broker "$work/broker"

# Everything the bridge publishes, in the order the broker has it.
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -V mqttv311 -q 1 -v -t 'tarq/remote/#' \
  >"$work/sub" 2>"$work/sub.err" &
started+=("$!")
wait_for 100 "grep -q 'Received SUBSCRIBE' '$work/broker/log'" ||
  { echo "FAIL: the subscriber did not subscribe"; cat "$work/sub.err"; exit 1; }

start_web() { # listen address
  printf '[web]\nlisten = %s\n' "$1" >"$work/web/tarq-web.ini"
  printf '[device]\ntrace = %s\ntrace_loop = 1\n' "$trace" >"$work/web/device.ini"
  : >"$work/web/out"
  (cd "$work/web" && TARQ_SIM_DEVICE=$work/web/device.ini exec $runner "$web" >out 2>>err) &
  web_pid=$!
  web_address "$work/web"
}
start_web 127.0.0.1:0
port=${url##*:}
port=${port%/}

printf '[device]\nremote = http://127.0.0.1:%s\n' "$port" >"$work/bridge/device.ini"
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\ndevice_id = remote\ndiscovery = 0\n' "$broker_port" \
  >"$work/bridge/tarq-mqtt.ini"
(cd "$work/bridge" && TARQ_SIM_DEVICE=$work/bridge/device.ini exec "$mqtt" >out 2>err) &
bridge_pid=$!

states() { grep -c '^tarq/remote/state ' "$work/sub"; }
availability() { grep -c "^tarq/remote/availability $1\$" "$work/sub"; }
said() { grep -c "$1" "$work/bridge/err"; }
# rounds N: waits for N more states than there are now.
rounds() { local want=$(($(states) + $1)); wait_for 300 "[ \$(states) -ge $want ]"; }

check "the bridge publishes rounds" "wait_for 150 '[ \$(availability online) -ge 1 ]' && rounds 4"

# tarq-web killed and started again on the same port: the bridge's
# watchdog marks it offline, and the device reconnects to the new session.
kill -KILL "$web_pid"
wait "$web_pid" 2>/dev/null
web_pid=
check "killed: offline" "wait_for 200 '[ \$(availability offline) -ge 1 ]'"
start_web "127.0.0.1:$port"
check "started again: online" "wait_for 450 '[ \$(availability online) -ge 2 ]'"
check "started again: rounds resume" "rounds 3"

# Stopped a little longer than the watchdog allows, and not as long as the
# remote device waits on a silent server: its connection outlives the stop
# and what tarq-web played meanwhile arrives once it goes on. The watchdog's
# floor (5 s) makes the stop longer than a few seconds always, so a silence
# limit that short cuts the connection in every run. (Under Wine the
# signals go to the program's own process, which wine-run exec'd.)
lost_before=$(said 'connection lost')
kill -STOP "$web_pid"
check "stopped: offline" "wait_for 200 '[ \$(availability offline) -ge 2 ]'"
kill -CONT "$web_pid"
check "going on: online" "wait_for 200 '[ \$(availability online) -ge 3 ]'"
check "going on: rounds resume" "rounds 3"
check "the short stop keeps the connection" "[ \$(said 'connection lost') = $lost_before ]"

# Stopped until the remote device gives the silent server up: it
# reconnects to the same session once tarq-web goes on.
again_before=$(said 'connected again, readings resume')
silent_before=$(said 'connection lost: nothing arrived for')
kill -STOP "$web_pid"
check "stopped long: offline" "wait_for 200 '[ \$(availability offline) -ge 3 ]'"
check "the silent server is given up" "wait_for 300 '[ \$(said \"connection lost: nothing arrived for\") -gt $silent_before ]'"
kill -CONT "$web_pid"
check "the device reconnects to the session" \
  "wait_for 450 '[ \$(said \"connected again, readings resume\") -gt $again_before ]'"
check "going on long: online" "wait_for 200 '[ \$(availability online) -ge 4 ]'"
check "going on long: rounds resume" "rounds 3"

kill -INT "$bridge_pid"
status=0
wait "$bridge_pid" || status=$?
bridge_pid=
check "Ctrl+C ends the bridge with status 0" "[ $status = 0 ]"
check "and its last word is offline" "wait_for 100 '[ \$(availability offline) -ge 4 ]'"
check "the availability says each fault and its end, in order" \
  "[ \"\$(sed -n 's|^tarq/remote/availability ||p' '$work/sub' | tr '\n' ' ')\" = 'online offline online offline online offline online offline ' ]"

# The states against the rounds tarq-demo printed, split where the bridge
# went offline: the run before the kill, after it, after the short stop and
# after the long one.
while IFS= read -r line; do
  case $line in
    PASS*) pass ;;
    *) fail "${line#FAIL }" ;;
  esac
done < <(python3 - "$work/direct.out" "$work/sub" <<'EOF'
import json, re, sys
from decimal import Decimal

demo_out, sub_log = sys.argv[1], sys.argv[2]
def result(ok, name):
    print(("PASS " if ok else "FAIL ") + name)
    return ok

# tarq-demo's lines, each to its key in the state and the unit the state
# has it in (ppm, ug/m3, degC, %), which the line must name; its value is
# the printed integer times the printed step.
keys = {"HCHO": ("hcho", "ppm"), "PM2.5": ("pm2_5", "ug/m^3"), "PM10": ("pm10", "ug/m^3"),
        "CO2": ("co2", "ppm"), "CO": ("co", "ppm"), "O3": ("o3", "ppm"), "TVOC": ("tvoc", "ppm"),
        "TEMP": ("temperature", "C"), "RH": ("humidity", "%")}
kind_keys = {1: ["hcho"], 2: ["pm2_5", "pm10"], 4: ["co2"], 8: ["co"], 0x10: ["o3"],
             0x20: ["tvoc"], 0x40: ["temperature", "humidity"]}
reading = re.compile(r"^(\S+)\s+\[ unit: ([0-9.]+)\s+(\S+) \] : (-?\d+)\s*(?:\(status: (\d+)\))?$")
error = re.compile(r"^error_code: (-?\d+), name: ([0-9A-F]+)$")
rounds = []
other_units = []
for line in open(demo_out, encoding="utf-8").read().splitlines():
    m = reading.match(line)
    if m and m.group(1) in keys:
        if m.group(1) == "HCHO":
            rounds.append({})
        key, unit = keys[m.group(1)]
        if m.group(3) != unit:
            other_units.append(line)
        rounds[-1][key] = Decimal(m.group(4)) * Decimal(m.group(2))
        if m.group(5) is not None:
            rounds[-1][key + "_status"] = int(m.group(5))
    m = error.match(line)
    if m and rounds:
        for key in kind_keys.get(int(m.group(2), 16), []):
            rounds[-1][key] = None
# A kind's error sends its status key as null too, where it has one.
status_keys = {k for r in rounds for k in r if k.endswith("_status")}
for r in rounds:
    for key in [k for k, v in r.items() if v is None]:
        if key + "_status" in status_keys:
            r[key + "_status"] = None
quantities = {key for key, _ in keys.values()}
ok = result(len(rounds) == 10 and all(quantities <= set(r) for r in rounds),
            "tarq-demo printed the trace's ten rounds, each with its nine quantities")
ok = result(not other_units, "tarq-demo prints in the state's units: " + " | ".join(other_units)) and ok
# Each round is told by its values alone: the trace's rounds all differ.
ok = result(len({json.dumps(r, default=str, sort_keys=True) for r in rounds}) == len(rounds),
            "the trace's rounds differ from each other") and ok
if not ok:
    sys.exit(0)

segments = [[]]
times = []
bad = []
no_aqi = []
for line in open(sub_log, encoding="utf-8").read().splitlines():
    topic, _, payload = line.partition(" ")
    if topic == "tarq/remote/availability" and payload == "offline":
        segments.append([])
    if topic != "tarq/remote/state":
        continue
    state = json.loads(payload, parse_float=Decimal)
    times.append(state.pop("time", None))
    # The Air Quality Index is the bridge's average over hours, no round's
    # value: told apart here, and only said to be there.
    if not isinstance(state.pop("aqi", None), dict):
        no_aqi.append(payload)
    same = [i for i, r in enumerate(rounds)
            if set(state) <= set(r) and all(state[k] == r[k] for k in state)]
    complete = len(same) == 1 and set(state) == set(rounds[same[0]])
    if not same:
        bad.append(payload)
    segments[-1].append((same, complete, payload))
segments.pop()  # after the bridge's own offline at its exit
result(not bad, "each state holds the values of a round of the trace: " + " | ".join(bad))
result(not no_aqi, "each state carries the Air Quality Index: " + " | ".join(no_aqi))
# What arrived at once after a stop has one time: the order of the rounds
# tells them apart.
result(None not in times and times == sorted(times), "the states' times never go back")
result(len(segments) == 4 and all(sum(c for _, c, _ in s) >= 3 for s in segments),
       "several whole rounds in each run: " + str([sum(c for _, c, _ in s) for s in segments]))

# Within a run, one whole round after the other, as the trace has them;
# a part of a round only where a fault cut it, as the first state after it,
# being the round that followed the last whole one.
def runs_in_order():
    why = []
    for n, s in enumerate(segments):
        last = None
        for k, (same, complete, payload) in enumerate(s):
            if not complete:
                if k != 0 or n == 0 or not segments[n - 1]:
                    why.append("a part of a round within run %d: %s" % (n, payload))
                elif (segments[n - 1][-1][0][0] + 1) % len(rounds) not in same:
                    why.append("run %d opens with a part of another round: %s" % (n, payload))
                continue
            if last is not None and same[0] != (last + 1) % len(rounds):
                why.append("run %d: round %d after round %d" % (n, same[0], last))
            last = same[0]
    return why
why = runs_in_order()
result(not why, "in each run the rounds follow the trace: " + "; ".join(why))

# Across the short stop nothing was lost: the rounds go on as if the
# stop had not been. Across the long one, the round tarq-web played
# after it is not the one before it.
def whole(s):
    return [same[0] for same, complete, _ in s if complete]
if len(segments) == 4 and all(whole(s) for s in segments):
    result(whole(segments[2])[0] == (whole(segments[1])[-1] + 1) % len(rounds)
           and all(c for _, c, _ in segments[2]),
           "across the short stop the rounds go on, none lost or twice")
    result(whole(segments[3])[0] != whole(segments[2])[-1],
           "across the long stop the last round is not published again")
EOF
)

[ "$failures" -eq 0 ] || {
  echo "-- states"; cat "$work/sub"; echo "-- bridge stderr"; cat "$work/bridge/err"
  echo "-- web stderr"; cat "$work/web/err"
}
finish "remote bridge"
