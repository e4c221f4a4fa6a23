#!/usr/bin/env bash
# tarq-top as a user sees it: run in tmux against the simulated device, the
# screen read back with capture-pane. Every wait is bounded; nothing is timed.
# Usage: top_tmux_test.sh TARQ_TOP TARQ_TRACE_CSV EXAMPLES_DIR
set -uo pipefail
top=$1
trace_csv=$2
examples=$3
work=$(mktemp -d)
sock="tarq-top-test-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tm new-session -d -s keep -x 100 -y 26
tm set-option -g remain-on-exit on

screen() { tm capture-pane -p -t "$1"; }
# Waits (at most 10 s) for the pane's screen to show a line matching the
# extended regular expression.
wait_for() {
  local pane=$1 pattern=$2
  for _ in $(seq 100); do
    screen "$pane" | grep -Eq -- "$pattern" && return 0
    sleep 0.1
  done
  fail "$pane: no line matches '$pattern'; the screen:"
  screen "$pane"
  return 1
}
# Waits (at most 10 s) for the program in the pane to end: the pane's shell
# writes its exit status to exit.status in the case folder.
wait_dead() {
  for _ in $(seq 100); do
    [ -s "$work/$1/exit.status" ] && return 0
    sleep 0.1
  done
  fail "$1: still running"
  return 1
}
exit_status() { cat "$work/$1/exit.status"; }
expect_screen() { # pane, pattern, what
  screen "$1" | grep -Eq -- "$2" || { fail "$1: $3 ('$2')"; screen "$1"; }
}
expect_ended_cleanly() { # pane, case folder
  wait_dead "$1" || return
  [ "$(exit_status "$1")" = 0 ] || fail "$1: exit status $(exit_status "$1"), not 0"
  [ "$(tm display -p -t "$1" '#{alternate_on}')" = 0 ] || fail "$1: still in the alternate screen"
  grep -q '^tarqsim: TARQInit(0) = 0$' "$2/err.log" || fail "$1: monitoring not stopped"
  grep -q '^tarqsim: TARQCloseDevice() = 0$' "$2/err.log" || fail "$1: device not closed"
}

# A case folder with setup.ini (debug level 1, scan, status bytes) and a
# device description.
make_case() { # name, interval, description text
  mkdir -p "$work/$1"
  printf '[setting]\ndebug_level = 1\n[monitor]\ninterval = %s\nauto_scan = 1\ncheck_status = 1\n' \
    "$2" > "$work/$1/setup.ini"
  printf '%b' "$3" > "$work/$1/device.ini"
}
start_top() { # name, then environment assignments
  local name=$1
  shift
  tm new-session -d -s "$name" -x 100 -y 26 -c "$work/$name" \
    "env TARQ_SIM_DEVICE=device.ini $* '$top' 2>err.log; echo \$? > exit.status"
}

# Fixed raw values: CO2 above the ventilation rule, the rest within their
# guidance; TH raw values that the conversions give as 22.47 degC, 45.00 %.
fixed='[HCHO]\nraw = 4\n[PM]\nraw = 134\nraw2 = 207\n[CO2]\nraw = 1500\nstatus = 3\n'
fixed+='[CO]\nraw = 7\n[O3]\nraw = 3\n[TVOC]\nraw = 199\n[TH]\nraw = 25267\nraw2 = 26739\n'

