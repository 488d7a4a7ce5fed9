#!/usr/bin/env bash
# Checks every tracked C and C++ file of the checkout at $1 (default: this
# one) against the committed .clang-format; shows what would change and fails
# when anything would, or when the check cannot run at all.
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 1

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no tracked C or C++ file found in $(pwd)" >&2
  exit 1
fi
if ! clang-format --style=file --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above differ from .clang-format (clang-format -i fixes them)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
