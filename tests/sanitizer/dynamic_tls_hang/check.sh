#!/usr/bin/env bash
# check.sh WORK_FOLDER: builds the reduced program with the system's C
# compiler and AddressSanitizer and runs it for at most 10 s. Passes while
# the runtime still hangs in its leak check (the record-and-replay tests
# keep their workaround); fails once it does not, saying that the
# workaround can go.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
mkdir -p "$work"
cc=${CC:-cc}
"$cc" -shared -fPIC -fsanitize=address "$here/module.c" -o "$work/module.so" || exit 1
"$cc" -fsanitize=address "$here/main.c" -o "$work/main" -ldl -pthread || exit 1
status=0
{ timeout -s KILL 10 "$work/main" "$work/module.so" >"$work/run.log" 2>&1 </dev/null; } 2>/dev/null || status=$?
runtime=$("$cc" --version | head -n 1)
if [ "$status" -eq 137 ]; then
  echo "$runtime: the leak check at exit still hangs; keep detect_leaks=0 for recorded runs"
  exit 0
fi
cat "$work/run.log"
echo "$runtime: the reduced program ended with status $status: the runtime no longer hangs;"
echo "drop detect_leaks=0 from tests/e2e/recorded_runs.h and this folder"
exit 1
