#!/usr/bin/env bash
# Runs the repository's clang-tidy checks (.clang-tidy: no function longer
# than 60 lines) over the programs', the core's, the tools', the stand-in
# library's and the trace format's sources that this build compiles.
set -euo pipefail
build=$1
source=$2
files=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -E "^$source/(core|platform|src|tools|recorder|tarqsim|trace)/" | sort -u)
[ -n "$files" ] || { echo "no sources found in $build/compile_commands.json"; exit 1; }
# Two at a time: clang-tidy parses each file as the compiler does, minutes
# in all on two cores, and one process leaves the second idle at the end
# of a test run. xargs fails when any of them does.
echo "$files" | xargs -P 2 -n 4 clang-tidy -p "$build" --quiet
echo "clang-tidy: $(echo "$files" | wc -l) files clean"
