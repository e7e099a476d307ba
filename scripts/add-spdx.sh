#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts the licence's SPDX identifier at the top of every tracked source file
# that lacks it (after a #! line), in the file's own comment form; running it
# again changes nothing.  --check changes nothing and lists the files that
# lack it (exit 1 then).
set -euo pipefail
cd "$(dirname "$0")/.."
tag='SPDX-License-Identifier: Apache-2.0'
check=0
case "${1:-}" in
--check) check=1 ;;
"") ;;
*)
  echo "add-spdx.sh: unknown option $1 (usage: add-spdx.sh [--check])" >&2
  exit 2
  ;;
esac

# The comment that opens a line in each kind of source file; other files
# (data, fixtures, texts whose bytes matter) carry none.
comment_of() {
  case "$1" in
  *.cpp | *.cc | *.h | *.hpp | *.c | *.h.in) echo '//' ;;
  *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | *.sh | *.py | *.awk | *.pc.in | \
    */Doxyfile.in | Makefile | */Makefile) echo '#' ;;
  *.lua) echo '--' ;;
  *) echo '' ;;
  esac
}

missing=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  c=$(comment_of "$f")
  [ -n "$c" ] || continue
  # The identifier counts in the first three lines (a #! line comes first).
  if head -n 3 "$f" | grep -q "$tag"; then continue; fi
  missing+=("$f")
  ((check)) && continue
  tmp=$(mktemp)
  if head -n 1 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; printf '%s %s\n' "$c" "$tag"; tail -n +2 "$f"; } >"$tmp"
  else
    { printf '%s %s\n' "$c" "$tag"; cat "$f"; } >"$tmp"
  fi
  # A new file in its place, not a rewrite: the shell reading this very
  # script goes on reading the old one.
  chmod --reference="$f" "$tmp"
  mv "$tmp" "$f"
done < <(git ls-files -z)

if ((check)); then
  if ((${#missing[@]})); then
    echo "add-spdx: these files lack \"$tag\" (scripts/add-spdx.sh adds it):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
  echo "add-spdx: every source file carries its SPDX identifier"
elif ((${#missing[@]})); then
  echo "add-spdx: added the identifier to ${#missing[@]} files"
fi
