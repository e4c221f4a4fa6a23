#!/usr/bin/env bash
# rooms_test.sh SOURCE TARQ_WEB TARQ_MQTT MOSQUITTO MOSQUITTO_SUB: several rooms, each with its own
# module. Three tarq-web instances, three stand-in devices with serial
# numbers and fixed readings of their own, are scraped by one real
# Prometheus and bridged by three tarq-mqtt instances, each on the remote
# device pointed at its own tarq-web, to one mosquitto. Home Assistant's
# discovery holds three devices with three distinct ids, each the same
# again after its bridge restarts; each bridge's state is its own
# tarq-web's /api/state, and Prometheus holds each instance's values under
# that instance's label, none mixed.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
web=$2
mqtt=$3
mosquitto=$4
mosquitto_sub=$5
rooms=(1 2 3)
# Room n's module: each sensor's serial number and fixed raw values its own,
# so that a value in the wrong place cannot pass for the right one.
device_of() { # n
  local n=$1
  cat <<INI
[device]
seed = $((1000 + n))
[HCHO]
sn = HC-ROOM-$n
raw = $((3 * n))
[PM]
sn = PM-ROOM-$n
raw = $((100 + 10 * n))
raw2 = $((200 + 10 * n))
[CO2]
sn = CD-ROOM-$n
raw = $((500 + 100 * n))
[CO]
sn = CO-ROOM-$n
raw = $((5 * n))
[O3]
sn = OZ-ROOM-$n
raw = $((2 * n))
[TVOC]
sn = VC-ROOM-$n
raw = $((100 * n))
[TH]
sn = 0000000$n
raw = $((2200 + 50 * n))
raw2 = $((4000 + 100 * n))
INI
}

