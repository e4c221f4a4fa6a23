# Sourced by the web tests: what each of them opens with. A work folder,
# removed on exit together with every program the test started (each one's
# pid added to `started`; a test defines `also_at_exit` for more), the tally
# of its checks, and web_address.
work=$(mktemp -d)
started=()
failures=0
passed=0
kit_exit() {
  if declare -F also_at_exit >/dev/null; then also_at_exit; fi
  # Those that have ended already are no failure, under set -e too.
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap kit_exit EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if eval "$2"; then pass; else fail "$1"; fi; }
# finish NAME: the tally, and the test's status.
finish() {
  echo "$1: $passed passed, $failures failed"
  [ "$failures" -eq 0 ]
}

# web_address DIR: waits for the start-up line tarq-web writes to DIR/out and
# sets url from it; without one, fails the test with what the program printed.
web_address() {
  for _ in $(seq 300); do
    grep -q 'tarq-web: open ' "$1/out" && break
    sleep 0.1
  done
  url=$(sed -n 's/^tarq-web: open \(http[^ ]*\)$/\1/p' "$1/out" | tr -d '\r')
  [ -n "$url" ] || { echo "FAIL: no address on start-up"; cat "$1/out" "$1/err"; exit 1; }
}
