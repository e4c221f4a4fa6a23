#!/usr/bin/env bash
# Draws a recorded trace as a PNG: one panel per quantity in the trace, in
# its physical unit, over time, with the error reports of each kind marked
# (red lines in that kind's panels; reports of kinds without a panel in
# every panel).
#
#   bash scripts/trace-chart.sh [-s SCRIPT] TRACE [PNG]
#
# PNG defaults to TRACE with .png; -s also keeps the gnuplot commands that
# drew it in SCRIPT.
#
# The table comes from build/bin/tarq-trace-csv (built when missing; set
# TARQ_BUILD for another build folder); gnuplot draws it. Installed as
# tarq-trace-chart, it uses the tarq-trace-csv installed beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
script=
if [ "${1:-}" = -s ] && [ $# -ge 2 ]; then
  script=$2
  shift 2
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [-s SCRIPT] TRACE [PNG]" >&2
  exit 2
fi
trace=$1
png=${2:-${trace%.*}.png}
build=${TARQ_BUILD:-$root/build}
converter=$build/bin/tarq-trace-csv
installed=
if [ -z "${TARQ_BUILD:-}" ] && [ -x "$(dirname "$0")/tarq-trace-csv" ]; then
  installed=yes
  converter=$(dirname "$0")/tarq-trace-csv
fi

if ! command -v gnuplot >/dev/null; then
  if [ -n "$installed" ]; then
    echo "$(basename "$0"): needs gnuplot (on Debian: apt-get install gnuplot-nox)" >&2
    exit 1
  fi
  bash "$root/scripts/install-deps.sh" gnuplot-nox
fi
if [ ! -x "$converter" ]; then
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j2 --target tarq-trace-csv >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$converter" "$trace" "$work/table.csv"

# The gnuplot script, from the table's header and its error cells.
awk -F, -v out="$png" -v data="$work/table.csv" -v list="$work/panels" '
  function kind_of(name) {
    if (name ~ /^PM/) return "PM"
    if (name ~ /^(Temperature|RH) /) return "TH"
    sub(/ .*/, "", name)
    return name
  }
  NR == 1 {
    for (i = 2; i <= NF; i++) {
      if ($i ~ / error$/) { errors[i] = substr($i, 1, length($i) - 6) }
      else if ($i ~ /\)$/) { panel[++panels] = i; title[panels] = $i; kind[panels] = kind_of($i) }
    }
    next
  }
  {
    for (i in errors) {
      if ($i != "") { marks[++nmarks] = $1; mark_kind[nmarks] = errors[i] }
    }
  }
  END {
    if (panels == 0) { print "trace-chart: no quantities in the trace" > "/dev/stderr"; exit 1 }
    printf "set terminal pngcairo size 1000,%d font \"sans,9\"\n", panels * 220
    printf "set output \"%s\"\n", out
    print "set datafile separator \",\""
    print "set xdata time"
    print "set timefmt \"%Y-%m-%dT%H:%M:%SZ\""
    print "set format x \"%H:%M:%S\""
    print "set xlabel \"time (UTC)\""
    print "set grid"
    print "set key off"
    printf "set multiplot layout %d,1\n", panels
    for (p = 1; p <= panels; p++) {
      print "unset arrow"
      shown = 0
      for (m = 1; m <= nmarks; m++) {
        own = 0
        for (q = 1; q <= panels; q++) if (kind[q] == mark_kind[m]) own = 1
        if (mark_kind[m] == kind[p] || !own) {
          printf "set arrow from \"%s\", graph 0 to \"%s\", graph 1 nohead lc rgb \"red\" dt 2\n", marks[m], marks[m]
          shown++
        }
      }
      label = title[p]
      if (shown > 0) label = label sprintf(" (%d error reports marked)", shown)
      printf "set title \"%s\"\n", label
      printf "set ylabel \"%s\"\n", substr(title[p], index(title[p], "(") + 1, length(title[p]) - index(title[p], "(") - 1)
      printf "plot \"%s\" using 1:%d every ::1 with linespoints pt 7 ps 0.5 lc rgb \"#1f5fa8\"\n", data, panel[p]
    }
    print "unset multiplot"
    printf "%d panels: %s", panels, title[1] > list
    for (p = 2; p <= panels; p++) printf ", %s", title[p] > list
  }
' "$work/table.csv" >"$work/chart.gp"
gnuplot "$work/chart.gp"
[ -z "$script" ] || cp "$work/chart.gp" "$script"
echo "trace-chart: wrote $png: $(cat "$work/panels")"
