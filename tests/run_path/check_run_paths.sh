#!/usr/bin/env bash
# check_run_paths.sh FOLDER...: every ELF file under the folders has a run
# path (RPATH or RUNPATH) made only of absolute or $ORIGIN-based entries.
# An empty or relative entry makes the dynamic loader search the current
# folder, so a program would load whatever libtarq.so.1 lies where it is
# run. Fails when a folder holds no ELF file at all. Only programs and
# shared objects can have a run path: the object files, the sources and the
# browser test's node_modules are not opened one by one.
set -euo pipefail
elves=0
faults=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  elves=$((elves + 1))
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p')
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    # Split on ':' keeping empty entries, also a leading or trailing one.
    IFS=: read -r -a entries <<<"$path:"
    for entry in "${entries[@]}" ; do
      case "$entry" in
        /* | '$ORIGIN' | '$ORIGIN/'*) ;;
        *)
          echo "$file: run path '$path' has the entry '$entry'"
          faults=$((faults + 1))
          ;;
      esac
    done
  done <<<"$paths"
done < <(find "$@" -type f \( -perm /111 -o -name '*.so' -o -name '*.so.*' \) \
  -not -path '*/node_modules/*' -print0)
if [ "$elves" -eq 0 ]; then
  echo "no ELF file under $*"
  exit 1
fi
echo "$elves ELF files, $faults bad run path entries"
[ "$faults" -eq 0 ]
