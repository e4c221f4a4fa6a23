#!/usr/bin/env bash
# Makes, one after another, every build that the test command tests, in the
# order its tests come, and marks each one in build/builds/: NAME.done (the
# seconds it took) or NAME.failed, with NAME.log beside it. The test command
# runs this at a low priority beside its tests, which mostly wait on their
# peers, so that one build's tests run while the next one builds. A build
# that fails does not stop the others; one that needs it is marked failed.
set -euo pipefail
cd "$(dirname "$0")/.."
marks=$PWD/build/builds
mkdir -p "$marks"
built() { # name, command...
  local name=$1 began=$SECONDS
  shift
  if "$@" >"$marks/$name.log" 2>&1 </dev/null; then
    echo $((SECONDS - began)) >"$marks/$name.done"
  else
    touch "$marks/$name.failed"
  fi
}
needs() { # name, the build it needs: marks it failed when that one was not made
  [ -e "$marks/$2.done" ] && return 0
  echo "not built: build $2 failed" >"$marks/$1.log"
  touch "$marks/$1.failed"
  return 1
}
# The end-to-end tests of the Windows build (label wine) are registered in
# the normal build, to be run once build-win/ is made.
built normal bash scripts/build.sh build -DTARQ_WERROR=ON -DTARQ_WINDOWS_BUILD_DIR="$PWD/build-win"
# The sanitizers' builds serve the tests alone: optimised as the sanitizers'
# guides advise (-O1), with line tables only (-g1), all their reports'
# file:line need. Either roughly halves what there is to compile.
for_tests=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DTARQ_BUILD_BENCH=OFF)
built asan bash scripts/build.sh build-asan -DTARQ_WERROR=ON -DTARQ_SANITIZE=address,undefined "${for_tests[@]}"
built tsan bash scripts/build.sh build-tsan -DTARQ_WERROR=ON -DTARQ_SANITIZE=thread "${for_tests[@]}"
built fuzz bash scripts/fuzz.sh build
if needs debian normal; then built debian bash scripts/package-test.sh build --builds-only; fi
built windows bash scripts/windows-build.sh build-win -DTARQ_WERROR=ON
if needs zip windows; then built zip bash scripts/windows-package-test.sh build-win build --builds-only; fi
