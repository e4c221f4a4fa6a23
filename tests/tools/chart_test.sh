#!/usr/bin/env bash
# The chart script on the shipped trace: a PNG whose height holds one panel
# per quantity in the trace's table, and the panels it names are exactly
# those quantities; on a small trace, what each panel plots and marks.
# Skips (77) only when gnuplot is not installed.
set -euo pipefail
root=$1
build=$2
command -v gnuplot >/dev/null || { echo "gnuplot not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace=$root/examples/devices/recorded.trace
# The kind no program knows: CMake's, from tests/support/unknown_kind.h.
unknown_kind=${TARQ_UNKNOWN_KIND:?TARQ_UNKNOWN_KIND is set by tests/CMakeLists.txt}

said=$(TARQ_BUILD=$build bash "$root/scripts/trace-chart.sh" "$trace" "$work/chart.png")
"$build/bin/tarq-trace-csv" "$trace" "$work/table.csv"
quantities=$(head -n 1 "$work/table.csv" | tr ',' '\n' | tail -n +2 | grep ')$' |
  paste -sd ',' | sed 's/,/, /g')
count=$(("$(echo "$quantities" | tr -cd ',' | wc -c)" + 1))
expected="trace-chart: wrote $work/chart.png: $count panels: $quantities"
[ "$said" = "$expected" ] || { echo "said:     $said"; echo "expected: $expected"; exit 1; }

# PNG signature, then the IHDR chunk: width and height, big-endian.
signature=$(od -An -tx1 -N 8 "$work/chart.png" | tr -d ' \n')
[ "$signature" = "89504e470d0a1a0a" ] || { echo "not a PNG: $signature"; exit 1; }
height=$((16#$(od -An -tx1 -j 20 -N 4 "$work/chart.png" | tr -d ' \n')))
[ "$height" -eq $((count * 220)) ] || { echo "height $height for $count panels"; exit 1; }
echo "chart of $count panels, $height pixels high"

# The plot commands of a small trace: each panel plots the column its title
# names, and carries the error marks of its own kind and of kinds without a
# panel (the unknown kind), no others.
cat >"$work/small.trace" <<TRACE
tarq-trace,1
start,2026-01-31T12:00:00Z
monitor,0,100,0x44,0
call,1,TARQInit,0,1
callback,100000,0x04,0,0,2,0100,0,-
callback,100001,0x40,0,0,4,66668000,0,-
callback,200000,0x04,-7,0,0,-,0,-
callback,200001,0x40,0,0,4,66008100,0,-
callback,300000,0x04,0,0,2,0101,0,-
callback,300001,0x40,-3,0,0,-,0,-
callback,300002,$unknown_kind,-9,0,0,-,0,-
callback,400000,0x04,-7,0,0,-,0,-
TRACE
TARQ_BUILD=$build bash "$root/scripts/trace-chart.sh" -s "$work/small.gp" "$work/small.trace" \
  "$work/small.png" >/dev/null
"$build/bin/tarq-trace-csv" "$work/small.trace" "$work/small.csv"
panels=$(awk -v header="$(head -n 1 "$work/small.csv")" '
  BEGIN { n = split(header, column, ",") }
  /^unset arrow/ { marks = 0 }
  /^set arrow/ { marks++ }
  /^set title/ { title = $0; sub(/^set title "/, "", title); sub(/( \([0-9]+ error reports marked\))?"$/, "", title) }
  /^plot / { c = $0; sub(/.* using 1:/, "", c); sub(/ .*/, "", c); printf "%s=%s:%d;", title, column[c], marks }
' "$work/small.gp")
expected="CO2 (ppm)=CO2 (ppm):3;Temperature (°C)=Temperature (°C):2;RH (%)=RH (%):2;"
[ "$panels" = "$expected" ] || { echo "panels:   $panels"; echo "expected: $expected"; exit 1; }
echo "small trace: each panel its own column and its own kind's marks"
