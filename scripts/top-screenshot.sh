#!/usr/bin/env bash
# Draws docs/tarq-top.png and docs/tarq-top-detail.png: tarq-top on the
# simulated device with the shipped examples/setup.ini for a minute and a
# half in tmux, then the detail view of CO2; each screen with colours
# through aha into HTML, shot by headless Chromium.
# Usage: scripts/top-screenshot.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-90}
bash scripts/install-deps.sh tmux aha chromium
work=$(mktemp -d)
sock="tarq-top-shot-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cp examples/setup.ini "$work/setup.ini"
tmux -L "$sock" -f /dev/null new-session -d -s shot -x 100 -y 24 -c "$work" \
  "TARQ_SIM_DEVICE= '$build/bin/tarq-top'"
# Chromium's sandbox cannot start as root; users' runs keep it.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
shot() { # the screen now, into docs/$1
  tmux -L "$sock" capture-pane -e -p -t shot > "$work/screen.ansi"
  aha --black --title tarq-top < "$work/screen.ansi" > "$work/screen.html"
  sed -i 's|<pre>|<pre style="font-size:15px;line-height:1.2;margin:8px">|' "$work/screen.html"
  chromium --headless "${sandbox[@]}" --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/chromium" --hide-scrollbars --window-size=960,490 \
    --screenshot="$PWD/docs/$1" "file://$work/screen.html" 2>/dev/null
  echo "docs/$1"
}
sleep "$seconds"
shot tarq-top.png
# CO2 is the fourth row, three below the first: its detail view.
tmux -L "$sock" send-keys -t shot Down Down Down Enter
sleep 2
shot tarq-top-detail.png
tmux -L "$sock" send-keys -t shot q
