#!/usr/bin/env bash
# record_test.sh BIN DEVICES RECORDER: tarq-record as a command, from the
# folder BIN that holds it beside tarq-demo (a build tree's bin/, or an
# installed one), with the device descriptions in DEVICES and the recorder
# library at RECORDER: its exit statuses and messages, and the traces of
# runs that end by themselves (the run ended by Ctrl+C is in
# installed_demo_test.cpp).
set -euo pipefail
bin=$(cd "$1" && pwd)
devices=$(cd "$2" && pwd)
recorder=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing of the caller's may choose the library or the device.
unset LD_LIBRARY_PATH TARQ_SIM_DEVICE TARQ_RECORD_LIBRARY TARQ_RECORD_TRACE
export PATH=$bin:$PATH
passed=0
failed=0
check() { # name, condition...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    echo "  status $status, stderr: $(cat "$work/err")"
  fi
}
run() { # folder, tarq-record's arguments...: sets status; stderr in $work/err
  local folder=$1
  shift
  status=0
  (cd "$folder" && tarq-record "$@" </dev/null >"$work/out" 2>"$work/err") || status=$?
}

# A copy of tarq-record whose recorder is a damaged file, and one without any.
recorder_way=$(realpath --relative-to="$bin" "$(dirname "$recorder")")
mkdir -p "$work/damaged/bin/$recorder_way" "$work/missing/bin"
cp "$bin/tarq-record" "$work/damaged/bin/"
cp "$bin/tarq-record" "$work/missing/bin/"
echo "not a library" >"$work/damaged/bin/$recorder_way/libtarq.so.1"
echo "not a library" >"$work/text"
mkdir "$work/empty"

# Arguments | what stderr says. Each ends with status 2 before any program runs.
while IFS='|' read -r arguments message; do
  eval "set -- $arguments"
  run "$work/empty" "$@"
  check "tarq-record $arguments: status 2" [ "$status" -eq 2 ]
  check "tarq-record $arguments: says '$message'" grep -qF -- "tarq-record: $message" "$work/err"
  check "tarq-record $arguments: writes no trace" [ -z "$(ls -A "$work/empty")" ]
done <<EOF
|no program to run
-o|-o needs a trace file
--library|--library needs the path of a library
--frobnicate tarq-demo|unknown option --frobnicate
no-such-program-here|no-such-program-here: command not found
$work/text|$work/text: not an executable file
/bin/true|/bin/true does not load libtarq.so.1 here
--library $work/nothing-here tarq-demo|$work/nothing-here: no such library
--library $work/text tarq-demo|$work/text: not a shared library this system can load
--library $recorder tarq-demo|$recorder is the recorder itself
-o $work/no-folder/run.trace tarq-demo|$work/no-folder/run.trace: no such folder
EOF

for copy in damaged missing; do
  status=0
  (cd "$work/empty" && "$work/$copy/bin/tarq-record" tarq-demo </dev/null >/dev/null 2>"$work/err") ||
    status=$?
  check "a $copy recorder: status 2" [ "$status" -eq 2 ]
  check "a $copy recorder: says so" grep -qE "tarq-record: the recorder (is missing|.* does not load in front of)" "$work/err"
done

# Runs that end by themselves: no setup.ini (status 1); a device that does
# not open, and no sensor selected (status 0 once standard input has
# ended). setup.ini | device description | status | a line the trace holds.
while IFS='|' read -r setup device expected line; do
  folder=$(mktemp -d "$work/run.XXXX")
  [ -z "$setup" ] || printf "$setup" >"$folder/setup.ini"
  if [ -n "$device" ]; then
    TARQ_SIM_DEVICE=$devices/$device run "$folder" -o run.trace tarq-demo
  else
    run "$folder" -o run.trace tarq-demo
  fi
  check "run with setup '$setup': the program's status $expected" [ "$status" -eq "$expected" ]
  check "run with setup '$setup': says what it records" \
    grep -qE "^tarq-record: recording /.*/libtarq\.so\.1 into $folder/run\.trace$" "$work/err"
  if [ -n "$line" ]; then
    check "run with setup '$setup': trace holds '$line'" grep -qE "$line" "$folder/run.trace"
    check "run with setup '$setup': trace starts with its version" \
      [ "$(head -n 1 "$folder/run.trace")" = "tarq-trace,1" ]
  fi
done <<'EOF'
||1|
[monitor]\nauto_scan = 1\n|unplugged.ini|0|^call,[0-9]+,TARQOpenDevice,-1$
[setting]\ndebug_level = 0\n||0|^call,[0-9]+,TARQShowVer,0,9,53494D20312E302E30$
EOF

# The default trace name, and a library named by --library under a program
# that does not link it (a shell that starts the demo).
folder=$(mktemp -d "$work/run.XXXX")
printf '[monitor]\nauto_scan = 1\n' >"$folder/setup.ini"
library=$(ldd "$bin/tarq-demo" | awk '$1 == "libtarq.so.1" { print $3 }')
TARQ_SIM_DEVICE=$devices/unplugged.ini run "$folder" --library "$library" -- sh -c 'exec tarq-demo'
traces=("$folder"/tarq-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9].trace)
check "--library under a shell: status 0" [ "$status" -eq 0 ]
check "default name tarq-DATE-TIME.trace" [ "${#traces[@]}" -eq 1 -a -f "${traces[0]}" ]
check "--library under a shell: the trace holds the failed open" \
  grep -qE '^call,[0-9]+,TARQOpenDevice,-1$' "${traces[0]}"

echo "record: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
