#!/usr/bin/env bash
# Installs and packages a finished build (build/, or the folder given as $1)
# and checks the kit as its users get it:
#   1. cmake --install into a staging prefix: the files installed; the
#      example client built there through pkg-config and through
#      find_package, run against the installed library; the installed
#      program run from its prefix, and recorded there with tarq-record;
#   2. the Debian packages: a build for the /usr prefix (in the build
#      folder's deb-build/), one cpack run giving libtarq1, libtarq-dev,
#      tarq-demo, tarq-tools and (where they are built) tarq-mqtt and
#      tarq-web, each
#      unpacked and checked for its files and dependencies; the same
#      packages from a second build in another folder (deb-build-2/), byte
#      for byte the same, or diffoscope names what differs; lintian over
#      all of them, failing on any error or warning;
#   3. the packages installed on this machine with apt-get: tarq-demo run
#      from /usr/bin in a scratch folder, a run recorded with tarq-record and
#      converted with tarq-trace-csv, tarq-record's statuses, the example
#      client built against libtarq-dev through pkg-config and CMake; the
#      services' units verified by systemd-analyze, and their exposure
#      scored low; then purged, with nothing of theirs left behind;
#   4. every manual page rendered without a warning.
# Stops at the first failure; ends with "package: N passed, 0 failed".
# With --builds-only after the folder, it makes the two builds of step 2
# and stops, so that they can be built while other tests run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/${1:-build}
builds_only=0
[ "${2:-}" != --builds-only ] || builds_only=1
bash scripts/install-deps.sh @package
# The packages' dates (archive members, file times): the sources' own.
SOURCE_DATE_EPOCH=$(bash scripts/source-date-epoch.sh)
export SOURCE_DATE_EPOCH

work=$build/package-test
[ "$builds_only" = 0 ] || work=$build/package-builds
rm -rf "$work"
mkdir -p "$work"
# The kit must stand on its own: no library or device from the environment.
unset LD_LIBRARY_PATH TARQ_SIM_DEVICE PKG_CONFIG_PATH CMAKE_PREFIX_PATH
# shellcheck source=package-checks.sh
source scripts/package-checks.sh
files_under() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }
cached() { # build folder, cache entry: its value
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
# The expected files of a package ("all": of every package), as found under
# a prefix whose library folder is $2; the targets file's build type as
# <config>, so that the lists hold for every build type.
# tarq-mqtt is built only where libmosquitto and nlohmann-json are found.
# tarq-web where Boost and Chart.js are.
have_mqtt=0
[ ! -x "$build/bin/tarq-mqtt" ] || have_mqtt=1
have_web=0
[ ! -x "$build/bin/tarq-web" ] || have_web=1
expected_files() { # package, libdir
  grep -v '^#' tests/package/installed-files.txt |
    awk -v mqtt="$have_mqtt" 'mqtt || $1 != "tarq-mqtt"' |
    awk -v web="$have_web" 'web || $1 != "tarq-web"' |
    awk -v package="$1" '$1 == package || package == "all" { print $2 }' |
    sed "s|^<libdir>/|$2/|" | LC_ALL=C sort
}
as_listed() { sed -E 's/tarqTargets-[a-z]+\.cmake$/tarqTargets-<config>.cmake/' | LC_ALL=C sort; }
build_client() { # folder, extra make or cmake arguments: pkg-config and CMake builds, run
  local client=$1 prefix_args=("${@:2}")
  cp -r examples/client "$client-pkg-config"
  run_logged "$client-pkg-config.log" make -C "$client-pkg-config" CFLAGS="-O2 -Wall -Wextra -Werror"
  "$client-pkg-config/tarq_client" >"$client-pkg-config.out"
  diff -u tests/package/client-output.txt "$client-pkg-config.out"
  run_logged "$client-cmake.log" cmake -S examples/client -B "$client-cmake" -G Ninja \
    "${prefix_args[@]}" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror"
  run_logged "$client-cmake.log" cmake --build "$client-cmake"
  "$client-cmake/tarq_client" >"$client-cmake.out"
  diff -u tests/package/client-output.txt "$client-cmake.out"
}

# -- the builds of step 2 ----------------------------------------------
# The run path and the multiarch library folder are fixed at configure
# time: the packages come from a build of their own for /usr.
# Debian's own build flags: hardened (stack protector, fortified calls,
# read-only relocations bound at start) and free of the source folder's
# path (the build folder's is mapped away in cmake/reproducible.cmake).
deb_build=$build/deb-build
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
build_for_debian() { # build folder, log
  run_logged "$2" cmake -S . -B "$1" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_BUILD_TYPE="$(cached "$build" CMAKE_BUILD_TYPE)" -DTARQ_WERROR=ON \
    -DTARQ_BUILD_TESTS=OFF -DTARQ_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)"
  run_logged "$2" cmake --build "$1" -j2
}
# CPack gives the .deb's own members (debian-binary, control.tar.gz,
# data.tar.gz) the mode its files got from the umask: packed with 022, as
# dpkg-buildpackage packs.
debian_cpack() { # build folder, output folder, log
  (umask 022 && run_logged "$3" cpack --config "$1/CPackConfig.cmake" -B "$2")
}
# Reproducible: a second build, in a folder of another name and length,
# with the same flags and SOURCE_DATE_EPOCH, gives the same bytes
# (as_second). The folder stays between runs, as deb-build/ does, so that a
# run rebuilds in both only what changed.
if [ "$builds_only" = 1 ]; then
  build_for_debian "$deb_build" "$work/deb-build.log"
  as_second build_for_debian "$build/deb-build-2" "$work/deb-build-2.log"
  exit 0
