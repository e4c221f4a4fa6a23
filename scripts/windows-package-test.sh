#!/usr/bin/env bash
# Checks the Windows zip of a finished Windows build (build-win/, or $1) as
# its users get it, with the Linux build (build/, or $2) for the test
# program: cpack -G ZIP gives tarq-demo-<version>-win64.zip; its files are
# the expected ones, every text in it plain ASCII in Windows lines, its
# manual pages those it names, its README.txt naming every setting the
# manual pages and the sample files have; unpacked into a fresh
# folder, its tarq-demo.exe runs under Wine (readings, Ctrl+C, exit 0), its
# recorder records a run and its tarq-web.exe serves; a second build of the
# kit in another folder (zip-build-2/ inside the Windows build) gives the
# same zip byte for byte,
# or diffoscope names what differs. Wine's server for the build's prefix
# must be running (scripts/wine-server.sh start). Ends with "zip: N passed,
# 0 failed". With --builds-only after the two folders, it makes the
# second build and stops, so that it can be built while other tests run.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=$PWD/${1:-build-win}
linux=$PWD/${2:-build}
builds_only=0
[ "${3:-}" != --builds-only ] || builds_only=1
bash scripts/install-deps.sh @zip
# The zip's dates (its entries, and the programs' PE headers, which the
# strip rewrites): the sources' own.
SOURCE_DATE_EPOCH=$(bash scripts/source-date-epoch.sh)
export SOURCE_DATE_EPOCH

work=$windows/package-test
[ "$builds_only" = 0 ] || work=$windows/package-builds
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=package-checks.sh
source scripts/package-checks.sh
cached() { # cache entry: its value in the Windows build
  sed -n "s/^$1:[A-Z]*=//p" "$windows/CMakeCache.txt"
}

# Reproducible: the kit built again in a folder of another name, configured
# as the Windows build is but without the tests (nothing of theirs goes into
# the zip), gives the same bytes. The folder stays between runs, so that a
# run rebuilds only what changed.
second=$windows/zip-build-2
build_second() {
  run_logged "$work/zip-build-2.log" cmake -S . -B "$second" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(cached CMAKE_TOOLCHAIN_FILE)" -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
    -DTARQ_WERROR="$(cached TARQ_WERROR)" -DTARQ_MAKER_DLL="$(cached TARQ_MAKER_DLL)" \
    -DTARQ_MAKER_IMPLIB="$(cached TARQ_MAKER_IMPLIB)" -DTARQ_BUILD_TESTS=OFF
  run_logged "$work/zip-build-2.log" cmake --build "$second" -j2
}
if [ "$builds_only" = 1 ]; then
  as_second build_second
  exit 0
fi

run_logged "$work/cpack.log" cpack --config "$windows/CPackConfig.cmake" -G ZIP -B "$work/zip"
version=$(cached CMAKE_PROJECT_VERSION)
zip=$work/zip/tarq-demo-$version-win64.zip
[ "$(ls "$work"/zip/*.zip)" = "$zip" ]
pass "cpack -G ZIP gives $(basename "$zip")"

