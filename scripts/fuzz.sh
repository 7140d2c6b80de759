#!/usr/bin/env bash
# Builds the libFuzzer target with clang (preset `fuzz`) and runs it for a bounded time
# (FUZZ_SECONDS, default 60) from seeds made of the fixture tables. A crash, a hang, a sanitizer
# report or an unexpected exception fails the run; the input that caused it is kept in
# build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
fixtures=${PELMARIN_FIXTURES:-$(cd .. && pwd)/shared/fixtures}/paradox

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target open_table_fuzzer >/dev/null

shopt -s nullglob
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# One seed per fixture table of modest size: its .DB, then the family's other files behind the
# markers the fuzz target splits on.
for db in "$fixtures"/*/*.[dD][bB]; do
  [ "$(stat -c %s "$db")" -le 65536 ] || continue
  folder=$(dirname "$db")
  stem=$(basename "${db%.*}")
  seed="$corpus/$(basename "$folder")_$(basename "$db")"
  cp "$db" "$seed"
  for part in PX:px MB:mb X0:'x[0-9g]*' Y0:'y[0-9g]*'; do
    marker=${part%%:*}
    file=$(find "$folder" -maxdepth 1 -iname "$stem.${part#*:}" | sort | head -n 1)
    if [ -n "$file" ] && [ "$(stat -c %s "$file")" -le 65536 ]; then
      printf '@@%s@@' "$marker" >>"$seed"
      cat "$file" >>"$seed"
    fi
  done
done

mkdir -p "$build/artifacts"
"$build/fuzz/open_table_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=200000 -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$corpus" 2>&1 |
  tail -n 15
exit "${PIPESTATUS[0]}"
