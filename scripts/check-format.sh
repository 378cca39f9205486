#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the repo's .clang-format makes of it, and names
# each such file. Debian 12's clang-format (14) is the reference: another version may break lines
# differently, so the check runs that one.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$clang_format" ]; then
  echo "check-format: clang-format is missing (Debian package clang-format)" >&2
  exit 1
fi

unformatted=()
while IFS= read -r -d '' file; do
  if ! "$clang_format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done < <(git ls-files -z -- '*.cpp' '*.hpp' '*.c' '*.h')

if [ "${#unformatted[@]}" -gt 0 ]; then
  echo "check-format: these files are not formatted (run: clang-format -i <file>):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
