#!/usr/bin/env bash
# trace_test.sh SOURCE PROGRAM TRACE_CSV [RUNNER]: tarq-web on the stand-in
# playing a recorded trace serves the session at /api/trace as the recorder
# writes it: a client from the start gets the head (every set-up call as
# recorded) and every callback's record as recorded, and the converter reads
# what it got to the recorded values; a client that comes later gets the
# same head, then the same records from then on, timed from the same start;
# HEAD gives the head alone; a foreign Host and a POST are refused.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
program=$2
converter=$3
runner=${4:-}
recorded=$root/examples/devices/recorded.trace
# The callbacks four seconds later than recorded: the first client is
# reading long before the first of them.
awk -F, -v OFS=, '$1 == "callback" { $2 += 4000000 } { print }' "$recorded" >"$work/later.trace"
printf '[device]\ntrace = %s\ntrace_loop = 0\n' "$work/later.trace" >"$work/once.ini"
cp "$root/examples/setup.ini" "$work/setup.ini"
printf '[web]\nlisten = 127.0.0.1:0\n' >"$work/tarq-web.ini"
cd "$work"
TARQ_SIM_DEVICE=$work/once.ini $runner "$program" >"$work/out" 2>"$work/err" &
started+=($!)
web_address "$work"

curl -sN --max-time 90 "${url}api/trace" >"$work/first.trace" &
started+=($!)

callbacks() { grep -c '^callback,' "$1"; }
expected=$(callbacks "$recorded")
# Waits (bounded) until file holds at least n callback records.
wait_for() {
  local file=$1 n=$2
  for _ in $(seq 600); do
    [ "$(callbacks "$file")" -ge "$n" ] && return 0
    sleep 0.1
  done
  return 1
}
# The later client connects once the first has three rounds.
wait_for first.trace $((3 * 8)) || fail "the first client got no three rounds: $(callbacks first.trace) records"
curl -sN --max-time 90 "${url}api/trace" >"$work/later.trace.got" &
started+=($!)
wait_for first.trace "$expected" || fail "the first client got $(callbacks first.trace) records of $expected"
# The later client has the last record too.
last=$(grep '^callback,' first.trace | tail -1)
for _ in $(seq 300); do
  [ "$(grep '^callback,' later.trace.got | tail -1)" = "$last" ] && break
  sleep 0.1
done

# The set-up calls and the monitor line, as recorded (their times aside).
calls() { sed -n '/^callback,/q; /^\(call\|monitor\),/p' "$1" | cut -d, -f1,3-; }
[ "$(head -1 first.trace)" = "tarq-trace,1" ] || fail "the first line is '$(head -1 first.trace)'"
grep -q '^start,[0-9-]*T[0-9:.]*Z$' first.trace || fail "no start line"
diff <(calls "$recorded") <(calls first.trace) >/dev/null || {
  fail "the head's calls differ from the recorded ones"; diff <(calls "$recorded") <(calls first.trace); }
# Every record as recorded, its offset aside.
records() { grep '^callback,' "$1" | cut -d, -f1,3-; }
diff <(records "$recorded") <(records first.trace) >/dev/null || {
  fail "the records differ from the recorded ones"; diff <(records "$recorded") <(records first.trace) | head; }
# The converter reads it, to the values of the trace played (times aside).
values() { "$converter" "$1" | cut -d, -f2-; }
if ! "$converter" first.trace >first.csv 2>first.err; then
  fail "tarq-trace-csv does not read the served trace: $(cat first.err)"
elif ! diff <(values "$work/later.trace") <(cut -d, -f2- first.csv) >/dev/null; then
  fail "the served trace converts to other values"
fi

# The later client: the same head, byte for byte (the same start and
# times), then the records from when it came, each as the first got it.
head_of() { sed -n '/^callback,/q; p' "$1"; }
diff <(head_of first.trace) <(head_of later.trace.got) >/dev/null || fail "the later client's head differs"
got_later=$(callbacks later.trace.got)
if [ "$got_later" -eq 0 ] || [ "$got_later" -ge "$expected" ]; then
  fail "the later client got $got_later records of $expected"
else
  diff <(grep '^callback,' first.trace | tail -n "$got_later") <(grep '^callback,' later.trace.got) \
    >/dev/null || fail "the later client's records are not the first's latest"
fi
"$converter" later.trace.got >/dev/null 2>&1 || fail "tarq-trace-csv does not read the later client's trace"

# HEAD: the stream's head and no body; a foreign host and a POST: refused.
head_reply=$(curl -sI --max-time 5 "${url}api/trace" | tr -d '\r')
grep -q '^HTTP/1.1 200' <<<"$head_reply" || fail "HEAD: $(head -1 <<<"$head_reply")"
grep -qi '^content-type: text/plain; charset=utf-8$' <<<"$head_reply" || fail "HEAD: no text/plain"
[ -z "$(curl -s --head --max-time 5 -o /dev/null -w '%{size_download}' "${url}api/trace" | tr -d 0)" ] ||
  fail "HEAD has a body"
code=$(curl -s --max-time 5 -o "$work/foreign" -w '%{http_code}' -H 'Host: rebound.example' "${url}api/trace")
[ "$code" = 421 ] || fail "a foreign Host gets $code"
grep -q '^tarq-trace' "$work/foreign" && fail "a foreign Host gets the trace"
code=$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' -X POST "${url}api/trace")
[ "$code" = 405 ] || fail "a POST gets $code"

echo "trace: $(callbacks first.trace) records from the start, $got_later later, $failures failed"
[ "$failures" -eq 0 ]
