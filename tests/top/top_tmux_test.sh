#!/usr/bin/env bash
# tarq-top as a user sees it: run in tmux against the simulated device, the
# screen read back with capture-pane. Every wait is bounded; nothing is timed.
# Usage: top_tmux_test.sh TARQ_TOP TARQ_TRACE_CSV EXAMPLES_DIR [TARQ_WEB]
# (with tarq-web, also against the stand-in's remote device).
set -uo pipefail
top=$1
trace_csv=$2
examples=$3
web=${4:-}
web_pid=
# The kind no program knows, as the shipped unknown-kind.ini and
# recorded.trace write it: CMake's, from tests/support/unknown_kind.h.
unknown_kind=${TARQ_UNKNOWN_KIND:?TARQ_UNKNOWN_KIND is set by tests/CMakeLists.txt}
# The work folder, fail and the wait for tarq-web's address are the web
# tests' own.
# shellcheck source=../web/web_test_kit.sh
source "$(dirname "$0")/../web/web_test_kit.sh"
sock="tarq-top-test-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
also_at_exit() { tm kill-server 2>/dev/null; [ -z "$web_pid" ] || kill "$web_pid" 2>/dev/null; }

tm new-session -d -s keep -x 100 -y 26
tm set-option -g remain-on-exit on

screen() { tm capture-pane -p -t "$1"; }
# Waits (at most 10 s) for the pane's screen to show a line matching the
# extended regular expression.
wait_for() {
  local pane=$1 pattern=$2
  for _ in $(seq 100); do
    screen "$pane" | grep -E >/dev/null -- "$pattern" && return 0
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
  screen "$1" | grep -E >/dev/null -- "$2" || { fail "$1: $3 ('$2')"; screen "$1"; }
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
# The program's arguments come from top_args; its standard error goes to
# err.log, or stays on the pane when top_err is "pane".
start_top() { # name, then environment assignments
  local name=$1 errors='2>err.log'
  shift
  [ "${top_err:-}" = pane ] && errors=''
  tm new-session -d -s "$name" -x 100 -y 26 -c "$work/$name" \
    "env TARQ_SIM_DEVICE=device.ini $* '$top' ${top_args:-} $errors; echo \$? > exit.status"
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
  # The Air Quality Index of the first hour, provisional: PM2.5's 59 sets it,
  # dark on the yellow of Moderate (the eight colours' or the 256's).
  expect_screen fixed \
    '^AQI 59 Moderate  set by PM2\.5 \(NowCast\), provisional \(1 h\)  PM2\.5 59  PM10 19  O3 28  CO 8$' \
    "AQI line"
  grep -Eq $'\e\\[30m\e\\[(43|48;5;226)mAQI 59 Moderate\e' <<<"$coloured" ||
    fail "fixed: the AQI not on Moderate's yellow"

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
  if screen fixed | grep >/dev/null '^CO2 '; then fail "fixed: table drawn on a small terminal"; fi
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
# ignored, as the convention says; --no-color turns them off too.
check_no_colour() {
  local cases=( # name, environment, option, colours expected
    'no_colour NO_COLOR=1 - no'
    'empty_no_colour NO_COLOR= - yes'
    'no_colour_option NO_COLOR= --no-color no'
  )
  local row name env option want coloured
  for row in "${cases[@]}"; do
    read -r name env option want <<<"$row"
    [ "$option" = - ] && option=''
    make_case "$name" 100 "$fixed"
    top_args=$option start_top "$name" "$env"
    wait_for "$name" '^CO2 +1500 ppm .* above \[4\]$' || continue
    coloured=no
    tm capture-pane -e -p -t "$name" | grep >/dev/null $'\e\\[3[0-7]m' && coloured=yes
    [ "$coloured" = "$want" ] || fail "$name: colours $coloured with $env"
    # The AQI line: on its category's colour, or bold without one.
    expect_screen "$name" '^AQI 59 Moderate  set by PM2\.5' "AQI line"
    if [ "$want" = no ]; then
      tm capture-pane -e -p -t "$name" | grep -E >/dev/null $'\e\\[(4[0-7]|48;5;[0-9]+)m' &&
        fail "$name: a background colour with $env $option"
      tm capture-pane -e -p -t "$name" | grep >/dev/null $'\e\\[1mAQI 59 Moderate\e' ||
        fail "$name: the AQI not bold without colour"
    fi
    tm send-keys -t "$name" q
    expect_ended_cleanly "$name" "$work/$name"
  done
}

# ASCII on a C locale, and by --ascii on a UTF-8 one.
check_ascii_locale() {
  local cases=( # name@environment@option
    'ascii@LC_ALL=C LANG=C@'
    'ascii_option@LC_ALL=C.UTF-8@--ascii'
  )
  local row name env option
  for row in "${cases[@]}"; do
    IFS='@' read -r name env option <<<"$row"
    make_case "$name" 100 "$fixed"
    top_args=$option start_top "$name" "$env"
    wait_for "$name" '^PM2\.5 +13\.4 ug/m3 ' || continue
    expect_screen "$name" '^Temp +22\.47 C ' "ASCII degrees"
    if screen "$name" | grep >/dev/null '[µ³°▁▂▃▄▅▆▇█]'; then fail "$name: UTF-8 with $env $option"; fi
    tm send-keys -t "$name" q
    expect_ended_cleanly "$name" "$work/$name"
  done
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
                    END { printf "\\(%d\\) ppm +%d +%.0f +%d", last, lo, s / n, hi }' "$work/replay/table.csv")
  expect_screen replay "^CO2 +$stats " "CO2 statistics"
  tm send-keys -t replay i
  wait_for replay '^CO +identity query failed \(status -20\)$'
  tm send-keys -t replay i r
  wait_for replay '^errors +none$'
  expect_screen replay '^CO2 +\([0-9]+\) ppm +- +- +- ' "statistics after the reset"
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

# The setup's sensor enables, all on (for a case without the scan).
all_enables='[sensor]\nHCHO = 1\nPM = 1\nCO2 = 1\nCO = 1\nO3 = 1\nTVOC = 1\nTH = 1\n'
setup_line() { # name, text appended to the case's setup.ini
  printf '%b' "$2" >> "$work/$1/setup.ini"
}
set_setup() { # name, key, value: under the section that holds the key
  sed -i "s/^$2 = .*/$2 = $3/" "$work/$1/setup.ini"
}

# What each row tells: sensors that only ever report errors read failing
# with their last code; the status column only with check_status; kinds the
# program does not decode counted on a line of their own.
check_row_states() {
  make_case errors_only 100 ''
  cp "$examples/devices/two-sensors.ini" "$work/errors_only/device.ini"
  set_setup errors_only auto_scan 0
  setup_line errors_only "$all_enables"
  make_case no_status 100 "$fixed"
  set_setup no_status check_status 0
  make_case unknown_kind 100 ''
  cp "$examples/devices/unknown-kind.ini" "$work/unknown_kind/device.ini"
  local cases=( # name@a line the screen shows once rounds came@a line it must not show
    'errors_only@^HCHO +failing: [0-9]+× error reports, last code -4 \(not attached\)$@^HCHO +waiting'
    'errors_only@^O3 +failing: [0-9]+× error reports, last code -4 \(not attached\)$@^O3 +waiting'
    'errors_only@^CO2 +[0-9]+ ppm .* (ok|above) \[4\]$@^CO2 +failing'
    'errors_only@^errors +HCHO [0-9]+× \(last -4 \(not attached\)\)  PM @^errors +none'
    'no_status@^CO2 +1500 ppm +1500 +1500 +1500 +[▁▂▃▄▅▆▇█]+ +above \[4\]$@ 3 above'
    'no_status@^Name .* History +Band$@ St '
    "unknown_kind@^other kinds +$unknown_kind [0-9]+× \\(last 01 02 0A \\| FF\\)\$@^other kinds +none"
  )
  local started=' ' row name shows hides
  for row in "${cases[@]}"; do
    IFS='@' read -r name shows hides <<<"$row"
    [[ $started == *" $name "* ]] || { start_top "$name"; started+="$name "; }
    wait_for "$name" "$shows" || continue
    if screen "$name" | grep -E >/dev/null -- "$hides"; then fail "$name: shows '$hides'"; screen "$name"; fi
  done
  for name in errors_only no_status unknown_kind; do
    tm send-keys -t "$name" q
    expect_ended_cleanly "$name" "$work/$name"
  done
}

# The library's standard error never lands on the screen, and nothing of
# it is lost: while the screen is up it goes to the event log, and all of
# it is written out once the terminal is given back.
check_library_stderr() {
  make_case debug_lines 100 "$fixed"
  set_setup debug_lines debug_level 2
  top_err=pane start_top debug_lines
  wait_for debug_lines '^CO2 +1500 ppm' || return
  wait_for debug_lines 'last round [0-9:]{8}'
  if screen debug_lines | grep >/dev/null 'tarqsim:'; then
    fail "debug_lines: the library's lines on the screen"
    screen debug_lines
  fi
  tm send-keys -t debug_lines e
  wait_for debug_lines '^[0-9:]{8} UTC  stderr: tarqsim: reading 0x04$'
  tm send-keys -t debug_lines q
  wait_dead debug_lines || return
  expect_screen debug_lines '^tarqsim: monitoring stopped: [0-9]+ readings' "closing line after the screen"
  expect_screen debug_lines '^tarqsim: TARQCloseDevice\(\) = 0$' "device closed, said after the screen"
}

# A terminal that cannot move the cursor is refused, by name.
check_dumb_terminal() {
  make_case dumb 100 "$fixed"
  start_top dumb TERM=dumb
  wait_dead dumb || return
  [ "$(exit_status dumb)" = 2 ] || fail "dumb: exit status $(exit_status dumb), not 2"
  grep -q "^tarq-top: the terminal 'dumb' cannot move the cursor" "$work/dumb/err.log" ||
    fail "dumb: no message naming the terminal"
  ! grep -q 'TARQOpenDevice' "$work/dumb/err.log" || fail "dumb: device opened"
}

# Lines that do not fit end with a mark; the too-small message is said
# whole, a part a line where one line cannot hold it.
check_cut_lines() {
  make_case cut 100 ''
  cp "$examples/devices/two-sensors.ini" "$work/cut/device.ini"
  set_setup cut auto_scan 0
  setup_line cut "$all_enables"
  start_top cut
  tm resize-window -t cut -x 200 -y 24 # wide enough for every kind's errors
  wait_for cut '^errors .*  TVOC [0-9]+× \(last -4 \(not attached\)\)$' || return
  tm resize-window -t cut -x 80 -y 24
  wait_for cut '^errors .*…$'
  [ "$(screen cut | grep '^errors ' | wc -m)" -le 81 ] || fail "cut: error line wider than 80"
  tm resize-window -t cut -x 40 -y 10
  wait_for cut '^40x10$' || return
  local part
  for part in '^terminal too small:$' '^tarq-top needs$' '^80x22$' '^q quits$'; do
    expect_screen cut "$part" "too-small message part"
  done
  tm send-keys -t cut q
  expect_ended_cleanly cut "$work/cut"
}

# The interval shown and used for staleness is the one the device delivers
# at: the shipped trace plays at its recorded 1 s against a setup of 1 ms.
check_delivered_interval() {
  make_case paced 1 "[device]\ntrace = $examples/devices/recorded.trace\ntrace_loop = 1\n"
  start_top paced
  wait_for paced 'every (99[0-9]|100[0-9]) ms \(measured; setup 1 ms\)$' || return
  local first
  first=$(screen paced | grep '^last round')
  for _ in $(seq 100); do # a round later
    [ "$(screen paced | grep '^last round')" != "$first" ] && break
    screen paced | grep >/dev/null 'STALE' && break
    sleep 0.1
  done
  if screen paced | grep >/dev/null 'STALE'; then fail "paced: stale between rounds"; screen paced; fi
  [ "$(screen paced | grep '^last round')" != "$first" ] || fail "paced: no further round"
  tm send-keys -t paced q
  expect_ended_cleanly paced "$work/paced"
}

# The history takes the width it has: the band column stays ten columns
# from the right edge at every width; the sparkline's scale is fixed per
# quantity (a steady 1500 ppm of CO2 draws at three quarters of 2000).
check_history_width() {
  make_case widths 100 "$fixed"
  start_top widths
  local columns
  for columns in 80 100 140; do
    tm resize-window -t widths -x "$columns" -y 26
    wait_pane_width widths "$columns" || continue
    wait_for widths "^Name .{$((columns - 19))}St Band$" || continue
    wait_for widths "^CO2.{$((columns - 13))}above \\[4\\]$" # ten columns from the edge
  done
  expect_screen widths '^CO2 +1500 ppm .*▆ +3 above' "CO2's bar at three quarters"
  expect_screen widths '^HCHO +0\.04 ppm .*▂ +- ok' "HCHO's bar at a fifth"
  tm send-keys -t widths q
  expect_ended_cleanly widths "$work/widths"
}

# Times in local time with their zone; UTC by --utc.
check_time_zone() {
  local cases=( # name|environment|option|zone shown
    'zone_local|TZ=XST-3||XST'
    'zone_utc|TZ=XST-3|--utc|UTC'
  )
  local row name env option zone
  for row in "${cases[@]}"; do
    IFS='|' read -r name env option zone <<<"$row"
    make_case "$name" 100 "$fixed"
    top_args=$option start_top "$name" "$env"
    wait_for "$name" "^last round [0-9]{2}:[0-9]{2}:[0-9]{2} $zone  setup" || continue
    tm send-keys -t "$name" q
    expect_ended_cleanly "$name" "$work/$name"
  done
}

# The options a user expects: the version, help, and a bad option named.
check_options() {
  local cases=( # arguments|exit status|stream|a line it shows
    '--version|0|out|^tarq-top [0-9]+\.[0-9]+\.[0-9]+$'
    '--help|0|out|^  --utc '
    '--bogus|2|err|^tarq-top: unknown option .--bogus.$'
  )
  local row args want stream line status out
  for row in "${cases[@]}"; do
    IFS='|' read -r args want stream line <<<"$row"
    status=0
    out=$("$top" $args 2>"$work/options.err") || status=$?
    [ "$stream" = out ] || out=$(cat "$work/options.err")
    [ "$status" = "$want" ] || fail "options $args: exit status $status, not $want"
    grep -Eq -- "$line" <<<"$out" || fail "options $args: no line '$line' in: $out"
  done
}

# A first run in a folder without setup.ini: how to name one, and where the
# sample is.
check_first_run() {
  mkdir -p "$work/first_run"
  start_top first_run
  wait_dead first_run || return
  [ "$(exit_status first_run)" = 1 ] || fail "first run: exit status $(exit_status first_run), not 1"
  grep -Eq '^tarq-top: cannot open setup\.ini; name the settings file with -s SETUP; a sample is /.+/setup\.ini$' \
    "$work/first_run/err.log" || fail "first run: $(cat "$work/first_run/err.log")"
}

# The help screen from each of its keys lists every key; any key returns.
check_help_keys() {
  make_case help 100 "$fixed"
  start_top help
  wait_for help '^CO2 +1500 ppm' || return
  local key line
  for key in '?' h F1; do
    tm send-keys -t help "$key"
    wait_for help '^Keys$' || continue
    for line in '^  q, F10 ' '^  \?, h, F1 ' '^  space ' '^  e ' '^  i ' '^  r ' \
      '^fixed scale per quantity: HCHO 0-0\.2 ppm, PM2\.5 0-50 µg/m³,' ' CO2 0-2000 ppm,' \
      ' RH 0-100 %\.$'; do
      expect_screen help "$line" "help after $key"
    done
    tm send-keys -t help x
    wait_for help '^CO2 +1500 ppm'
  done
  tm send-keys -t help F10
  expect_ended_cleanly help "$work/help"
}

# Space freezes the screen while readings go on being counted; again, it
# goes on.
check_pause() {
  make_case pause 100 "$fixed"
  start_top pause
  wait_for pause 'last round [0-9:]{8}' || return
  tm send-keys -t pause Space
  wait_for pause 'PAUSED, [0-9]+ reports since$' || return
  local frozen
  frozen=$(screen pause | grep '^last round')
  wait_for pause 'PAUSED, [0-9]{2,} reports since$' || return # rounds came meanwhile
  [ "$(screen pause | grep '^last round')" = "$frozen" ] || fail "pause: screen not frozen"
  tm send-keys -t pause Space
  for _ in $(seq 100); do
    [ "$(screen pause | grep '^last round')" != "$frozen" ] && break
    sleep 0.1
  done
  [ "$(screen pause | grep '^last round')" != "$frozen" ] || fail "pause: not going on"
  if screen pause | grep >/dev/null PAUSED; then fail "pause: still marked"; fi
  tm send-keys -t pause q
  expect_ended_cleanly pause "$work/pause"
}

# The event log: set-up, errors, a sensor going stale, with times.
check_event_log() {
  make_case events 100 "[device]\ntrace = $examples/devices/recorded.trace\ntrace_speed = 10\n"
  start_top events
  wait_for events '^CO2 .* STALE$' || return
  tm resize-window -t events -x 100 -y 60
  tm send-keys -t events e
  wait_for events '^Events, newest last' || return
  local line
  for line in '^[0-9:]{8} UTC  set-up: CO identity query failed \(status -20\)$' \
    '^[0-9:]{8} UTC  set-up: monitoring started' \
    '^[0-9:]{8} UTC  CO error report, code -7$' \
    '^[0-9:]{8} UTC  CO reports again after 1 error reports$' \
    '^[0-9:]{8} UTC  CO2 stale: no reading for three intervals$'; do
    expect_screen events "$line" "event"
  done
  tm send-keys -t events e
  wait_for events '^CO2 .* STALE$'
  tm send-keys -t events q
  expect_ended_cleanly events "$work/events"
}

# Arrow keys select a quantity and Enter opens its detail: its values, its
# sensor's identity, its band's limits and source, its error reports and a
# chart of the last hour with its min and max and a time axis.
check_detail_view() {
  make_case detail_co2 100 "$fixed"
  make_case detail_co 100 ''
  cp "$examples/devices/faulty-sensor.ini" "$work/detail_co/device.ini"
  local cases=( # name@Down presses@a line of the detail view
    'detail_co2@3@^CO2 \(ppm\)  now 1500  min 1500  mean 1500  max 1500$'
    'detail_co2@3@^sensor CO2  PID CD-N40  FW 3\.0\.5  SN CD2211C0093$'
    'detail_co2@3@^band  ok up to 1000 ppm  \[4\] ventilation rule, 1000 ppm$'
    'detail_co2@3@^error reports  none$'
    'detail_co2@3@^max 1500$'
    'detail_co2@3@^min 1500 +█+$'
    'detail_co2@3@^ +-60 min +-30 min +now$'
    'detail_co@4@^sensor CO  identity query failed \(status -20\)$'
    'detail_co@4@^error reports  [0-9]+, last code -7$'
    'detail_co@4@^band  ok up to 3\.492 ppm  \[1\] WHO 2021 guideline, 24 h mean$'
  )
  local row name downs line opened=' '
  for row in "${cases[@]}"; do
    IFS='@' read -r name downs line <<<"$row"
    if [[ $opened != *" $name "* ]]; then
      start_top "$name"
      wait_for "$name" '^CO2 +[0-9]+ ppm' || continue
      for _ in $(seq "$downs"); do tm send-keys -t "$name" Down; done
      tm send-keys -t "$name" Enter
      opened+="$name "
    fi
    wait_for "$name" "$line"
  done
  for name in detail_co2 detail_co; do
    tm send-keys -t "$name" Enter
    wait_for "$name" '^CO2 +[0-9]+ ppm'
    tm send-keys -t "$name" q
    expect_ended_cleanly "$name" "$work/$name"
  done
}

# tarq-web playing the shipped trace, ten times as fast and looped, into
# the case folder's web/, on the port given (0: one it chooses); sets
# web_pid and web_url.
start_web() { # case name, port
  local dir=$work/$1/web
  mkdir -p "$dir"
  cp "$examples/setup.ini" "$dir/setup.ini"
  printf '[web]\nlisten = 127.0.0.1:%s\n' "$2" >"$dir/tarq-web.ini"
  printf '[device]\ntrace = %s\ntrace_speed = 10\ntrace_loop = 1\n' \
    "$examples/devices/recorded.trace" >"$dir/device.ini"
  (cd "$dir" && TARQ_SIM_DEVICE=$dir/device.ini exec "$web" >out 2>err) &
  web_pid=$!
  web_started "$dir" || { fail "$1: tarq-web did not start"; cat "$dir/out" "$dir/err"; return 1; }
  web_url=${url%/}
}

# The module at a distance: tarq-top on the stand-in's remote device,
# against tarq-web playing the shipped trace. Once the trace has looped,
# each quantity's min and max are those of the converter's table of the
# trace, and the set-up answers are the trace's. The library's lines while
# the screen is up are in the event log, each naming the remote device:
# tarq-web killed, then started again on the same port.
check_remote_device() {
  make_case remote 100 ''
  start_web remote 0 || return
  local port=${web_url##*:}
  printf '[device]\nremote = %s\n' "$web_url" >"$work/remote/device.ini"
  "$trace_csv" "$examples/devices/recorded.trace" "$work/remote/table.csv" || fail "remote: no CSV"
  start_top remote
  wait_for remote '^CO2 ' || return
  expect_screen remote 'library SIM 1\.0\.0 +device monitoring' "header"
  # name on the screen, its unit, its column in the table
  local rows=('HCHO ppm 2' 'PM2\.5 µg/m³ 3' 'PM10 µg/m³ 4' 'CO2 ppm 5' 'CO ppm 7' 'O3 ppm 9'
    'TVOC ppm 11' 'Temp °C 13' 'RH % 14')
  local row name unit column range
  for row in "${rows[@]}"; do
    read -r name unit column <<<"$row"
    # The lowest and the highest as the table writes them, dots escaped.
    range=$(awk -F, -v c="$column" 'NR > 1 && $c != "" {
              if (n == 0 || $c + 0 < lo + 0) lo = $c; if (n == 0 || $c + 0 > hi + 0) hi = $c; n++ }
              END { gsub(/\./, "\\.", lo); gsub(/\./, "\\.", hi); print lo " " hi }' \
      "$work/remote/table.csv")
    wait_for remote "^$name +[^ ]+ $unit +${range% *} +[^ ]+ +${range#* } "
  done
  expect_screen remote '^errors +CO [0-9]+× \(last -7\)$' "CO's error reports"
  expect_screen remote "^other kinds +$unknown_kind [0-9]+× \\(last 01 02 0A \\| FF\\)\$" "the raw kind"
  tm send-keys -t remote i
  wait_for remote '^TH +- +- +5A310C7E +-$'
  expect_screen remote '^CO2 +CD-N40 +3\.0\.5 +CD2211C0093 ' "CO2's identity"
  expect_screen remote '^CO +identity query failed \(status -20\)$' "CO's failed identity"
  tm resize-window -t remote -x 140 -y 60 # room for the events, each whole
  tm send-keys -t remote i e
  wait_for remote '^Events, newest last' || return
  kill -KILL "$web_pid"
  wait "$web_pid" 2>/dev/null
  web_pid=
  local said="^[0-9:]{8} UTC  stderr: tarqsim: remote device http://127\.0\.0\.1:$port:"
  wait_for remote "$said connection lost"
  wait_for remote "$said reconnecting in 1 s"
  start_web remote "$port" || return
  wait_for remote "$said connected again, readings resume"
  tm send-keys -t remote e
  wait_for remote '^CO2 +[0-9]+ ppm'
  tm send-keys -t remote q
  expect_ended_cleanly remote "$work/remote"
  # Said before the screen came up, as the set-up's lines are: its interval
  # of 100 ms is not the served one.
  # The trace monitors the seven kinds and the unknown one.
  local served
  served=$(printf '0x%X' $((0x7F | unknown_kind)))
  grep -q "^tarqsim: remote device http://127\.0\.0\.1:$port: its server monitors the sensors $served every 1000 ms" \
    "$work/remote/err.log" || fail "remote: the served set-up not said"
}

# Up on the first row selects the last, and Enter opens that row's detail,
# not the first's.
check_up_wraps() {
  make_case up_wraps 100 "$fixed"
  start_top up_wraps
  wait_for up_wraps '^RH +45\.00 % ' || return
  tm send-keys -t up_wraps Up
  tm send-keys -t up_wraps Enter
  wait_for up_wraps '^RH \(%\)  now 45\.00  min 45\.00 '
  if screen up_wraps | grep >/dev/null '^HCHO (ppm)'; then fail "up_wraps: the first row's detail"; fi
  tm send-keys -t up_wraps Escape
  wait_for up_wraps '^CO2 +1500 ppm'
  tm send-keys -t up_wraps q
  expect_ended_cleanly up_wraps "$work/up_wraps"
}

# The detail view of a stale sensor says what its row says: the old value
# in parentheses, STALE, and the reading's age; not bold as a live value.
check_stale_detail() {
  make_case stale_detail 100 "[device]\ntrace = $examples/devices/recorded.trace\ntrace_speed = 10\n"
  start_top stale_detail
  wait_for stale_detail '^CO2 +\([0-9]+\) ppm .* STALE$' || return
  local value
  value=$(screen stale_detail | sed -nE 's/^CO2 +\(([0-9]+)\) ppm .*/\1/p')
  for _ in 1 2 3; do tm send-keys -t stale_detail Down; done
  tm send-keys -t stale_detail Enter
  wait_for stale_detail "^CO2 \\(ppm\\)  \\($value\\) STALE, last reading [0-9]+ s ago  min " || return
  if screen stale_detail | grep >/dev/null '^CO2 (ppm)  now '; then fail "stale_detail: shown as now"; fi
  if tm capture-pane -e -p -t stale_detail | grep 'STALE, last reading' | grep >/dev/null $'\e\\[1m'; then
    fail "stale_detail: the old value in bold"
  fi
  tm send-keys -t stale_detail q
  expect_ended_cleanly stale_detail "$work/stale_detail"
}

# A steady value's chart is a flat line on its least's row, not a bar up
# to its greatest.
check_flat_chart() {
  make_case flat_chart 100 "$fixed"
  start_top flat_chart
  wait_for flat_chart '^CO2 +1500 ppm' || return
  for _ in 1 2 3; do tm send-keys -t flat_chart Down; done
  tm send-keys -t flat_chart Enter
  wait_for flat_chart '^min 1500 +█+$' || return
  if screen flat_chart | grep -B1 '^min 1500' | sed -n 1p | grep >/dev/null '█'; then
    fail "flat_chart: a steady value drawn above its least's row"
    screen flat_chart
  fi
  tm send-keys -t flat_chart q
  expect_ended_cleanly flat_chart "$work/flat_chart"
}

# At the least width every footer line is whole or ends with a mark.
check_footer_fits() {
  make_case footer 100 "$fixed"
  start_top footer
  wait_for footer '^CO2 +1500 ppm' || return
  tm resize-window -t footer -x 80 -y 24
  wait_for footer '^Name .{61}St Band$' || return
  expect_screen footer '^q quit .* arrows\+Enter detail$' "the key line whole at 80 columns"
  local line
  while IFS= read -r line; do
    [ "${#line}" -le 80 ] || fail "footer: wider than 80: $line"
  done < <(screen footer)
  tm send-keys -t footer q
  expect_ended_cleanly footer "$work/footer"
}

# A trace of CO alone: five readings 100 ms apart, then only error reports
# (the stand-in's injected -10) for half a minute.
write_failing_trace() { # file
  {
    echo 'tarq-trace,1'
    echo 'start,2026-12-16T04:59:36.000397Z'
    echo 'call,4981,TARQDebugLevel,0,0'
    echo 'call,5035,TARQOpenDevice,0'
    echo 'call,5046,TARQShowVer,0,9,53494D20312E302E30'
    echo 'call,5060,TARQQuery,0,0x08'
    echo 'call,5080,TARQSensorInfo,0,0x08,080000004F5A2D453037000000312E312E33000000004F5A32333035453030333100000000000000'
    echo 'monitor,5096,100,0x08,0'
    echo 'call,5319,TARQInit,0,1'
    local i
    for i in $(seq 1 5); do echo "callback,${i}00000,0x08,0,0,2,0007,0,-"; done
    for i in $(seq 6 300); do echo "callback,${i}00000,0x08,-10,0,0,-,0,-"; done
    echo 'call,40000000,TARQInit,0,0'
    echo 'call,40000100,TARQCloseDevice,0'
  } > "$1"
}

# The log names a sensor's change as its row does (FAILING, not stale), and
# the stand-in's codes with their words beside the number.
check_failing_words() {
  make_case failing_log 100 "[device]\ntrace = failing.trace\n"
  set_setup failing_log check_status 0
  write_failing_trace "$work/failing_log/failing.trace"
  start_top failing_log
  wait_for failing_log '^CO +\(0\.7\) ppm .* FAILING$' || return
  expect_screen failing_log '^errors +CO [0-9]+× \(last -10 \(injected error\)\)$' "error count's code"
  expect_screen failing_log '^last error +CO code -10 \(injected error\) at ' "last error's code"
  tm send-keys -t failing_log e
  wait_for failing_log '^[0-9:]{8} UTC  CO failing: no reading for three intervals, error reports since$'
  expect_screen failing_log '^[0-9:]{8} UTC  CO error report, code -10 \(injected error\)$' "logged code"
  if screen failing_log | grep >/dev/null 'CO stale'; then fail "failing_log: logged stale, the row says FAILING"; fi
  tm send-keys -t failing_log q
  expect_ended_cleanly failing_log "$work/failing_log"
}

# Another library's codes are numbers only: a description with another
# version text.
check_foreign_codes() {
  make_case foreign 100 '[device]\nversion = TQ 2.0.0\n[CO2]\n[CO]\nerror_every = 1\nerror_code = -7\n'
  set_setup foreign auto_scan 0
  setup_line foreign '[sensor]\nCO2 = 1\nCO = 1\n'
  start_top foreign
  wait_for foreign '^CO +failing: [0-9]+× error reports, last code -7$' || return
  expect_screen foreign '^errors +CO [0-9]+× \(last -7\)$' "a foreign library's code"
  tm send-keys -t foreign q
  expect_ended_cleanly foreign "$work/foreign"
}

# The log of a device slower than its setup: judged at the measured pace,
# a sensor is not logged stale round after round while its row reports.
check_paced_log() {
  make_case paced_log 1 "[device]\ntrace = $examples/devices/recorded.trace\ntrace_loop = 1\n"
  start_top paced_log
  wait_for paced_log 'every (99[0-9]|100[0-9]) ms \(measured; setup 1 ms\)$' || return
  local rounds=0 last now
  last=$(screen paced_log | grep '^last round')
  for _ in $(seq 100); do # three rounds more
    now=$(screen paced_log | grep '^last round')
    [ "$now" != "$last" ] && { rounds=$((rounds + 1)); last=$now; }
    [ "$rounds" -ge 3 ] && break
    sleep 0.1
  done
  [ "$rounds" -ge 3 ] || fail "paced_log: not three rounds more"
  tm resize-window -t paced_log -x 100 -y 60
  tm send-keys -t paced_log e
  wait_for paced_log '^Events, newest last' || return
  # Before the second round only the setup's 1 ms is known, so a sensor may
  # be logged stale once; it must be logged back since, as its row shows.
  local last_word
  last_word=$(screen paced_log | grep -E 'UTC  CO2 (stale|recovered): ' | tail -1)
  if [[ $last_word == *'CO2 stale: '* ]]; then
    fail "paced_log: CO2 logged stale while its row reports"
    screen paced_log
  fi
  expect_screen paced_log '^[0-9:]{8} UTC  set-up: monitoring started' "the whole log on the screen"
  tm send-keys -t paced_log q
  expect_ended_cleanly paced_log "$work/paced_log"
}

# The event log scrolls as a pager: Up, Down, PgUp, PgDn, Home, End, with
# the lines shown and END at the bottom; scrolled up it stays put while new
# events come, at the END it follows them. 20 events a screen at 100x26.
log_mark() { screen "$1" | sed -nE 's/^Events, newest last +([0-9]+-[0-9]+ of [0-9]+( +END)?)$/\1/p'; }
expect_mark() { # pane, mark pattern (whole), what
  local mark=''
  for _ in $(seq 100); do
    mark=$(log_mark "$1")
    grep -Eq -- "^$2\$" <<<"$mark" && return 0
    sleep 0.1
  done
  fail "$1: $3: the log's mark is '$mark', not '$2'"
  screen "$1"
  return 1
}
check_log_scroll() {
  make_case log_scroll 1000 "$fixed"
  set_setup log_scroll debug_level 2
  start_top log_scroll
  wait_for log_scroll '^CO2 +1500 ppm' || return
  tm send-keys -t log_scroll e
  expect_mark log_scroll '[0-9]+-[0-9]+ of ([3-9][0-9]|[0-9]{3}) +END' "opened at the end" || return
  tm send-keys -t log_scroll Home
  expect_mark log_scroll '1-20 of [0-9]+' "Home" || return
  expect_screen log_scroll '^[0-9:]{8} UTC  set-up: library version SIM 1\.0\.0$' "the set-up's first line at Home"
  # Enough events for the pages below (the round's debug lines come in).
  local total=0
  for _ in $(seq 300); do
    total=$(log_mark log_scroll | sed -E 's/.* of ([0-9]+).*/\1/')
    [ "${total:-0}" -ge 70 ] && break
    sleep 0.1
  done
  [ "${total:-0}" -ge 70 ] || fail "log_scroll: $total events, not 70"
  expect_mark log_scroll "1-20 of [0-9]+" "staying at the top while events come" || return
  expect_screen log_scroll '^[0-9:]{8} UTC  set-up: library version SIM 1\.0\.0$' "the top kept while events come"
  tm send-keys -t log_scroll Down
  expect_mark log_scroll '2-21 of [0-9]+' "Down"
  tm send-keys -t log_scroll NPage
  expect_mark log_scroll '22-41 of [0-9]+' "PgDn"
  tm send-keys -t log_scroll Up
  expect_mark log_scroll '21-40 of [0-9]+' "Up"
  tm send-keys -t log_scroll PPage
  expect_mark log_scroll '1-20 of [0-9]+' "PgUp"
  tm send-keys -t log_scroll End
  expect_mark log_scroll '[0-9]+-[0-9]+ of [0-9]+ +END' "End" || return
  # At the end, new events are followed.
  local before
  before=$(log_mark log_scroll)
  for _ in $(seq 100); do
    [ "$(log_mark log_scroll)" != "$before" ] && break
    sleep 0.1
  done
  [[ "$(log_mark log_scroll)" != "$before" && "$(log_mark log_scroll)" == *END ]] ||
    fail "log_scroll: not following new events at the end: $(log_mark log_scroll)"
  expect_screen log_scroll '^Up Down PgUp PgDn Home End scroll' "the keys on the log's screen"
  tm send-keys -t log_scroll e
  wait_for log_scroll '^CO2 +1500 ppm'
  tm send-keys -t log_scroll q
  expect_ended_cleanly log_scroll "$work/log_scroll"
}

# Waits (at most 10 s) for tmux to have sized the pane, so that a screen
# that keeps its old width is the program's doing, not tmux's.
wait_pane_width() { # pane, columns
  for _ in $(seq 100); do
    [ "$(tm display -p -t "$1" '#{pane_width}')" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$1: tmux left the pane $(tm display -p -t "$1" '#{pane_width}') wide, not $2"
  return 1
}

# A resize the program was not signalled of is followed all the same. The
# screen library reads the size, then starts to listen for SIGWINCH: a
# resize in between (tarq-top just started, a loaded machine) sends its
# signal while it is still ignored, and is lost. Here the signal is blocked
# from the start (the mask is inherited through exec), so that the size
# itself is all that tells.
check_resize_unsignalled() {
  make_case unsignalled 100 "$fixed"
  local blocked="import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGWINCH]); os.execv(sys.argv[1], sys.argv[1:])"
  tm new-session -d -s unsignalled -x 100 -y 26 -c "$work/unsignalled" \
    "env TARQ_SIM_DEVICE=device.ini python3 -c '$blocked' '$top' 2>err.log; echo \$? > exit.status"
  wait_for unsignalled '^Name .{81}St Band$' || return
  local columns
  for columns in 80 140; do
    tm resize-window -t unsignalled -x "$columns" -y 26
    wait_pane_width unsignalled "$columns" || continue
    wait_for unsignalled "^Name .{$((columns - 19))}St Band$"
  done
  tm send-keys -t unsignalled q
  expect_ended_cleanly unsignalled "$work/unsignalled"
}

checks=(check_fixed_values check_ctrl_c check_sigterm check_no_colour check_ascii_locale \
  check_replayed_trace check_not_a_terminal check_row_states check_library_stderr \
  check_dumb_terminal check_cut_lines check_delivered_interval check_history_width \
  check_time_zone check_options check_first_run check_help_keys check_pause check_event_log \
  check_detail_view check_up_wraps check_stale_detail check_flat_chart check_footer_fits \
  check_failing_words check_foreign_codes check_paced_log check_log_scroll check_resize_unsignalled)
[ -z "$web" ] || checks+=(check_remote_device)
for check in "${checks[@]}"; do
  before=$failures
  $check
  [ "$failures" = "$before" ] && echo "ok: $check"
done
echo "tarq-top: $failures failures"
[ "$failures" = 0 ]
