#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, and any
# further packages named as arguments. Elsewhere it installs nothing: it
# says what is needed, by Debian's names, and leaves it to the caller.
# An argument @NAME stands for the packages of one script (below), so that
# the test command can install them all before its steps run beside each
# other: two apt-gets at once would fight over dpkg's lock.
set -euo pipefail
group() {
  case $1 in
    # What the programs build with beside the project's own needs: tarq-top's
    # ncurses, tarq-mqtt's libmosquitto and OpenSSL, tarq-web's Boost and
    # Chart.js. Without them CMake leaves those programs out.
    @programs) echo libncurses-dev libmosquitto-dev libssl-dev libboost1.74-dev libjs-chart.js ;;
    @fuzz) echo clang-14 libclang-rt-14-dev ;;
    @windows) echo g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest groff-base ;;
    # gnuplot: the installed tarq-trace-chart draws a chart. diffoscope: what
    # differs between two builds of the packages. systemd: systemd-analyze,
    # which checks the services' units.
    @package) echo dpkg-dev file lintian man-db groff-base gnuplot-nox diffoscope-minimal systemd ;;
    @zip) echo unzip diffoscope-minimal ;;
    # The MQTT benchmark's broker and baseline, the web one's load and baseline server.
    @bench) echo mosquitto mosquitto-clients wrk nginx ;;
    *)
      echo "install-deps.sh: no packages named $1" >&2
      exit 2
      ;;
  esac
}
packages=(build-essential cmake ninja-build pkg-config libinih-dev libgtest-dev libbenchmark-dev
  nlohmann-json3-dev)
for a in "$@"; do
  # shellcheck disable=SC2207 # the groups' names hold no spaces or wildcards
  if [[ $a == @* ]]; then packages+=($(group "$a")); else packages+=("$a"); fi
done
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
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep >/dev/null 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
