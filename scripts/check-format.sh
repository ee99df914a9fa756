#!/usr/bin/env bash
# Checks that every tracked C++ file (*.cpp, *.hpp, *.h) is in the project's
# one code style (the root .clang-format). Lists the files that are not and
# exits non-zero; fix them with: clang-format -i <file>...
# Only C++ sources are checked: corpora and test data are not C++.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files tracked" >&2
  exit 2
fi

# One clang-format run over all files; it names each file that differs.
bad=()
report=$(clang-format --dry-run --Werror --style=file "${files[@]}" 2>&1) || true
if [ -n "$report" ]; then
  mapfile -t bad < <(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
  if [ ${#bad[@]} -eq 0 ]; then
    printf '%s\n' "$report" >&2
    echo "check-format: clang-format failed" >&2
    exit 2
  fi
fi

if [ ${#bad[@]} -ne 0 ]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} C++ files differ from the project's style (.clang-format):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "check-format: run clang-format -i on them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} C++ files in style"
