#!/usr/bin/env bash
# Starts (start) or stops (stop) the Wine server for a Windows build's own
# prefix (build-win/wine-prefix, or the build folder given as $2), so that
# every later program start reuses it. Wine's own background services start
# here too, detached from the caller's output: started from a test instead,
# they would hold its pipes open long after it ended.
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:?usage: $0 start|stop [build folder]}
dir=$(cd "${2:-build-win}" && pwd)
export WINEPREFIX=$dir/wine-prefix
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=$(command -v wineserver)
case $action in
  start)
    setsid "$server" -p </dev/null >/dev/null 2>&1 &
    # Makes the prefix on first use (some seconds), then starts the services.
    "$dir/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$server" -k 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start|stop [build folder]" >&2
    exit 2
    ;;
esac
