#!/usr/bin/env bash
# Checks that every C and C++ file of ours (tracked, or new and not ignored) is
# formatted as .clang-format says; clang-format names each place that is not.
# Fix a file with: clang-format -i FILE
set -euo pipefail

cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.c')
[ ${#files[@]} -gt 0 ] || { echo "check-format.sh: no C++ sources listed (not a git checkout?)" >&2; exit 1; }
clang-format --dry-run -Werror "${files[@]}"
echo "Formatting: ${#files[@]} files as .clang-format says"
