#!/usr/bin/env bash
# Checks the Windows zip of a finished Windows build (build-win/, or $1) as
# its users get it, with the Linux build (build/, or $2) for the test
# program: cpack -G ZIP gives tarq-demo-<version>-win64.zip; its files are
# the expected ones, its texts in Windows lines; unpacked into a fresh
# folder, its tarq-demo.exe runs under Wine (readings, Ctrl+C, exit 0), its
# recorder records a run and its tarq-web.exe serves; a second build of the
# kit in another folder (zip-build-2/ inside the Windows build) gives the
# same zip byte for byte,
# or diffoscope names what differs. Wine's server for the build's prefix
# must be running (scripts/wine-server.sh start). Ends with "zip: N passed,
# 0 failed".
set -euo pipefail
cd "$(dirname "$0")/.."
windows=$PWD/${1:-build-win}
linux=$PWD/${2:-build}
bash scripts/install-deps.sh unzip diffoscope-minimal
# The zip's dates (its entries, and the programs' PE headers, which the
# strip rewrites): the sources' own.
SOURCE_DATE_EPOCH=$(bash scripts/source-date-epoch.sh)
export SOURCE_DATE_EPOCH

work=$windows/package-test
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=package-checks.sh
source scripts/package-checks.sh
cached() { # cache entry: its value in the Windows build
  sed -n "s/^$1:[A-Z]*=//p" "$windows/CMakeCache.txt"
}

run_logged "$work/cpack.log" cpack --config "$windows/CPackConfig.cmake" -G ZIP -B "$work/zip"
version=$(cached CMAKE_PROJECT_VERSION)
zip=$work/zip/tarq-demo-$version-win64.zip
[ "$(ls "$work"/zip/*.zip)" = "$zip" ]
pass "cpack -G ZIP gives $(basename "$zip")"

top=tarq-demo-$version-win64
# tarq-web.exe where Boost and Chart.js are.
have_web=0
[ ! -e "$windows/tarq-web.exe" ] || have_web=1
diff -u <(awk -v web="$have_web" 'web || !/^tarq-web/' tests/package/zip-files.txt | sed "s|^|$top/|") \
  <(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
pass "the zip holds the kit's files in one folder, and nothing else"

for text in README.txt LICENSE.txt recorder/README.txt; do
  lines=$(unzip -p "$zip" "$top/$text" | wc -l)
  [ "$(unzip -p "$zip" "$top/$text" | grep -c $'\r$')" -eq "$lines" ] && [ "$lines" -gt 0 ] ||
    { echo "$text: not every line ends in CR LF"; exit 1; }
done
unzip -p "$zip" "$top/README.txt" | grep -q $'^SPDX-License-Identifier: MIT'
unzip -p "$zip" "$top/LICENSE.txt" | grep -q $'^Copyright (c) 2026 The tarq-demo developers\r$'
pass "README.txt, LICENSE.txt and the recorder's note are in Windows lines; MIT named"

folder=$(mktemp -d "$work/unpacked.XXXX")
unzip -q "$zip" -d "$folder"
TARQ_ZIP_FOLDER=$folder/$top TARQ_WINE_RUN=$windows/wine-run \
  run_logged "$work/zip-tests.log" "$linux/tests/package/zip_tests"
pass "unpacked: tarq-demo.exe runs under Wine, Ctrl+C ends it with 0; the recorder records a run"

if [ "$have_web" = 1 ]; then
  run_logged "$work/zip-web.log" bash tests/web/web_e2e_test.sh "$PWD" "$folder/$top/tarq-web.exe" \
    "$windows/wine-run"
  pass "unpacked: tarq-web.exe serves under Wine, beside the zip's libtarq.dll, to curl and promtool"
fi

# Reproducible: the kit built again in a folder of another name, configured
# as the Windows build is but without the tests (nothing of theirs goes into
# the zip), gives the same bytes; as Debian's own check does, it runs under
# another time zone (UTC+14, no zone file needed) and umask. The folder
# stays between runs, so that a run rebuilds only what changed.
second=$windows/zip-build-2
(
  umask 002
  export TZ=LINT-14
  run_logged "$work/zip-build-2.log" cmake -S . -B "$second" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(cached CMAKE_TOOLCHAIN_FILE)" -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
    -DTARQ_WERROR="$(cached TARQ_WERROR)" -DTARQ_MAKER_DLL="$(cached TARQ_MAKER_DLL)" \
    -DTARQ_MAKER_IMPLIB="$(cached TARQ_MAKER_IMPLIB)" -DTARQ_BUILD_TESTS=OFF
  run_logged "$work/zip-build-2.log" cmake --build "$second" -j2
  run_logged "$work/cpack-2.log" cpack --config "$second/CPackConfig.cmake" -G ZIP -B "$work/zip-2"
)
same_bytes "$zip" "$work/zip-2/$(basename "$zip")" "$work/diffoscope-zip.txt"
pass "a second build in $(basename "$windows")/zip-build-2 gives $(basename "$zip") byte for byte the same"

echo "zip: $passed passed, 0 failed"
