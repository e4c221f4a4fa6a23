#!/usr/bin/env bash
# Installs and packages a finished build (build/, or the folder given as $1)
# and checks the kit as its users get it:
#   1. cmake --install into a staging prefix: the files installed; the
#      example client built there through pkg-config and through
#      find_package, run against the installed library; the installed
#      program run from its prefix;
#   2. the Debian package: built with CPack, unpacked into a scratch root
#      (nothing is installed on the system), its program run from there;
#      lintian;
#   3. both manual pages rendered without a warning.
# Stops at the first failure; ends with "package: N passed, 0 failed".
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/${1:-build}
bash scripts/install-deps.sh dpkg-dev file lintian man-db groff-base

work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
# The kit must stand on its own: no library or device from the environment.
unset LD_LIBRARY_PATH TARQ_SIM_DEVICE
passed=0
pass() {
  passed=$((passed + 1))
  echo "ok: $1"
}
files_under() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }
run_logged() { # log, command...: the log is shown when the command fails
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

stage=$work/stage
run_logged "$work/install.log" cmake --install "$build" --prefix "$stage"
diff -u tests/package/installed-files.txt <(files_under "$stage")
pass "cmake --install puts the kit's files in the prefix, and nothing else"

export PKG_CONFIG_PATH=$stage/lib/pkgconfig
client=$work/client-pkg-config
cp -r examples/client "$client"
run_logged "$work/client-pkg-config.log" make -C "$client" CFLAGS="-O2 -Wall -Wextra -Werror"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir tarq) "$client/tarq_client" >"$client.out"
diff -u tests/package/client-output.txt "$client.out"
pass "example client built through pkg-config runs against the installed library"

client=$work/client-find-package
run_logged "$client.log" cmake -S examples/client -B "$client" -G Ninja \
  -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror"
run_logged "$client.log" cmake --build "$client"
"$client/tarq_client" >"$client.out"
diff -u tests/package/client-output.txt "$client.out"
pass "example client built through find_package runs against the installed library"

TARQ_INSTALLED_PREFIX=$stage run_logged "$work/stage-demo.log" "$build/tests/package/installed_demo_tests"
pass "installed tarq-demo runs from its prefix"

run_logged "$work/stage-run-paths.log" bash tests/run_path/check_run_paths.sh "$stage"
pass "no installed binary has a run path entry that means the current folder"

run_logged "$work/cpack.log" cpack --config "$build/CPackConfig.cmake" -B "$work/deb"
debs=("$work"/deb/*.deb)
deb=${debs[0]}
dpkg-deb -x "$deb" "$work/root"
diff -u tests/package/installed-files.txt <(files_under "$work/root/usr")
depends=$(dpkg-deb -f "$deb" Depends)
for library_package in libc6 libinih1 libstdc++6; do
  [[ "$depends" == *"$library_package "* ]] || { echo "Depends lacks $library_package: $depends"; exit 1; }
done
pass "$(basename "$deb") holds the kit, Depends: $depends"

TARQ_INSTALLED_PREFIX=$work/root/usr run_logged "$work/root-demo.log" "$build/tests/package/installed_demo_tests"
pass "unpacked tarq-demo runs from the scratch root"

run_logged "$work/root-run-paths.log" bash tests/run_path/check_run_paths.sh "$work/root"
pass "no packaged binary has a run path entry that means the current folder"

# Its warnings are shown: they come from shipping the library, its
# development files and the program in one package.
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || { echo "lintian failed (status $lintian_status)"; exit 1; }
pass "lintian reports no error"

for page in "$stage"/share/man/man1/tarq-demo.1.gz "$stage"/share/man/man1/tarq-top.1.gz \
  "$stage"/share/man/man5/tarq-device.5.gz; do
  warnings=$( (LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null) 2>&1)
  warnings+=$(zcat "$page" | groff -ww -man -Tutf8 -z 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  pass "man -l $(basename "$page" .gz) renders without a warning"
done

echo "package: $passed passed, 0 failed"
