#!/usr/bin/env bash
# The whole update, headless through the release command line, with the published IBPT table on
# demo databases: wall time, products per second and peak memory of `pelmarin-cli update`.
#
#   bash bench/update_bench.sh [PRODUCTS ...]        (default: 20000 100000)
#
# The published table's validity has passed, so the update is told to accept it (--accept-expired).
# PELMARIN_CLI names another binary, PELMARIN_IBPT_TABLE another table. Demo databases are made
# once and kept in PELMARIN_BENCH_CACHE (default ${TMPDIR:-/tmp}/pelmarin-bench): making them is
# not what is measured, and every run updates a fresh copy. PELMARIN_BENCH_COLD=1 drops that copy
# from the page cache before the run, as a shop's tables are when the update starts; without it the
# copy starts in memory as `cp` left it, which on some kernels makes the small writes of the update
# cost more or less than on a table at rest (docs/benchmarks.md).
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${PELMARIN_CLI:-build/release/src/cli/pelmarin-cli}
table=${PELMARIN_IBPT_TABLE:-../shared/fixtures/ibpt/TabelaIBPTax_26.1.E.csv}
cache=${PELMARIN_BENCH_CACHE:-${TMPDIR:-/tmp}/pelmarin-bench}
. bench/demo_master.sh
[ $# -gt 0 ] || set -- 20000 100000

[ -x "$cli" ] || bash scripts/build.sh release
[ -x /usr/bin/time ] || { echo "update_bench: GNU time (/usr/bin/time) is missing; run scripts/install-deps.sh" >&2; exit 1; }
mkdir -p "$cache"
file_bytes=$(stat -c %s "$table")
lines=$(wc -l < "$table")

printf '%s\n' "IBPT table: $table ($lines lines, $((file_bytes / 1024)) KiB)"
printf '%-9s %8s %7s %11s %8s %14s  %s\n' products "wall s" "CPU s" products/s "peak MB" "beyond file MB" "summary"
for products in "$@"; do
  master=$(demo_master "$cli" "$cache" "$products")
  work=$(mktemp -d "$cache/run.XXXXXX")
  cp "$master"/*.* "$work"/
  sync  # the copy's own write-back is not the update's cost
  if [ "${PELMARIN_BENCH_COLD:-0}" = 1 ]; then
    for f in "$work"/*.*; do dd if="$f" iflag=nocache count=0 status=none; done
  fi
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
    "$cli" update --accept-expired --database "$work" "$table" >/dev/null 2>"$work/summary.txt"
  read -r wall user system peak_kb < "$work/time.txt"
  awk -v n="$products" -v wall="$wall" -v user="$user" -v sys="$system" -v kb="$peak_kb" \
      -v file="$file_bytes" \
      -v summary="$(grep '^Products updated' "$work/summary.txt")" 'BEGIN {
    printf "%-9d %8.2f %7.2f %11.0f %8.1f %14.1f  %s\n", n, wall, user + sys, (wall > 0 ? n / wall : 0),
           kb / 1024, kb / 1024 - file / 1048576, summary
  }'
  rm -rf "$work"
done
