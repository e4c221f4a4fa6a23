#!/usr/bin/env bash
# web_e2e_test.sh SOURCE PROGRAM [RUNNER]: tarq-web against real clients:
# curl for the documents, the events and the faults a server meets, and
# promtool for the metrics. RUNNER (e.g. Wine's) runs the program.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
program=$2
runner=${3:-}
also_at_exit() { exec 7>&- 8>&- 9>&- 2>/dev/null; }

cp "$root/examples/setup.ini" "$work/setup.ini"
sed -i 's/^interval = .*/interval = 100/' "$work/setup.ini"
cat >"$work/tarq-web.ini" <<'INI'
[web]
listen = 127.0.0.1:0
request_timeout = 1
max_connections = 8
max_event_clients = 3
INI
cd "$work"
TARQ_SIM_DEVICE= $runner "$program" >"$work/out" 2>"$work/err" &
pid=$!
started+=("$pid")
web_address "$work"
port=${url##*:}
port=${port%/}
get() { curl -s --max-time 5 "$@"; }

# A client that stays for the first ping (15 s), read at the end.
get -N --max-time 20 ${url}api/events >"$work/pinged" &
pinged=$!

# The documents, once a round is in them: the first reading may come late
# on a loaded machine.
round_served() {
  get ${url}api/state | grep -q '"time":"20' && [ "$(get ${url}api/history.csv | wc -l)" -ge 2 ]
}
until_true 30 round_served
check "state has every quantity and a time" \
  "get ${url}api/state | grep >/dev/null '\"co2\":.*\"temperature\":.*\"time\":\"20'"
check "device has the library version" "get ${url}api/device | grep >/dev/null '\"library_version\":\"SIM'"
check "history of one quantity" "get '${url}api/history?quantity=co2' | grep >/dev/null '\"points\":\[\['"
get "${url}api/history.csv" -D "$work/csv-head" -o "$work/history.csv"
check "history as CSV, with the converter's columns" \
  "head -n 1 '$work/history.csv' | grep >/dev/null '^time (UTC),HCHO ([^)]*),.*,CO2 (ppm),CO2 status,.*,RH (%)$'"
check "every CSV row has the header's columns" \
  "[ \"\$(awk -F, '{ print NF }' '$work/history.csv' | sort -u | wc -l)\" = 1 ] && [ \"\$(wc -l <'$work/history.csv')\" -ge 2 ]"
check "the CSV is served as one" "grep -qi '^content-type: text/csv' '$work/csv-head'"
check "history of no quantity is refused" \
  "[ \"\$(get -o /dev/null -w '%{http_code}' ${url}api/history)\" = 400 ]"
check "the page is served with its script" \
  "get $url | grep >/dev/null '<script src=\"app.js\"' && get ${url}app.js | grep >/dev/null EventSource"
check "the state carries the Air Quality Index, provisional on its first hour" \
  "get ${url}api/state | grep >/dev/null '\"aqi\":{.*\"overall\":{[^}]*\"hours\":1,[^}]*\"provisional\":true'"
# PM's first reading may come later than CO's on a loaded machine: its index
# is waited for, not assumed.
aqi_in_metrics() { get "${url}metrics" | grep >/dev/null "^tarq_aqi{pollutant=\"$1\"} [0-9]"; }
check "the metrics carry each pollutant's index" "until_true 10 aqi_in_metrics pm2_5"
if command -v promtool >/dev/null; then
  check "promtool finds nothing to say of /metrics" \
    "get ${url}metrics | promtool check metrics >$work/lint 2>&1"
  [ -s "$work/lint" ] && cat "$work/lint"
fi

# Events: the device, then the state, then numbered rounds; a client that
# reconnects with the last id it saw gets what came after it.
get -N --max-time 2 ${url}api/events >"$work/events"
check "events begin with the device and the state" \
  "[ \"\$(grep '^event:' $work/events | head -2 | tr '\n' ' ')\" = 'event: device event: state ' ]"
ids=$(sed -n 's/^id: //p' "$work/events" | tr -d '\r')
first=$(echo "$ids" | head -1)
check "rounds are numbered in order" "[ -n \"$first\" ] && [ \"\$(echo \"$ids\" | sort -n)\" = \"$ids\" ]"
get -N --max-time 1 -H "Last-Event-ID: $first" ${url}api/events >"$work/resumed"
check "a reconnect gets what came after its last id" \
  "[ \"\$(sed -n 's/^id: //p' $work/resumed | head -1 | tr -d '\r')\" = $((first + 1)) ]"

# Faults: each answered, and the server goes on serving the others.
code() { get -o /dev/null -w '%{http_code}' "$@"; }
check "a foreign Host is refused" "[ \"\$(code -H 'Host: evil.example' ${url}api/state)\" = 421 ]"
check "an Origin gets no CORS without allow_origin" \
  "! get -i -H 'Origin: http://evil.example' ${url}api/state | grep -i >/dev/null access-control"
check "POST is refused" "[ \"\$(code -X POST ${url}api/state)\" = 405 ]"
check "the start-up names the port taken for port 0" "[ '$port' -gt 0 ]"
check "a Host that only begins with localhost is refused" \
  "[ \"\$(code -H 'Host: localhost.evil.example' ${url}api/state)\" = 421 ]"
check "a bracketed Host that is no IPv6 address is refused" \
  "[ \"\$(code -H 'Host: [evil.example]' ${url}api/state)\" = 421 ]"
check "the events get no CORS without allow_origin" \
  "get -N --max-time 1 -i -H 'Origin: http://evil.example' ${url}api/events >'$work/evil-events'; grep -q '^HTTP/1.1 200 ' '$work/evil-events' && ! grep -qi access-control '$work/evil-events'"
# Raw requests: one answer, then the server closes (else timeout ends it: 124).
raw() {
  exec 6<>"/dev/tcp/127.0.0.1/$port"
  printf '%b' "$1" >&6
  timeout 5 cat <&6 >"$work/raw"
  local status=$?
  exec 6>&-
  return $status
}
check "HEAD of the events is the head alone, then the end" \
  "raw 'HEAD /api/events HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n' && head -1 '$work/raw' | grep >/dev/null ' 200 ' && ! grep -q '^event:' '$work/raw'"
check "two Host headers get 400" \
  "raw 'GET /api/state HTTP/1.1\\r\\nHost: localhost\\r\\nHost: evil.example\\r\\nConnection: close\\r\\n\\r\\n' && head -1 '$work/raw' | grep >/dev/null ' 400 '"
printf 'GARBAGE\r\n\r\n' >"$work/garbage"
exec 9<>/dev/tcp/127.0.0.1/$port
cat "$work/garbage" >&9
check "a malformed request gets 400" "timeout 3 head -1 <&9 | grep >/dev/null ' 400 '"
exec 9>&-
exec 8<>/dev/tcp/127.0.0.1/$port
printf 'GET /api/state HTTP/1.1\r\nHost: loc' >&8 # and no more: a slow client
check "others are served while a client is slow" "[ \"\$(code ${url}api/state)\" = 200 ]"
sleep 1.5
timeout 2 cat <&8 >/dev/null 2>&1
check "a slow client is cut off after the timeout" "[ $? -ne 124 ]"
exec 8>&-
exec 7<>/dev/tcp/127.0.0.1/$port
printf 'GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n' >&7 # read no further than its head
# The one that never reads is served before it holds its slot unread.
timeout 10 head -c 12 <&7 >"$work/unread-head"
get -N --max-time 30 ${url}api/events >"$work/second" &
second=$!
until_true 10 grep -q '^event: state' "$work/second"
# With the pinged client, the one that never reads and this one: the cap.
check "an event client beyond the cap is refused" \
  "kill -0 $pinged && [ \"\$(code ${url}api/events)\" = 503 ]"
kill "$second"
wait "$second"
rounds_before=$(get ${url}metrics | sed -n 's/^tarq_rounds_total //p' | tr -d '\r')
sleep 1
rounds_after=$(get ${url}metrics | sed -n 's/^tarq_rounds_total //p' | tr -d '\r')
check "readings keep their schedule meanwhile" "[ $((rounds_after - rounds_before)) -ge 5 ]"
exec 7>&-

wait "$pinged"
check "an event client is pinged while it stays" "grep -q '^event: ping' '$work/pinged'"

# since=: the seconds from then on only, in the JSON and in the CSV alike;
# both sent in chunks as they are read.
seconds=$(get "${url}api/history?quantity=co2" | grep -o '\[[0-9]*,' | tr -d '[,')
first_s=$(echo "$seconds" | head -1)
mid_s=$(echo "$seconds" | sed -n 4p)
last_s=$(echo "$seconds" | tail -1)
json_first() { get "${url}api/history?quantity=co2&since=$1" | grep -o '"points":\[\[[0-9]*' | grep -o '[0-9]*$'; }
csv_first() {
  local time
  time=$(get "${url}api/history.csv?since=$1" | sed -n 2p | cut -d, -f1)
  [ -z "$time" ] || date -u -d "$time" +%s
}
check "the history has seconds to choose from" "[ -n \"$mid_s\" ] && [ \"$mid_s\" -gt \"$first_s\" ]"
while read -r what since op expected; do
  found=$(${what}_first "$since")
  if [ "$op" = none ]; then
    check "$what since=$since: nothing" "[ -z \"$found\" ]"
  else
    check "$what since=$since: first second $op $expected (found ${found:-none})" \
      "[ -n \"$found\" ] && [ \"$found\" -$op $expected ]"
  fi
done <<CASES
json 0 eq $first_s
json $mid_s eq $mid_s
json $((mid_s + 1)) eq $((mid_s + 1))
json $((last_s + 86400)) none
csv 0 le $first_s
csv $mid_s eq $mid_s
csv $((mid_s + 1)) eq $((mid_s + 1))
csv $((last_s + 86400)) none
CASES
check "a since= that is no number is refused" \
  "[ \"\$(code '${url}api/history.csv?since=soon')\" = 400 ] && [ \"\$(code '${url}api/history?quantity=co2&since=1x')\" = 400 ]"
check "the CSV is sent in chunks" "grep -qi '^transfer-encoding: chunked' '$work/csv-head'"
get -I "${url}api/history.csv" -o "$work/csv-head-only"
check "HEAD of the CSV gets its head, with no body" \
  "grep -qi '^content-type: text/csv' '$work/csv-head-only'"
check "the CSV over HTTP/1.0 is the same text, ended by the close" \
  "get -0 '${url}api/history.csv?since=$mid_s' | sed -n 1,3p | cmp -s - <(get '${url}api/history.csv?since=$mid_s' | sed -n 1,3p)"

# Stopped by SIGTERM (Ctrl+C under Wine, where a console event comes from
# SIGINT): monitoring stopped, the device closed, status 0.
kill -"$([ -n "$runner" ] && echo INT || echo TERM)" "$pid"
status=0
wait "$pid" || status=$?
pid=
check "the stop signal ends it with status 0" "[ $status = 0 ]"
finish web
