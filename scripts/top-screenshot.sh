#!/usr/bin/env bash
# Draws docs/tarq-top.png: tarq-top on the faulty-sensor device for a minute
# and a half in tmux, its screen with colours through aha into HTML, shot by
# headless Chromium. Usage: scripts/top-screenshot.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-90}
bash scripts/install-deps.sh tmux aha chromium
work=$(mktemp -d)
sock="tarq-top-shot-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
printf '[monitor]\ninterval = 250\nauto_scan = 1\ncheck_status = 1\n' > "$work/setup.ini"
tmux -L "$sock" -f /dev/null new-session -d -s shot -x 100 -y 23 -c "$work" \
  "TARQ_SIM_DEVICE='$PWD/examples/devices/faulty-sensor.ini' '$build/bin/tarq-top'"
sleep "$seconds"
tmux -L "$sock" capture-pane -e -p -t shot > "$work/screen.ansi"
aha --black --title tarq-top < "$work/screen.ansi" > "$work/screen.html"
sed -i 's|<pre>|<pre style="font-size:15px;line-height:1.2;margin:8px">|' "$work/screen.html"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/chromium" --hide-scrollbars --window-size=960,470 \
  --screenshot="$PWD/docs/tarq-top.png" "file://$work/screen.html" 2>/dev/null
tmux -L "$sock" send-keys -t shot q
echo "docs/tarq-top.png"
