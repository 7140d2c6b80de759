#!/usr/bin/env bash
# The whole update beside SQLite doing the same logical job, in one run, alternating: our
# `pelmarin-cli update` on a fresh copy of a demo database, and a whole `sqlite3` process that imports
# the same IBPT file into a keyed NCM table (the first line of a code winning, codes cut to 8
# characters, the first "." of each percentage read as the decimal point) and then sets the four
# percentages of every product whose ClassFiscalExtenso (trimmed, cut to 8) is there, by a join, in
# one transaction with synchronous off. Both start from files on disk; SQLite's product table holds
# every product field, as CADPRO.DB does.
#
#   bash bench/sqlite_compare.sh [PRODUCTS ...]      (default: 20000 100000)
#
# PELMARIN_BENCH_RUNS sets the runs per side (default 5); the table shows each side's median and
# the ratio ours / SQLite. PELMARIN_CLI, PELMARIN_IBPT_TABLE and PELMARIN_BENCH_CACHE as in
# bench/update_bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${PELMARIN_CLI:-build/release/src/cli/pelmarin-cli}
table=$(realpath "${PELMARIN_IBPT_TABLE:-../shared/fixtures/ibpt/TabelaIBPTax_26.1.E.csv}")
cache=${PELMARIN_BENCH_CACHE:-${TMPDIR:-/tmp}/pelmarin-bench}
. bench/demo_master.sh
runs=${PELMARIN_BENCH_RUNS:-5}
[ $# -gt 0 ] || set -- 20000 100000

[ -x "$cli" ] || bash scripts/build.sh release
command -v sqlite3 >/dev/null || { echo "sqlite_compare: sqlite3 is missing; run scripts/install-deps.sh" >&2; exit 1; }
mkdir -p "$cache"

# The job SQLite runs, the IBPT file read as one text column per line so that ";" splits exactly as
# the update splits (no quoting).
job=$(cat <<'SQL'
PRAGMA synchronous = OFF;
PRAGMA journal_mode = MEMORY;
BEGIN;
CREATE TEMP TABLE raw(line TEXT);
.mode ascii
.separator "UNIT" "\n"
.import IBPT_FILE raw
CREATE TEMP TABLE split AS
  WITH RECURSIVE parts(n, id, rest, field) AS (
    SELECT 0, rowid, line || ';', NULL FROM raw WHERE rowid > 1
    UNION ALL
    SELECT n + 1, id, substr(rest, instr(rest, ';') + 1), substr(rest, 1, instr(rest, ';') - 1)
      FROM parts WHERE n < 8 AND instr(rest, ';') > 0)
  SELECT id, max(CASE n WHEN 1 THEN trim(field) END) AS code,
         max(CASE n WHEN 5 THEN field END) AS f5, max(CASE n WHEN 6 THEN field END) AS f6,
         max(CASE n WHEN 7 THEN field END) AS f7, max(CASE n WHEN 8 THEN field END) AS f8
    FROM parts GROUP BY id;
DELETE FROM ncm;
INSERT OR IGNORE INTO ncm SELECT substr(code, 1, 8), f5, f6, f7, f8 FROM split ORDER BY id;
UPDATE products SET
    PercTotalImpostos = n.trib, PercTotalImpostosImp = n.imp,
    PercTotalImpostosEst = n.est, PercTotalImpostosMun = n.mun
  FROM ncm AS n WHERE n.codigo = substr(trim(products.ClassFiscalExtenso), 1, 8);
COMMIT;
SQL
)

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-9s %10s %10s %8s\n' products "ours s" "SQLite s" "ratio"
for products in "$@"; do
  master=$(demo_master "$cli" "$cache" "$products")
  sqlite_master="$cache/sqlite-$products.db"
  if [ ! -f "$sqlite_master" ]; then
    rm -f "$sqlite_master.tmp"
    "$cli" dump "$master/CADPRO.DB" > "$cache/products-$products.csv"
    sqlite3 "$sqlite_master.tmp" <<SQL
CREATE TABLE ncm(codigo TEXT PRIMARY KEY, trib REAL, imp REAL, est REAL, mun REAL);
.mode csv
.import $cache/products-$products.csv products
CREATE UNIQUE INDEX products_codigo ON products(Codigo);
CREATE INDEX products_descricao ON products(Descricao);
SQL
    mv "$sqlite_master.tmp" "$sqlite_master"
  fi
  ours=() theirs=()
  for _ in $(seq "$runs"); do
    work=$(mktemp -d "$cache/run.XXXXXX")
    backups=$(mktemp -d "$cache/backups.XXXXXX")  # never inside the database folder
    cp "$master"/*.* "$work"/
    cp "$sqlite_master" "$work/shop.db"
    sync
    sql=${job//IBPT_FILE/$table}
    printf '%s\n' "${sql//UNIT/$'\x1f'}" > "$work/job.sql"
    start=$(date +%s%N)
    "$cli" update --accept-expired --backup-dir "$backups" --database "$work" "$table" >/dev/null 2>&1
    ours+=("$(( $(date +%s%N) - start ))")
    start=$(date +%s%N)
    sqlite3 "$work/shop.db" < "$work/job.sql" >/dev/null
    theirs+=("$(( $(date +%s%N) - start ))")
    rm -rf "$work" "$backups"
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  awk -v n="$products" -v a="$a" -v b="$b" 'BEGIN { printf "%-9d %10.3f %10.3f %8.2f\n", n, a / 1e9, b / 1e9, a / b }'
done
