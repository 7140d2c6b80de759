#!/usr/bin/env bash
# The whole update beside SQLite doing the same logical job, alternating on fresh copies: our
# `pelmarin-cli update` on a demo database, and a whole `sqlite3` process that loads the same IBPT
# file with its own `.import` (`.separator ";"`) into a keyed NCM table (the first line of a code
# winning, codes cut to 8 characters) and then sets the four percentages of every product whose
# ClassFiscalExtenso (trimmed, cut to 8) is there, by a join, in one transaction. SQLite runs with
# its defaults (rollback journal, synchronous FULL), so that both sides put their changes on the
# disk before they end, as our update does slice by slice; a third column runs SQLite with its
# flushes off, for reference. SQLite's product table holds every product field, as CADPRO.DB does.
# Every copy is flushed to the disk (`sync`) before its timed run, so that no side pays for the
# copy's own write-back.
#
#   bash bench/sqlite_compare.sh [PRODUCTS ...]      (default: 20000 100000)
#
# PELMARIN_BENCH_RUNS sets the runs per side (default 5). Each run prints its pair and the pair's
# ratio ours / SQLite (durable); the summary shows each side's median and the median of the
# ratios. PELMARIN_CLI, PELMARIN_IBPT_TABLE and PELMARIN_BENCH_CACHE as in bench/update_bench.sh.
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

# The job SQLite runs. The file's lines land in a temporary table through `.import` in CSV mode with
# ";" between fields (its header line skipped); the NCM table keeps the first line of each code.
job() {
  cat <<SQL
$1
BEGIN;
CREATE TEMP TABLE ibpt(codigo TEXT, ex TEXT, tipo TEXT, descricao TEXT, nacionalfederal TEXT,
    importadosfederal TEXT, estadual TEXT, municipal TEXT, vigenciainicio TEXT, vigenciafim TEXT,
    chave TEXT, versao TEXT, fonte TEXT);
.mode csv
.separator ";"
.import --skip 1 --schema temp '$table' ibpt
DELETE FROM ncm;
INSERT OR IGNORE INTO ncm
  SELECT substr(trim(codigo), 1, 8), nacionalfederal, importadosfederal, estadual, municipal
    FROM ibpt ORDER BY rowid;
UPDATE products SET
    PercTotalImpostos = n.trib, PercTotalImpostosImp = n.imp,
    PercTotalImpostosEst = n.est, PercTotalImpostosMun = n.mun
  FROM ncm AS n WHERE n.codigo = substr(trim(products.ClassFiscalExtenso), 1, 8);
COMMIT;
SQL
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Copies the master into a fresh folder, flushes it, and prints the folder.
fresh_copy() {
  local work
  work=$(mktemp -d "$cache/run.XXXXXX")
  cp "$@" "$work"/
  sync
  printf '%s\n' "$work"
}

elapsed_ns() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  echo $(( $(date +%s%N) - start ))
}

summary=()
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
  job "" > "$cache/job-durable.sql"
  job "PRAGMA synchronous = OFF;" > "$cache/job-fast.sql"
  ours=() durable=() fast=() ratios=()
  printf '%-9s %4s %10s %14s %8s %16s\n' products run "ours s" "SQLite s" ratio "SQLite, no sync"
  for run in $(seq "$runs"); do
    backups=$(mktemp -d "$cache/backups.XXXXXX")  # never inside the database folder
    work=$(fresh_copy "$master"/*.*)
    a=$(elapsed_ns "$cli" update --accept-expired --backup-dir "$backups" --database "$work" "$table")
    rm -rf "$work" "$backups"
    work=$(fresh_copy "$sqlite_master")
    b=$(elapsed_ns sqlite3 "$work/$(basename "$sqlite_master")" -init "$cache/job-durable.sql" ".quit")
    rm -rf "$work"
    work=$(fresh_copy "$sqlite_master")
    c=$(elapsed_ns sqlite3 "$work/$(basename "$sqlite_master")" -init "$cache/job-fast.sql" ".quit")
    rm -rf "$work"
    ours+=("$a") durable+=("$b") fast+=("$c")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
    awk -v n="$products" -v r="$run" -v a="$a" -v b="$b" -v c="$c" \
      'BEGIN { printf "%-9d %4d %10.3f %14.3f %8.2f %16.3f\n", n, r, a / 1e9, b / 1e9, a / b, c / 1e9 }'
  done
  summary+=("$(awk -v n="$products" \
    -v a="$(printf '%s\n' "${ours[@]}" | median)" -v b="$(printf '%s\n' "${durable[@]}" | median)" \
    -v r="$(printf '%s\n' "${ratios[@]}" | median)" -v c="$(printf '%s\n' "${fast[@]}" | median)" \
    'BEGIN { printf "%-9d %10.3f %14.3f %8.2f %16.3f", n, a / 1e9, b / 1e9, r, c / 1e9 }')")
done
echo "medians of $runs runs (ratio: the median of the runs' ratios)"
printf '%-9s %10s %14s %8s %16s\n' products "ours s" "SQLite s" ratio "SQLite, no sync"
printf '%s\n' "${summary[@]}"