# -- three rooms' tarq-web ------------------------------------------------
declare -A web_url web_target
for n in "${rooms[@]}"; do
  d=$work/web$n
  mkdir -p "$d"
  cp "$root/examples/setup.ini" "$d/setup.ini"
  printf '[web]\nlisten = 127.0.0.1:0\n' >"$d/tarq-web.ini"
  device_of "$n" >"$d/device.ini"
  (cd "$d" && TARQ_SIM_DEVICE=$d/device.ini exec "$web" >out 2>err) &
  started+=($!)
  web_address "$d"
  web_url[$n]=$url
  web_target[$n]=${url#http://}
  web_target[$n]=${web_target[$n]%/}
done

# -- one Prometheus scraping all three ------------------------------------
start_prometheus "${web_target[1]}" "${web_target[2]}" "${web_target[3]}"

# -- one broker, three bridges on the remote devices ----------------------
mkdir -p "$work/broker"
start_broker "$work/broker" "$mosquitto"
# Everything the bridges publish that this test reads, in order, one line
# per message: the topic, a space, the payload.
"$mosquitto_sub" -h 127.0.0.1 -p "$broker_port" -v -t 'homeassistant/device/+/config' \
  -t 'tarq/+/state' -t 'tarq/+/availability' >"$work/messages" 2>"$work/sub.err" &
started+=($!)
until_true 30 grep -q 'New client connected' "$work/broker/log"

declare -A bridge_pid
start_bridge() { # n
  local d=$work/bridge$1
  (cd "$d" && TARQ_SIM_DEVICE=$d/device.ini exec "$mqtt" >>out 2>>err) &
  bridge_pid[$1]=$!
  started+=($!)
}
for n in "${rooms[@]}"; do
  d=$work/bridge$n
  mkdir -p "$d"
  cp "$root/examples/setup.ini" "$d/setup.ini"
  printf '[mqtt]\nhost = 127.0.0.1\nport = %s\n' "$broker_port" >"$d/tarq-mqtt.ini"
  printf '[device]\nremote = http://%s\n' "${web_target[$n]}" >"$d/device.ini"
  start_bridge "$n"
done

# devices FROM_LINE: "serial id" for each device discovery config in the
# messages from that line on, one line per device, sorted by serial.
devices() {
  tail -n +"$1" "$work/messages" | python3 -c '
import json, sys
found = {}
for line in sys.stdin:
    topic, _, payload = line.rstrip("\n").partition(" ")
    parts = topic.split("/")
    if len(parts) != 4 or parts[1] != "device" or not payload:
        continue
    device = json.loads(payload)["dev"]
    found[device["serial_number"]] = parts[2] + " " + ",".join(device["identifiers"])
for serial in sorted(found):
    print(serial, found[serial])
'
}
three_devices() { # FROM_LINE
  [ "$(tail -n +"$1" "$work/messages" | grep -o '^homeassistant/device/[^/ ]*/config ' | sort -u |
    wc -l)" -ge 3 ]
}
check "three devices are discovered" "until_true 30 three_devices 1"
devices 1 >"$work/devices"
check "each room's module is a device of its own, with its own serial number" \
  "[ \"\$(cut -d' ' -f1 '$work/devices' | tr '\n' ' ')\" = 'HC-ROOM-1 HC-ROOM-2 HC-ROOM-3 ' ]"
check "each device's topic names its id, its only identifier" \
  "! awk '\$2 != \$3' '$work/devices' | grep >/dev/null ."
check "three distinct ids" "[ \"\$(cut -d' ' -f2 '$work/devices' | sort -u | wc -l)\" = 3 ]"
declare -A id_of
while read -r serial id _; do id_of[${serial#HC-ROOM-}]=$id; done <"$work/devices"
report() {
  for n in "${rooms[@]}"; do echo "-- bridge $n stderr"; cat "$work/bridge$n/err"; done
  echo "-- messages"; tail -n 30 "$work/messages"
  echo "-- prometheus"; tail -n 5 "$work/prometheus.log"
}
# Without the three devices, what follows has nothing to look at.
[ "$failures" -eq 0 ] || { report; finish "rooms"; exit; }

# quantities JSON: the quantities of a state document, as sorted JSON.
quantities() {
  python3 -c '
import json, sys
keys = ["hcho", "pm2_5", "pm10", "co2", "co", "o3", "tvoc", "temperature", "humidity"]
state = json.loads(sys.stdin.read() or "{}")
print(json.dumps({k: state[k] for k in keys if k in state}, sort_keys=True))
'
}
last_state() { # id: the quantities of the latest state the bridge of that id published
  grep "^tarq/$1/state " "$work/messages" | tail -n 1 | cut -d' ' -f2- | quantities
}
web_state() { # n
  curl -s --max-time 2 "${web_url[$1]}api/state" | quantities
}
full_state() { # id: its latest state has every quantity
  local state key
  state=$(grep "^tarq/$1/state " "$work/messages" | tail -n 1)
  for key in hcho pm2_5 pm10 co2 co o3 tvoc temperature humidity; do
    case $state in *"\"$key\":"*) ;; *) return 1 ;; esac
  done
}
for n in "${rooms[@]}"; do
  id=${id_of[$n]:-none}
  check "room $n's bridge publishes every quantity" "until_true 20 full_state '$id'"
  check "room $n's bridge state is its own tarq-web's /api/state" \
    "[ \"\$(last_state '$id')\" = \"\$(web_state $n)\" ]"
done
check "the rooms' states differ (a mix-up would show)" \
  "[ \"\$(for n in ${rooms[*]}; do web_state \$n; done | sort -u | wc -l)\" = 3 ]"

# -- each bridge stopped and started again: the same id -------------------
for n in "${rooms[@]}"; do
  kill -TERM "${bridge_pid[$n]}"
  status=0
  wait "${bridge_pid[$n]}" || status=$?
  check "room $n's bridge ends with status 0 on SIGTERM" "[ $status = 0 ]"
  for i in "${!started[@]}"; do [ "${started[$i]}" != "${bridge_pid[$n]}" ] || unset "started[$i]"; done
done
from=$(($(wc -l <"$work/messages") + 1))
for n in "${rooms[@]}"; do start_bridge "$n"; done
check "the restarted bridges publish their discovery again" "until_true 30 three_devices $from"
check "each restarted device keeps its id" "[ \"\$(devices $from)\" = \"\$(cat '$work/devices')\" ]"
online_again() { tail -n +"$from" "$work/messages" | grep >/dev/null "^tarq/$1/availability online$"; }
for n in "${rooms[@]}"; do
  check "room $n's device is online again under its id" "until_true 20 online_again '${id_of[$n]:-none}'"
done

# -- Prometheus: each instance's values under its own label ---------------
all_up() { [ "$(prom_value 'sum(up{job="tarq"})')" = 3 ]; }
scraped() { [ "$(prom_value 'count(tarq_co2_ratio)')" = 3 ]; }
check "Prometheus scrapes the three tarq-web instances" "until_true 60 all_up"
check "Prometheus has three series of each gauge" "until_true 60 scraped"
# compare_gauges N: each quantity's gauge of room N's /metrics beside what
# Prometheus holds under that instance's label, a line for each: "ok NAME"
# or "FAIL ...".
compare_gauges() {
  local instance=${web_target[$1]}
  prom_query "{instance=\"$instance\",__name__=~\"tarq_.+\"}" >"$work/prom$1.json"
  curl -s --max-time 2 "${web_url[$1]}metrics" | tr -d '\r' >"$work/metrics$1"
  python3 - "$work/metrics$1" "$work/prom$1.json" <<'PY'
import json, re, sys
held = {}
for series in json.load(open(sys.argv[2]))["data"]["result"]:
    labels = series["metric"]
    if set(labels) == {"__name__", "instance", "job"}:
        held[labels["__name__"]] = series["value"][1]
for line in open(sys.argv[1]):
    m = re.match(r"(tarq_[a-z0-9_]+) (\S+)$", line)
    if not m or m.group(1).endswith("_total"):
        continue  # the counters go on counting
    name, value = m.groups()
    got = held.get(name)
    same = got is not None and float(got) == float(value)
    print(("ok " if same else "FAIL ") + name + ("" if same else ": Prometheus has %s, /metrics %s" % (got, value)))
PY
}
for n in "${rooms[@]}"; do
  compare_gauges "$n" >"$work/compared$n"
  while read -r word rest; do
    if [ "$word" = ok ]; then pass; else fail "room $n, instance ${web_target[$n]}: $rest"; fi
  done <"$work/compared$n"
  check "room $n: all nine quantities compared" "[ \$(wc -l <'$work/compared$n') = 9 ]"
  check "room $n: its instance's HCHO sensor is its own" \
    "[ \"\$(prom_value 'count(tarq_sensor_info{kind=\"HCHO\",sn=\"HC-ROOM-$n\",instance=\"${web_target[$n]}\"})')\" = 1 ]"
done
check "no serial number under another instance's label" \
  "[ \"\$(prom_value 'count(tarq_sensor_info{kind=\"HCHO\"})')\" = 3 ]"

[ "$failures" -eq 0 ] || report
finish "rooms"
