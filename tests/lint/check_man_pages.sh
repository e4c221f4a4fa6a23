#!/usr/bin/env bash
# Every manual page under man/ ($1): no control byte but newline and tab in
# its source (a "\f" font change typed through a shell or printf becomes a
# raw form feed, which groff passes through silently, and the page shows it
# as a stray byte), and it renders without a warning: groff with every
# warning on, man's own rendering, and mandoc's lint where mandoc ($2) is
# given. Ends with "man pages: N clean".
set -euo pipefail
man_dir=$1
mandoc=${2:-}
failed=0
count=0
for page in "$man_dir"/*.[1-9]; do
  count=$((count + 1))
  name=$(basename "$page")
  # Lines with a byte 0x00-0x08, 0x0b-0x1f or 0x7f, their bytes shown.
  bad=$(LC_ALL=C grep -naP '[\x00-\x08\x0b-\x1f\x7f]' "$page" | cat -A || true)
  if [ -n "$bad" ]; then
    printf '%s: a control byte other than newline and tab:\n%s\n' "$name" "$bad"
    failed=1
  fi
  # What they say is the finding; their exit statuses add nothing to it.
  warnings=$(
    LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z "$page" 2>&1 || true
    (LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null) 2>&1 || true
    # Warnings and errors, not mandoc's style hints (line lengths).
    [ -z "$mandoc" ] || "$mandoc" -Tlint -Wwarning "$page" 2>&1 || true
  )
  if [ -n "$warnings" ]; then
    printf '%s: rendered with warnings:\n%s\n' "$name" "$warnings"
    failed=1
  fi
done
[ "$count" -gt 0 ] || { echo "no manual pages in $man_dir"; exit 1; }
[ "$failed" -eq 0 ] || exit 1
echo "man pages: $count clean"
