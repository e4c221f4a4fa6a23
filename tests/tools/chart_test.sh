#!/usr/bin/env bash
# The chart script on the shipped trace: a PNG whose height holds one panel
# per quantity in the trace's table, and the panels it names are exactly
# those quantities. Skips (77) only when gnuplot is not installed.
set -euo pipefail
root=$1
build=$2
command -v gnuplot >/dev/null || { echo "gnuplot not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace=$root/examples/devices/recorded.trace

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