fi

# -- 1. a staging prefix ------------------------------------------------
stage=$work/stage
run_logged "$work/install.log" cmake --install "$build" --prefix "$stage"
diff -u <(expected_files all "$(cached "$build" CMAKE_INSTALL_LIBDIR)") <(files_under "$stage" | as_listed)
pass "cmake --install puts the kit's files in the prefix, and nothing else"

libdir=$stage/$(cached "$build" CMAKE_INSTALL_LIBDIR)
PKG_CONFIG_PATH=$libdir/pkgconfig LD_LIBRARY_PATH=$libdir \
  build_client "$work/stage-client" -DCMAKE_PREFIX_PATH="$stage"
pass "example client built through pkg-config and through find_package runs against the staged library"

TARQ_INSTALLED_PREFIX=$stage run_logged "$work/stage-demo.log" "$build/tests/package/installed_demo_tests"
pass "staged tarq-demo runs from its prefix; tarq-record records it, tarq-trace-csv converts the trace"

# The bridge loads its libraries from where it is installed; its behaviour
# is tested against a broker from the build.
mqtt_loads() { # prefix
  [ "$have_mqtt" = 0 ] && return
  "$1/bin/tarq-mqtt" --help | grep -x >/dev/null 'usage: tarq-mqtt \[-s SETUP\] \[-c FILE\]'
  pass "tarq-mqtt runs from $1"
}
mqtt_loads "$stage"
web_loads() { # prefix
  [ "$have_web" = 0 ] && return
  "$1/bin/tarq-web" --help | grep -x >/dev/null 'usage: tarq-web \[-s SETUP\] \[-c FILE\]'
  pass "tarq-web runs from $1"
}
web_loads "$stage"

run_logged "$work/stage-run-paths.log" bash tests/run_path/check_run_paths.sh "$stage"
pass "no installed binary has a run path entry that means the current folder"

# -- 2. the Debian packages ---------------------------------------------
build_for_debian "$deb_build" "$work/deb-build.log"
as_second build_for_debian "$build/deb-build-2" "$work/deb-build-2.log"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(cached "$deb_build" CMAKE_INSTALL_LIBDIR)" = "lib/$multiarch" ]
pass "a build for /usr puts the library in lib/$multiarch"

debian_cpack "$deb_build" "$work/deb" "$work/cpack.log"
version=$(cached "$deb_build" CMAKE_PROJECT_VERSION)
arch=$(dpkg --print-architecture)
packages=(libtarq1 libtarq-dev tarq-demo tarq-tools)
[ "$have_mqtt" = 0 ] || packages+=(tarq-mqtt)
[ "$have_web" = 0 ] || packages+=(tarq-web)
debs=()
for package in "${packages[@]}"; do
  debs+=("$work/deb/${package}_${version}_$arch.deb")