check_fixed_values() {
  make_case fixed 100 "$fixed"
  start_top fixed
  wait_for fixed '^CO2 ' || return
  wait_for fixed 'last round [0-9]{2}:[0-9]{2}:[0-9]{2} UTC'
  # name, now, unit, min, mean, max, [history], status, band
  local rows=(
    '^HCHO +0\.04 ppm +0\.04 +0\.04 +0\.04 .* +- ok \[3\]$'
    '^PM2\.5 +13\.4 µg/m³ +13\.4 +13\.4 +13\.4 .* +- ok \[1\]$'
    '^PM10 +20\.7 µg/m³ +20\.7 +20\.7 +20\.7 .* +- ok \[1\]$'
    '^CO2 +1500 ppm +1500 +1500 +1500 .* +3 above \[4\]$'
    '^CO +0\.7 ppm +0\.7 +0\.7 +0\.7 .* +0 ok \[1\]$'
    '^O3 +0\.03 ppm +0\.03 +0\.03 +0\.03 .* +0 ok \[2\]$'
    '^TVOC +0\.199 ppm +0\.199 +0\.199 +0\.199 .* +0 -$'
    '^Temp +22\.47 °C +22\.47 +22\.47 +22\.47 .* +- ok \[5\]$'
    '^RH +45\.00 % +45\.00 +45\.00 +45\.00 .* +- ok \[5\]$'
  )
  for row in "${rows[@]}"; do expect_screen fixed "$row" "row"; done
  expect_screen fixed 'library SIM 1\.0\.0 +device monitoring, every 100 ms' "header"
  expect_screen fixed '\[4\] ventilation rule, 1000 ppm' "band source"
  expect_screen fixed '[▁▂▃▄▅▆▇█]' "sparkline"
  local coloured
  coloured=$(tm capture-pane -e -p -t fixed)
  grep -q $'\e\\[31mabove \\[4\\]' <<<"$coloured" || fail "fixed: CO2's band not red"
  grep -q $'\e\\[32mok \\[3\\]' <<<"$coloured" || fail "fixed: HCHO's band not green"

  tm send-keys -t fixed i
  wait_for fixed '^Kind +PID +FW +SN +Status' || return
  expect_screen fixed '^HCHO +HC-S10 +1\.4\.2 +HC2301A0001 +-$' "HCHO identity"
  expect_screen fixed '^CO2 +CD-N40 +3\.0\.5 +CD2211C0093 +3$' "CO2 identity with status"
  expect_screen fixed '^TH +- +- +5A310C7E +-$' "TH serial"
  tm send-keys -t fixed i
  wait_for fixed '^CO2 +1500 ppm'

  # Too narrow: said, not drawn; wide again: drawn again.
  tm resize-window -t fixed -x 60 -y 26
  wait_for fixed '^terminal too small: 60x26, tarq-top needs 80x22$'
  if screen fixed | grep -q '^CO2 '; then fail "fixed: table drawn on a small terminal"; fi
  tm resize-window -t fixed -x 100 -y 26
  wait_for fixed '^CO2 +1500 ppm'

  tm send-keys -t fixed q
  expect_ended_cleanly fixed "$work/fixed"
}

check_ctrl_c() {
  make_case ctrl_c 100 "$fixed"
  start_top ctrl_c
  wait_for ctrl_c '^CO2 +1500 ppm' || return
  [ "$(tm display -p -t ctrl_c '#{alternate_on}')" = 1 ] || fail "ctrl_c: not in the alternate screen"
  tm send-keys -t ctrl_c C-c
  expect_ended_cleanly ctrl_c "$work/ctrl_c"
}

# SIGTERM: the terminal is given back and the device closed, then the
# process ends by the signal (the pane's shell reports 128 + 15).
check_sigterm() {
  make_case sigterm 100 "$fixed"
  start_top sigterm
  wait_for sigterm '^CO2 +1500 ppm' || return
  local shell_pid
  shell_pid=$(tm display -p -t sigterm '#{pane_pid}')
  kill -TERM $(ps -o pid= --ppid "$shell_pid")
  wait_dead sigterm || return
  [ "$(exit_status sigterm)" = 143 ] || fail "sigterm: exit status $(exit_status sigterm), not 143"
  [ "$(tm display -p -t sigterm '#{alternate_on}')" = 0 ] || fail "sigterm: still in the alternate screen"
  grep -q '^tarqsim: TARQCloseDevice() = 0$' "$work/sigterm/err.log" || fail "sigterm: device not closed"
}

