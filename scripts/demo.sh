#!/usr/bin/env bash
# Builds the program and the simulated device, then runs the demo in a
# folder that holds the sample setup.ini. Extra arguments are passed to
# nothing: the program takes none. Ctrl+C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
cd examples
exec ../build/tarq-demo
