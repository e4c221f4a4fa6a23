#!/usr/bin/env bash
# aqi_every_program_test.sh SOURCE TARQ_TRACE_CSV TARQ_WEB TARQ_MQTT TARQ_TOP:
# the same US Air Quality Index in every program for one replayed trace.
# The shipped recorded trace plays once in each program, ten times faster,
# and tarq-trace-csv --aqi scores the same trace; once the trace has ended,
# every pollutant's index, the overall, the pollutant that sets it, its
# hours and its standing are the same in the converter's last row,
# tarq-web's /api/state, tarq-mqtt's last state and tarq-top's screen.
#
# What this reaches: the first hour only. The programs count hours by their
# own clocks while a trace plays at its recorded pace (or a multiple of it),
# so a trace long enough for a final index would keep the test running for
# twelve hours; every index here is provisional, resting on one hour, and
# the averages compared are the means of every reading of the trace. The
# later hours, final indices and the NowCast's weights are the unit tests'
# (the core's, the bridge's and the dashboard's), whose clocks are given.
set -uo pipefail
root=$1
converter=$2
web=$3
mqtt=$4
top=$5
# shellcheck source=../web/web_test_kit.sh
source "$root/tests/web/web_test_kit.sh"
sock="tarq-aqi-test-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
also_at_exit() { tm kill-server 2>/dev/null; }

trace=$root/examples/devices/recorded.trace
for d in web mqtt top broker; do mkdir -p "$work/$d"; done
for d in web mqtt top; do
  cp "$root/examples/setup.ini" "$work/$d/setup.ini"
  printf '[device]\ntrace = %s\ntrace_speed = 10\ntrace_loop = 0\n' "$trace" >"$work/$d/device.ini"
done

# The index of each pollutant, then the overall's index, pollutant,
# hours and standing, one "name value" a line: what every program is
# reduced to.
# From the converter: the last row's columns, by their headings.
"$converter" --aqi "$trace" >"$work/table.csv" || { echo "FAIL: tarq-trace-csv --aqi"; exit 1; }
python3 - "$work/table.csv" >"$work/csv.aqi" <<'EOF'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='')))
last = rows[-1]
for name, key in (('PM2.5', 'pm2_5'), ('PM10', 'pm10'), ('O3', 'o3'), ('CO', 'co')):
    if name + ' AQI' in last and last[name + ' AQI']:
        print(key, last[name + ' AQI'])
        print(key + '_hours', last[name + ' AQI hours'])
        print(key + '_provisional', 'true' if last[name + ' AQI provisional'] == 'yes' else 'false')
print('overall', last['AQI'])
print('pollutant', last['AQI pollutant'])
print('provisional', 'true' if last['AQI provisional'] == 'yes' else 'false')
EOF
# From a JSON document's "aqi" (tarq-web's and tarq-mqtt's are one shape).
aqi_of_json() {
  python3 -c '
import json, sys
aqi = json.load(sys.stdin)["aqi"]
for key in ("pm2_5", "pm10", "o3", "co"):
    v = aqi.get(key)
    if v is not None and v["index"] is not None:
        print(key, v["index"])
        print(key + "_hours", v["hours"])
        print(key + "_provisional", str(v["provisional"]).lower())
o = aqi["overall"]
print("overall", o["index"])
print("pollutant", o["pollutant"])
print("provisional", str(o["provisional"]).lower())
print("hours", o["hours"])
'
}
# The converter gives no overall hours: the fewest of its pollutants'.
hours=$(sed -n 's/^[a-z0-9_]*_hours //p' "$work/csv.aqi" | sort -n | head -1)
echo "hours $hours" >>"$work/csv.aqi"
[ "$(grep -c . "$work/csv.aqi")" -ge 7 ] || fail "the converter scored no pollutant: $(cat "$work/csv.aqi")"
grep -qx 'provisional true' "$work/csv.aqi" || fail "the converter's index is final on a ten-second trace"

# tarq-web: /api/state once the trace has played (the last round's time
# stays the same for a second).
printf '[web]\nlisten = 127.0.0.1:0\n' >"$work/web/tarq-web.ini"
(cd "$work/web" && TARQ_SIM_DEVICE=device.ini exec "$web" >out 2>err) &
started+=($!)

