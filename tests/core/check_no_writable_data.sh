#!/usr/bin/env bash
# The core keeps no state of its own: every program owns its state, so the
# core's objects define nothing in a writable data section.
set -euo pipefail
archive=$1
found=$(nm -C --defined-only "$archive" | awk '$2 ~ /^[bBdD]$/')
if [ -n "$found" ]; then
  echo "writable data defined in $archive:"
  echo "$found"
  exit 1
fi
echo "no writable data in $archive"
