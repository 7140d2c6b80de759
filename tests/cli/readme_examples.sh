#!/usr/bin/env bash
# Runs the README's command-line examples as they are written, on a scratch folder in place of /tmp,
# so that an example that no longer works fails here first. Run from the source folder (the examples
# name ../shared relative to it).
# Usage: readme_examples.sh README PELMARIN_CLI
set -euo pipefail
readme=$1
cli=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

# The examples' block: from its first command to the closing fence, continuation lines joined.
block=$(awk '/^pelmarin-cli demo \/tmp\/vistrano-demo/ { on = 1 } on && /^```/ { exit } on' "$readme" |
  sed -e ':a' -e '/\\$/N; s/\\\n//; ta')
[ -n "$block" ] || { echo "the README's examples were not found" >&2; exit 1; }
count=0
while IFS= read -r line; do
  command=${line%%#*}
  [ -n "${command// /}" ] || continue
  # /tmp first: the program's own path may lie under /tmp too.
  command=${command//\/tmp\//$work/}
  command=${command//pelmarin-cli/$cli}
  echo "+ $line"
  if ! eval "$command" >"$work/out.txt" 2>"$work/err.txt"; then
    echo "FAIL: $line" >&2
    cat "$work/err.txt" >&2
    exit 1
  fi
  count=$((count + 1))
done <<<"$block"
echo "README examples: $count ran"
