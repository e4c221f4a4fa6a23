#!/usr/bin/env bash
# prometheus_test.sh SOURCE PROGRAM [RUNNER]: a real Prometheus server (its
# own configuration, loopback, a temporary storage folder) scrapes tarq-web
# on a trace played once; once the trace has played out, Prometheus' query
# API returns the values /metrics gives.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
program=$2
runner=${3:-}
printf '[device]\ntrace = %s\ntrace_loop = 0\n' "$root/examples/devices/recorded.trace" >"$work/once.ini"
# The replay keeps its recorded 1 s; a setup interval of 20 s keeps the
# final values fresh (served) for the minute the comparison may take.
sed 's/^interval = .*/interval = 20000/' "$root/examples/setup.ini" >"$work/setup.ini"
printf '[web]\nlisten = 127.0.0.1:0\n' >"$work/tarq-web.ini"
cd "$work"
TARQ_SIM_DEVICE=$work/once.ini $runner "$program" >"$work/out" 2>"$work/err" &
started+=($!)
web_address "$work"
target=${url#http://}
target=${target%/}

start_prometheus "$target"

# The trace plays for about ten seconds: then the rounds stop.
rounds() { curl -s --max-time 2 "${url}metrics" | sed -n 's/^tarq_rounds_total //p' | tr -d '\r'; }
last=-1
for _ in $(seq 60); do
  sleep 1
  now=$(rounds)
  [ -n "$now" ] && [ "$now" = "$last" ] && [ "$now" -gt 0 ] && break
  last=$now
done
# Prometheus has scraped the final values once its count of rounds is the
# last one /metrics gave (one scrape takes them all at once).
final_scraped() {
  awk -v a="$(prom_value 'tarq_rounds_total{job="tarq"}')" -v b="$last" 'BEGIN { exit !(a != "" && a == b) }'
}
until_true 60 final_scraped
[ "$(prom_value 'up{job="tarq"}')" = 1 ] || { echo "FAIL: Prometheus does not see tarq-web up"; failures=$((failures + 1)); }
checked=0
while read -r name value; do
  got=$(prom_value "$name")
  if [ -z "$got" ] || ! awk -v a="$got" -v b="$value" 'BEGIN { exit !(a == b) }'; then
    echo "FAIL: $name: Prometheus has '$got', /metrics says $value"
    failures=$((failures + 1))
  fi
  checked=$((checked + 1))
done < <(curl -s --max-time 2 "${url}metrics" | tr -d '\r' | grep -E '^tarq_[a-z0-9_]+ ' )
[ "$checked" -ge 9 ] || { echo "FAIL: only $checked metrics compared"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then
  tail -5 "$work/prometheus.log"
fi
echo "prometheus: $checked compared, $failures failed"
[ "$failures" -eq 0 ]