done
diff -u <(printf '%s\n' "${debs[@]}" | LC_ALL=C sort) <(ls "$work"/deb/*.deb | LC_ALL=C sort)
pass "one cpack run gives the ${#packages[@]} packages: ${packages[*]}"

as_second debian_cpack "$build/deb-build-2" "$work/deb-2" "$work/cpack-2.log"
differ=0
for deb in "${debs[@]}"; do
  same_bytes "$deb" "$work/deb-2/$(basename "$deb")" "$work/diffoscope-$(basename "$deb" .deb).txt" ||
    differ=$((differ + 1))
done
[ "$differ" -eq 0 ] || { echo "$differ of the ${#packages[@]} packages differ between the two builds"; exit 1; }
pass "a second build in $(basename "$build")/deb-build-2 gives the ${#packages[@]} packages byte for byte the same"

# Each package: its files, and what it depends on: between ours by exact
# version where a file points into the other package, or through the
# library's shlibs file; the system's libraries from dpkg-shlibdeps.
declare -A needs=(
  [libtarq1]="libc6 libinih1 libstdc++6"
  [libtarq-dev]="libtarq1"
  [tarq-demo]="libc6 libinih1 libstdc++6 libtarq1"
  [tarq-tools]="libc6 libstdc++6"
  [tarq-mqtt]="libc6 libinih1 libmosquitto1 libstdc++6 libtarq1"
  [tarq-web]="libc6 libinih1 libstdc++6 libtarq1"
)
declare -A relation=([libtarq-dev]="libtarq1 (= $version)" [tarq-demo]="libtarq1 (>= 1.0.0)"
  [tarq-mqtt]="libtarq1 (>= 1.0.0)" [tarq-web]="libtarq1 (>= 1.0.0)")
all_root=$work/root
for package in "${packages[@]}"; do
  deb=$work/deb/${package}_${version}_$arch.deb
  root=$work/root-$package
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -x "$deb" "$all_root"
  diff -u <(expected_files "$package" "lib/$multiarch") <(files_under "$root/usr" | as_listed)
  [ -z "$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)" ] || { echo "$package: files outside /usr"; exit 1; }
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//')
  for name in ${needs[$package]}; do
    awk -v name="$name" '$1 == name { found = 1 } END { exit !found }' <<<"$depends" || { echo "$package: Depends lacks $name: $depends"; exit 1; }
  done
  [ -z "${relation[$package]:-}" ] || grep -qxF "${relation[$package]}" <<<"$depends" ||
    { echo "$package: Depends lacks ${relation[$package]}: $depends"; exit 1; }
  pass "$(basename "$deb") holds its files, Depends: $(dpkg-deb -f "$deb" Depends)"
done

# ldconfig runs through the trigger, and only for the package with the
# library on the loader's path.
control=$work/control-libtarq1
dpkg-deb -e "$work/deb/libtarq1_${version}_$arch.deb" "$control"
grep -qx 'activate-noawait ldconfig' "$control/triggers"
grep -qx "libtarq 1 libtarq1 (>= 1.0.0)" "$control/shlibs"
for package in "${packages[@]}"; do
  dpkg-deb -e "$work/deb/${package}_${version}_$arch.deb" "$work/control-$package"
  [ ! -e "$work/control-$package/postinst" ] && [ ! -e "$work/control-$package/postrm" ]
done
pass "libtarq1 activates the ldconfig trigger and ships its shlibs; no package has maintainer scripts"

TARQ_INSTALLED_PREFIX=$all_root/usr run_logged "$work/root-demo.log" "$build/tests/package/installed_demo_tests"
pass "the packages unpacked into one scratch root: tarq-demo runs from there, tarq-record records it"
mqtt_loads "$all_root/usr"
web_loads "$all_root/usr"

run_logged "$work/root-run-paths.log" bash tests/run_path/check_run_paths.sh "$all_root"
pass "no packaged binary has a run path entry that means the current folder"

lintian_status=0
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || { echo "lintian failed (status $lintian_status)"; exit 1; }
pass "lintian reports no error and no warning on the ${#packages[@]} packages"

# -- 3. installed on this machine -----------------------------------------
# One at a time on a machine: a second run of this test (another checkout's
# CI job, say) would find the packages installed, or see them purged under
# its checks. The lock goes with the process.
exec 9>"${TMPDIR:-/tmp}/tarq-package-test.lock"
flock 9
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep >/dev/null 'installed'; then
    echo "$package is installed already: purge it before this test (apt-get purge $package)"
    exit 1
  fi
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# On a shared machine another apt-get may hold dpkg's lock for a while:
# wait for it rather than fail (or leave the packages installed when the
# purge is the one refused).
apt_get() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" </dev/null; }
purge() { apt_get purge -y -qq "${packages[@]}"; }
trap 'purge >/dev/null 2>&1 || true' EXIT
run_logged "$work/apt-install.log" apt_get install -y -qq --no-install-recommends "${debs[@]}"
# (/lib is /usr/lib on a merged system: the cache may name either.)
ldconfig -p | grep -E >/dev/null "libtarq\.so\.1 \(.*\) => (/usr)?/lib/$multiarch/libtarq\.so\.1$" ||
  { echo "the loader's cache lacks libtarq.so.1 after the install"; exit 1; }
pass "apt-get installs the ${#packages[@]} packages; the ldconfig trigger puts libtarq.so.1 in the loader's cache"

[ "$(command -v tarq-demo)" = /usr/bin/tarq-demo ]
TARQ_INSTALLED_PREFIX=/usr run_logged "$work/usr-demo.log" "$build/tests/package/installed_demo_tests"
pass "tarq-demo runs from /usr/bin in a scratch folder; tarq-record records it, tarq-trace-csv converts it"
mqtt_loads /usr
web_loads /usr

# The services as systemd reads them: their programs, manual pages and
# every setting known; hardened, as systemd scores it (exposure out of 10,
# lower is less exposed, given to --threshold in tenths: each scores 1.9
# today). The template tarq-mqtt@.service is read as systemd reads an
# instance of it.
units=()
[ "$have_mqtt" = 0 ] || units+=(/usr/lib/systemd/system/tarq-mqtt.service /usr/lib/systemd/system/tarq-mqtt@.service)
[ "$have_web" = 0 ] || units+=(/usr/lib/systemd/system/tarq-web.service)
if [ ${#units[@]} -gt 0 ]; then
  run_logged "$work/systemd-verify.log" systemd-analyze verify "${units[@]}"
  [ ! -s "$work/systemd-verify.log" ] || { cat "$work/systemd-verify.log"; exit 1; }
  for unit in "${units[@]}"; do
    run_logged "$work/systemd-security.log" systemd-analyze security --offline=true --threshold=25 "$unit"
  done
  pass "systemd-analyze verifies $(basename -a "${units[@]}" | tr '\n' ' ')with nothing to say; each is scored at most 2.5 exposed of 10"
fi

run_logged "$work/usr-record.log" bash tests/package/record_test.sh /usr/bin \
  /usr/share/doc/tarq-demo/devices "/usr/lib/$multiarch/tarq/recorder/libtarq.so.1"
pass "installed tarq-record: statuses, messages and traces"

run_logged "$work/usr-chart.log" tarq-trace-chart /usr/share/doc/tarq-demo/devices/recorded.trace \
  "$work/recorded.png"
[ "$(head -c 8 "$work/recorded.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]
pass "installed tarq-trace-chart draws the shipped trace"

build_client "$work/usr-client"
pass "example client builds against libtarq-dev through pkg-config and CMake, and runs"

# What the packages put on the system, to check it is gone after the purge.
installed_paths=$(dpkg-query -L "${packages[@]}" | LC_ALL=C sort -u)
run_logged "$work/apt-purge.log" purge
trap - EXIT
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -v >/dev/null 'not-installed' ||
    { echo "$package is still known to dpkg: $(dpkg-query -W -f='${Status}' "$package")"; exit 1; }
done
left=()
while IFS= read -r path; do
  [ -n "$path" ] || continue
  # Folders shared with the system stay; files, links and our own folders go.
  if [ -e "$path" ] || [ -L "$path" ]; then
    [ -d "$path" ] && [ ! -L "$path" ] && [ -n "$(ls -A "$path")" ] || left+=("$path")
  fi
done <<<"$installed_paths"
[ ${#left[@]} -eq 0 ] || { printf 'left after the purge: %s\n' "${left[@]}"; exit 1; }
! ldconfig -p | grep >/dev/null 'libtarq\.so' || { echo "the loader's cache still names libtarq"; exit 1; }
pass "purged: no package known to dpkg, none of their files or folders left, none in the loader's cache"

# -- 4. the manual pages --------------------------------------------------
for page in "$stage"/share/man/man*/*.gz; do
  warnings=$( (LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null) 2>&1)
  warnings+=$(zcat "$page" | groff -ww -man -Tutf8 -z 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  pass "man -l $(basename "$page" .gz) renders without a warning"
done

echo "package: $passed passed, 0 failed"
