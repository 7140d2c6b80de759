#!/usr/bin/env bash
# One NCM lookup through the release command line (`pelmarin-cli ncm`) on demo databases updated
# once with the published IBPT table: wall time and peak memory of the whole process, for a code, a
# short prefix, a broad prefix and words of a product's description.
#
#   bash bench/ncm_lookup_bench.sh [PRODUCTS ...]        (default: 300000)
#
# PELMARIN_CLI names another binary, PELMARIN_IBPT_TABLE another table, RUNS the runs of each
# query (default 3). Demo databases are made once and kept in PELMARIN_BENCH_CACHE (default
# ${TMPDIR:-/tmp}/pelmarin-bench); each product count is updated once on a copy, whose backup
# folder then holds the applied table's descriptions, and every lookup reads that copy.
# PELMARIN_BENCH_COLD=1 drops the tables from the page cache before each run.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${PELMARIN_CLI:-build/release/src/cli/pelmarin-cli}
table=${PELMARIN_IBPT_TABLE:-../shared/fixtures/ibpt/TabelaIBPTax_26.1.E.csv}
cache=${PELMARIN_BENCH_CACHE:-${TMPDIR:-/tmp}/pelmarin-bench}
runs=${RUNS:-3}
. bench/demo_master.sh
[ $# -gt 0 ] || set -- 300000

[ -x "$cli" ] || bash scripts/build.sh release
[ -x /usr/bin/time ] || { echo "ncm_lookup_bench: GNU time (/usr/bin/time) is missing; run scripts/install-deps.sh" >&2; exit 1; }
mkdir -p "$cache"

printf '%-9s %-16s %6s %8s %8s  %s\n' products query run "wall s" "peak MB" "found"
for products in "$@"; do
  master=$(demo_master "$cli" "$cache" "$products")
  work=$(mktemp -d "$cache/ncm.XXXXXX")
  # The backups may not lie in the database folder.
  backups="$work.backups"
  trap 'rm -rf "$work" "$backups"' EXIT
  cp "$master"/*.* "$work"/
  LC_ALL=C "$cli" update --accept-expired --database "$work" --backup-dir "$backups" "$table" \
    >/dev/null 2>"$backups.txt" || { cat "$backups.txt" >&2; exit 1; }
  rm -f "$backups.txt"
  for query in 22021000 2202 0 "carne bovina"; do
    for run in $(seq 1 "$runs"); do
      if [ "${PELMARIN_BENCH_COLD:-0}" = 1 ]; then
        sync
        for f in "$work"/*.*; do dd if="$f" iflag=nocache count=0 status=none; done
      fi
      LC_ALL=C /usr/bin/time -f '%e %M' -o "$backups/time.txt" \
        "$cli" ncm --database "$work" --backup-dir "$backups" "$query" >/dev/null 2>"$backups/found.txt" || true
      read -r wall peak_kb < "$backups/time.txt"
      awk -v n="$products" -v q="$query" -v r="$run" -v wall="$wall" -v kb="$peak_kb" \
          -v found="$(grep '^Codes found' "$backups/found.txt" || echo 'nothing found')" \
          'BEGIN { printf "%-9d %-16s %6d %8.2f %8.1f  %s\n", n, q, r, wall, kb / 1024, found }'
    done
  done
  rm -rf "$work" "$backups"
  trap - EXIT
done
