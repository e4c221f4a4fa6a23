# Sourced by the web tests. web_address DIR: waits for the start-up line
# tarq-web writes to DIR/out and sets url from it; without one, fails the
# test with what the program printed.
web_address() {
  for _ in $(seq 300); do
    grep -q 'tarq-web: open ' "$1/out" && break
    sleep 0.1
  done
  url=$(sed -n 's/^tarq-web: open \(http[^ ]*\)$/\1/p' "$1/out" | tr -d '\r')
  [ -n "$url" ] || { echo "FAIL: no address on start-up"; cat "$1/out" "$1/err"; exit 1; }
}
