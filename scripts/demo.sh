#!/usr/bin/env bash
# Builds the program and the simulated device into build/, then runs the
# demo in examples/, which holds the sample setup.ini. Ctrl+C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DTARQ_WERROR=ON >/dev/null
cmake --build build -j2 --target tarq-demo tarq
cd examples
exec ../build/bin/tarq-demo