# NO_COLOR set and not empty turns the colours off; set but empty it is
# ignored, as the convention says.
check_no_colour() {
  local cases=( # name, environment, colours expected
    'no_colour NO_COLOR=1 no'
    'empty_no_colour NO_COLOR= yes'
  )
  local row name env want coloured
  for row in "${cases[@]}"; do
    read -r name env want <<<"$row"
    make_case "$name" 100 "$fixed"
    start_top "$name" "$env"
    wait_for "$name" '^CO2 +1500 ppm .* above \[4\]$' || continue
    coloured=no
    tm capture-pane -e -p -t "$name" | grep -q $'\e\\[3[0-7]m' && coloured=yes
    [ "$coloured" = "$want" ] || fail "$name: colours $coloured with $env"
    tm send-keys -t "$name" q
    expect_ended_cleanly "$name" "$work/$name"
  done
}

check_ascii_locale() {
  make_case ascii 100 "$fixed"
  start_top ascii LC_ALL=C LANG=C
  wait_for ascii '^PM2\.5 +13\.4 ug/m3 ' || return
  expect_screen ascii '^Temp +22\.47 C ' "ASCII degrees"
  if screen ascii | grep -q '[µ³°▁▂▃▄▅▆▇█]'; then fail "ascii: UTF-8 on a C locale"; fi
  tm send-keys -t ascii q
  expect_ended_cleanly ascii "$work/ascii"
}

# The shipped trace, ten times as fast and once: its values, CO's error
# reports and failed identity, then every sensor stale.
check_replayed_trace() {
  make_case replay 100 "[device]\ntrace = $examples/devices/recorded.trace\ntrace_speed = 10\n"
  "$trace_csv" "$examples/devices/recorded.trace" "$work/replay/table.csv" || fail "replay: no CSV"
  start_top replay
  wait_for replay '^CO2 .* STALE$' || return
  expect_screen replay 'device monitoring, no readings' "header once every sensor is stale"
  expect_screen replay '^errors +CO 3× \(last -7\)$' "error counts"
  expect_screen replay '^last error +CO code -7 at [0-9:]{8} UTC$' "last error"
  # CO2's statistics against the converter's table of the same trace.
  local stats
  stats=$(awk -F, 'NR > 1 { v = $5; if (n == 0 || v < lo) lo = v; if (n == 0 || v > hi) hi = v;
                    s += v; n++; last = v }
                    END { printf "%d ppm +%d +%.0f +%d", last, lo, s / n, hi }' "$work/replay/table.csv")
  expect_screen replay "^CO2 +$stats " "CO2 statistics"
  tm send-keys -t replay i
  wait_for replay '^CO +identity query failed \(status -20\)$'
  tm send-keys -t replay i r
  wait_for replay '^errors +none$'
  expect_screen replay '^CO2 +[0-9]+ ppm +- +- +- ' "statistics after the reset"
  tm send-keys -t replay q
  expect_ended_cleanly replay "$work/replay"
}

check_not_a_terminal() {
  make_case pipe 100 "$fixed"
  local status=0
  (cd "$work/pipe" && TARQ_SIM_DEVICE=device.ini "$top" </dev/null >out.log 2>err.log) || status=$?
  [ "$status" = 2 ] || fail "pipe: exit status $status, not 2"
  grep -q '^tarq-top: needs a terminal' "$work/pipe/err.log" || fail "pipe: no message"
  [ ! -s "$work/pipe/out.log" ] || fail "pipe: drew on standard output"
}

for check in check_fixed_values check_ctrl_c check_sigterm check_no_colour check_ascii_locale \
  check_replayed_trace check_not_a_terminal; do
  before=$failures
  $check
  [ "$failures" = "$before" ] && echo "ok: $check"
done
echo "tarq-top: $failures failures"
[ "$failures" = 0 ]
