#!/usr/bin/env bash
# Fails when a source file differs from the tree's .clang-format (clang-format 14), naming the files.
# scripts/check-format.sh --fix formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi
bad=$(clang-format-14 --dry-run "${files[@]}" 2>&1 | grep -oE '^[^:]+\.(cpp|h):' | sort -u | tr -d ':' || true)
if [ -n "$bad" ]; then
  echo "Formatted differently from .clang-format (run scripts/check-format.sh --fix):"
  echo "$bad"
  exit 1
fi
echo "Every source file is formatted as .clang-format has it (${#files[@]} files)."
