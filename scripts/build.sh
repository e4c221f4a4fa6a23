#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1) with Ninja.
# Further arguments go to CMake's configure step (-D options); the test
# command adds -DTARQ_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j2
