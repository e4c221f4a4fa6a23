#!/usr/bin/env bash
# Cross-builds the Windows program and the simulated libtarq.dll into
# build-win/, then runs the demo under Wine in examples/, which holds the
# sample setup.ini. Ctrl+C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
TARQ_TARGETS="tarq-demo tarq" bash scripts/windows-build.sh build-win
bash scripts/wine-server.sh start build-win
cd examples
exec ../build-win/wine-run ../build-win/tarq-demo.exe
