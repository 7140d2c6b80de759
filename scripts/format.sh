#!/usr/bin/env bash
# Lays out every C and C++ file of the repository by its own .clang-format. With --check it changes
# nothing and fails, naming the files, when any file differs (the test command runs it so).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)
if [[ ${1:-} == --check ]]; then
  differ=()
  for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
  done
  if ((${#differ[@]})); then
    printf 'clang-format: %d file(s) differ from .clang-format (run scripts/format.sh):\n' "${#differ[@]}" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
  fi
  echo "clang-format: ${#files[@]} files as .clang-format lays them out"
else
  clang-format -i "${files[@]}"
fi