top=tarq-demo-$version-win64
# tarq-web.exe where Boost and Chart.js are.
have_web=0
[ ! -e "$windows/tarq-web.exe" ] || have_web=1
diff -u <(awk -v web="$have_web" 'web || !/(^|\/)tarq-web/' tests/package/zip-files.txt | sed "s|^|$top/|") \
  <(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
pass "the zip holds the kit's files in one folder, and nothing else"

# Every file but the programs and libraries is a text: plain ASCII (tabs
# aside), each line ended by CR LF, the last one too.
texts=$(unzip -Z1 "$zip" | grep -v '/$' | grep -viE '\.(exe|dll)$' | sed "s|^$top/||")
for text in $texts; do
  unzip -p "$zip" "$top/$text" >"$work/text"
  lines=$(wc -l <"$work/text")
  [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$work/text")" -eq "$lines" ] &&
    [ "$(tail -c 2 "$work/text" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
    { echo "$text: not every line ends in CR LF"; exit 1; }
  ! LC_ALL=C grep -naP '[^\t\x20-\x7e\r]' "$work/text" | cat -A | grep . ||
    { echo "$text: bytes other than printable ASCII, tab and CR LF (above)"; exit 1; }
done
unzip -p "$zip" "$top/README.txt" | grep >/dev/null $'^SPDX-License-Identifier: MIT'
unzip -p "$zip" "$top/LICENSE.txt" | grep >/dev/null $'^Copyright (c) 2026 The tarq-demo developers\r$'
pass "its $(echo "$texts" | wc -w) texts (README.txt, LICENSE.txt, the .ini files, the trace, the manual) are ASCII in Windows lines; MIT named"

# The manual pages: one for each page of man/ that a text names as
# manual\<name>.txt, and each begins as that page as man shows it. No .ini file
# names a page as Linux does (tarq-web(1)): the zip has no such thing.
named=$(for text in $texts; do unzip -p "$zip" "$top/$text"; done |
  grep -oE 'manual\\[a-z0-9-]+\.txt' | sed 's|^manual.||' | awk -v web="$have_web" 'web || !/^tarq-web/' |
  LC_ALL=C sort -u)
[ -n "$named" ] || { echo "no text names a manual page in manual\\"; exit 1; }
for name in $named; do
  page=$(ls man/"${name%.txt}".[1-9] 2>/dev/null) || { echo "manual\\$name: no such page in man/"; exit 1; }
  heading=$(basename "$page" | tr '[:lower:]' '[:upper:]' | sed 's/\.\([0-9]\)$/(\1)/')
  unzip -p "$zip" "$top/manual/$name" | sed -n 1p | grep >/dev/null "^$heading .* $heading"$'\r$' ||
    { echo "manual\\$name: does not begin as the manual page $heading"; exit 1; }
done
[ "$(unzip -Z1 "$zip" "$top/manual/*" | grep -v '/$' | sed "s|^$top/manual/||" | LC_ALL=C sort)" = "$named" ] ||
  { echo "manual\\ holds pages no text names, or lacks one named"; exit 1; }
for ini in $(echo "$texts" | grep '\.ini$'); do
  ! unzip -p "$zip" "$top/$ini" | grep -E '[a-z-]+\([0-9]\)' ||
    { echo "$ini: names a manual page the Linux way, not by its file in the zip"; exit 1; }
done
pass "manual\\ holds $(echo "$named" | wc -w) pages as text, each named by README.txt or an .ini file by that name"

# README.txt names, in its Settings, every key of the shipped setup.ini and
# tarq-web.ini and every setting their manual pages give (tarq-demo's
# CONFIGURATION, tarq-web's SETTINGS): a word of its own there.
section() { # file in the zip, heading: the lines under that heading
  unzip -p "$zip" "$top/$1" | tr -d '\r' |
    awk -v h="$2" '$0 == h && !done { on = 1; next } on && /^[^ ]/ { on = 0; done = 1 } on'
}
demo_settings=$( (section manual/tarq-demo.txt CONFIGURATION |
  sed -n 's/^       \([A-Za-z0-9_, ]*\) (in \[[a-z]*\]; default .*/\1/p' | tr ',' '\n'
  unzip -p "$zip" "$top/setup.ini" | tr -d '\r' | sed -n 's/^\([A-Za-z0-9_]*\) *=.*/\1/p') |
  tr -d ' ' | grep . | LC_ALL=C sort -u)
settings=$demo_settings
if [ "$have_web" = 1 ]; then
  web_settings=$( (section manual/tarq-web.txt SETTINGS | grep -E '^       [a-z_]+ = ' | grep -oE '[a-z_]+ = '
    unzip -p "$zip" "$top/tarq-web.ini" | tr -d '\r' | sed -n 's/^[; ]*\([a-z_]*\) *=.*/\1/p') |
    sed 's/ = $//' | grep . | LC_ALL=C sort -u)
  [ -n "$web_settings" ] || { echo "no setting found in manual\\tarq-web.txt or tarq-web.ini"; exit 1; }
  settings+=$'\n'$web_settings
fi
[ -n "$demo_settings" ] || { echo "no setting found in manual\\tarq-demo.txt or setup.ini"; exit 1; }
readme_settings=$(section README.txt Settings)
for key in $settings; do
  grep -qw -- "$key" <<<"$readme_settings" || { echo "README.txt's Settings do not name $key"; exit 1; }
done
pass "README.txt's Settings name each of the $(echo "$settings" | wc -w) settings of setup.ini and tarq-web.ini"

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

as_second build_second
as_second run_logged "$work/cpack-2.log" cpack --config "$second/CPackConfig.cmake" -G ZIP -B "$work/zip-2"
same_bytes "$zip" "$work/zip-2/$(basename "$zip")" "$work/diffoscope-zip.txt"
pass "a second build in $(basename "$windows")/zip-build-2 gives $(basename "$zip") byte for byte the same"

echo "zip: $passed passed, 0 failed"
