#!/usr/bin/env bash
# web_files_test.sh SOURCE PROGRAM [sanitized]: tarq-web with few files to
# open. Under a low `ulimit -n` it lowers max_connections to fit, and says
# so; when its files run out while it serves, it waits before each further
# accept instead of trying again at once (which spins a core), and serves
# again once files are free. With "sanitized" the files are not run out: a
# sanitizer's own checks then need a pipe, find no file for it, and abort.
set -uo pipefail
# shellcheck source=web_test_kit.sh
source "$(dirname "$0")/web_test_kit.sh"
root=$1
program=$2
sanitized=${3:-}
held=()
also_at_exit() { for fd in "${held[@]}"; do exec {fd}>&-; done; }

cp "$root/examples/setup.ini" "$work/setup.ini"
cat >"$work/tarq-web.ini" <<'INI'
[web]
listen = 127.0.0.1:0
max_connections = 2000
request_timeout = 30
INI
cd "$work"
(ulimit -n 64 && TARQ_SIM_DEVICE= exec "$program") >"$work/out" 2>"$work/err" &
pid=$!
started+=("$pid")
web_address "$work"
port=${url##*:}
port=${port%/}
get() { curl -s --max-time 5 "$@"; }

check "max_connections is lowered to what 64 files leave, and said on stderr" \
  "grep -qx 'tarq-web: max_connections lowered from 2000 to 32: the process may open 64 files (ulimit -n)' '$work/err'"
check "it serves meanwhile" "[ \"\$(get -o /dev/null -w '%{http_code}' ${url}api/state)\" = 200 ]"

if [ -z "$sanitized" ]; then
# Its files run out: the limit lowered to what it has open now, and more
# clients than that waiting to be accepted.
open_now=$(ls "/proc/$pid/fd" | wc -l)
prlimit --pid "$pid" --nofile=$((open_now + 2)):64
for _ in $(seq 10); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  held+=("$fd")
done
# Measured once it has taken what its limit lets it take.
files_used_up() { [ "$(ls "/proc/$pid/fd" | wc -l)" -ge $((open_now + 2)) ]; }
until_true 10 files_used_up
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(cpu)
sleep 2
after=$(cpu)
ticks=$(getconf CLK_TCK)
# A loop trying again at once takes the whole 2 s of a core; one that
# waits takes next to nothing. Half a second tells them apart.
check "out of files, it waits between accepts (CPU $((after - before)) of $((2 * ticks)) ticks)" \
  "[ $((after - before)) -lt $((ticks / 2)) ]"

for fd in "${held[@]}"; do exec {fd}>&-; done
held=()
prlimit --pid "$pid" --nofile=64:64
check "once files are free it serves again" \
  "[ \"\$(get --max-time 10 -o /dev/null -w '%{http_code}' ${url}api/state)\" = 200 ]"
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
check "it stops with status 0" "[ $status = 0 ]"
finish "web files"
