#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Holds the C++ files to .clang-format: those named, else every tracked one
# (what any change may touch).  Prints the files that differ; exit 1 then.
# scripts/check-format.sh --fix formats them in place instead.  Checking the
# whole tree also checks that every source file carries its SPDX identifier
# (scripts/add-spdx.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
clang_format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$clang_format" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
fi
if ((fix)); then
  "$clang_format" -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! "$clang_format" --dry-run -Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if ((${#bad[@]})); then
  echo "check-format: these files differ from .clang-format (scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
if ! (($#)); then ./scripts/add-spdx.sh --check; fi
