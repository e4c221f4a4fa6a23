#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, and any
# further packages named as arguments. Elsewhere it installs nothing: it
# says what is needed, by Debian's names, and leaves it to the caller.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libinih-dev libgtest-dev libbenchmark-dev
  nlohmann-json3-dev "$@")
if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  {
    echo "install-deps.sh: not a Debian system (no dpkg-query or apt-get): nothing installed."
    echo "install-deps.sh: the next step needs these, by their Debian package names:"
    printf '  %s\n' "${packages[@]}"
    echo "install-deps.sh: that is a C and C++20 compiler, CMake 3.25 or later, Ninja, pkg-config,"
    echo "  inih, GoogleTest and Google Benchmark with their headers, and the further tools listed."
  } >&2
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
