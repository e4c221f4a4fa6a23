#!/usr/bin/env bash
# Draws docs/tarq-web-faulty.png and docs/tarq-web-stale.png: tarq-web's
# page in Debian's chromium, driven by the browser test's playwright-core
# (tests/web/browser/, installed from its lockfile into the build folder).
#   faulty: the simulated device of examples/devices/faulty-sensor.ini (CO's
#           identity query fails, every third CO reading is an error);
#   stale:  examples/devices/recorded.trace played six times over, CO2
#           falling silent 15 s in (tests/web/silent_trace.sh).
# Usage: scripts/web-screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
# shellcheck source-path=SCRIPTDIR/..
# shellcheck source=tests/web/web_test_kit.sh
source "$root/tests/web/web_test_kit.sh"
# shellcheck source=tests/web/silent_trace.sh
source "$root/tests/web/silent_trace.sh"
node_dir=$build/web-browser-test
mkdir -p "$node_dir"
cp tests/web/browser/package.json tests/web/browser/package-lock.json \
  tests/web/browser/chromium.mjs tests/web/browser/shoot.mjs "$node_dir/"
if [ ! -d "$node_dir/node_modules/playwright-core" ]; then
  (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp examples/setup.ini "$work/setup.ini"
printf '[web]\nlisten = 127.0.0.1:0\n' >"$work/tarq-web.ini"

# shot DEVICE PNG MOMENT: tarq-web on DEVICE, drawn at MOMENT (shoot.mjs).
shot() {
  (cd "$work" && TARQ_SIM_DEVICE=$1 exec "$build/bin/tarq-web" >"$work/out" 2>"$work/err") &
  pid=$!
  started+=("$pid")
  web_address "$work"
  node "$node_dir/shoot.mjs" "$url" "$root/docs/$2" "$3"
  kill "$pid"
  wait "$pid" || true
  pid=
  : >"$work/out"
}

shot "$root/examples/devices/faulty-sensor.ini" tarq-web-faulty.png faulty

silent_trace examples/devices/recorded.trace >"$work/silent.trace"
printf '[device]\ntrace = %s\n' "$work/silent.trace" >"$work/silent.ini"
shot "$work/silent.ini" tarq-web-stale.png stale