# tarq-mqtt, on a mosquitto of the test's own.
start_broker "$work/broker"
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -V mqttv311 -q 1 -t 'tarq/aqi/state' >"$work/states" \
  2>"$work/sub.err" &
started+=($!)
wait_for 100 "grep -q 'Received SUBSCRIBE' '$work/broker/log'" ||
  { echo "FAIL: the subscriber did not subscribe"; cat "$work/sub.err"; exit 1; }
printf '[mqtt]\nhost = 127.0.0.1\nport = %s\ndevice_id = aqi\n' "$broker_port" >"$work/mqtt/tarq-mqtt.ini"
(cd "$work/mqtt" && TARQ_SIM_DEVICE=device.ini exec "$mqtt" >out 2>err) &
started+=($!)

# tarq-top in tmux, its screen read back.
tm new-session -d -s top -x 100 -y 26 -c "$work/top" \
  "env TARQ_SIM_DEVICE=device.ini '$top' 2>err.log"

# The trace has played in a program once it has had every round of it.
rounds=$(grep -c '^callback,[0-9]*,0x01,' "$trace")
wait_for 300 "[ \"\$(grep -c . '$work/states')\" -ge $rounds ]" ||
  fail "tarq-mqtt published $(grep -c . "$work/states") states of $rounds"
tail -n 1 "$work/states" | aqi_of_json >"$work/mqtt.aqi" || fail "no aqi in tarq-mqtt's last state"

web_address "$work/web"
# The state is the trace's last once its round count stops at the trace's.
web_rounds() { curl -s --max-time 5 "${url}metrics" | sed -n 's/^tarq_rounds_total \([0-9]*\)$/\1/p'; }
wait_for 300 "[ \"\$(web_rounds)\" = $rounds ]" || fail "tarq-web counted $(web_rounds) rounds of $rounds"
curl -s --max-time 5 "${url}api/state" | aqi_of_json >"$work/web.aqi" || fail "no aqi in tarq-web's state"

# The screen's AQI line: "AQI 59 Moderate  set by PM2.5 (NowCast),
# provisional (1 h)  PM2.5 59  PM10 19  O3 28  CO 8", once the trace has
# ended there: PM's row goes stale three intervals after its last reading.
screen() { tm capture-pane -p -t top; }
wait_for 300 "screen | grep >/dev/null '^PM2\.5 .* STALE$'" || { fail "tarq-top's trace did not end"; screen; }
screen | grep '^AQI ' | python3 -c '
import re, sys
line = sys.stdin.read()
m = re.match(r"AQI (\d+) [A-Za-z ]+?  set by (\S+) \([^)]*\)(, provisional \((\d+) h\))?((  \S+ [-\d]+)*)\s*$", line)
if not m:
    sys.exit("no AQI line: " + line)
keys = {"PM2.5": "pm2_5", "PM10": "pm10", "O3": "o3", "CO": "co"}
for name, index in re.findall(r"  (\S+) ([-\d]+)", m.group(5)):
    if index != "-":
        print(keys[name], index)
print("overall", m.group(1))
print("pollutant", keys[m.group(2)])
print("provisional", "true" if m.group(3) else "false")
if m.group(4):
    print("hours", m.group(4))
' >"$work/top.aqi" || fail "tarq-top's AQI line: $(screen | grep '^AQI ')"

# The converter's and the documents' whole, the screen's without each
# pollutant's hours and standing, which it does not show.
reduced() { grep -v '_hours \|_provisional ' "$1" | sort; }
for program in web mqtt; do
  if diff <(sort "$work/csv.aqi") <(sort "$work/$program.aqi") >"$work/$program.diff"; then
    pass
  else
    fail "tarq-$program's index differs from the converter's:"
    cat "$work/$program.diff"
  fi
done
if diff <(reduced "$work/csv.aqi") <(reduced "$work/top.aqi") >"$work/top.diff"; then
  pass
else
  fail "tarq-top's index differs from the converter's:"
  cat "$work/top.diff"
  screen
fi

echo "aqi in every program: $(tr '\n' ' ' <"$work/csv.aqi")"
tm send-keys -t top q
finish aqi_every_program
