#!/usr/bin/env bash
# Peak memory of the whole update (`pelmarin-cli update`, release build) for the IBPT files that
# cost it most among those it accepts: the published table, and files at the largest size the
# update reads (kLargestIbptFile in src/update/ibpt_file.h) made of one line of ";" (16 million
# empty fields), one field of text (one very long line), the most lines the update takes
# (kMostIbptLines) of empty fields with a code, of ";" alone, each with a code of its own, and the
# most empty lines. Target: at most 64 MB each, on databases of 100,000 and 300,000 products
# (docs/benchmarks.md).
#
#   bash bench/ibpt_memory_bench.sh [PRODUCTS ...]        (default: 100000 300000)
#
# PELMARIN_CLI names another binary; the demo databases and the generated files are kept in
# PELMARIN_BENCH_CACHE (default ${TMPDIR:-/tmp}/pelmarin-bench), every run updates a fresh copy.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${PELMARIN_CLI:-build/release/src/cli/pelmarin-cli}
table=${PELMARIN_IBPT_TABLE:-../shared/fixtures/ibpt/TabelaIBPTax_26.1.E.csv}
cache=${PELMARIN_BENCH_CACHE:-${TMPDIR:-/tmp}/pelmarin-bench}
. bench/demo_master.sh
[ $# -gt 0 ] || set -- 100000 300000

[ -x "$cli" ] || bash scripts/build.sh release
[ -x /usr/bin/time ] || { echo "ibpt_memory_bench: GNU time (/usr/bin/time) is missing; run scripts/install-deps.sh" >&2; exit 1; }
mib=$(sed -n 's/.*kLargestIbptFile = std::uint64_t{\([0-9]*\)} << 20;.*/\1/p' src/update/ibpt_file.h)
lines=$(sed -n 's/.*kMostIbptLines = \([0-9]*\);.*/\1/p' src/update/ibpt_file.h)
[ -n "$mib" ] && [ -n "$lines" ] || { echo "ibpt_memory_bench: bounds not found in src/update/ibpt_file.h" >&2; exit 1; }
largest=$((mib << 20))
files="$cache/ibpt-$mib-$lines-v2"
mkdir -p "$files"
if [ ! -f "$files/.complete" ]; then
  python3 - "$files" "$largest" "$lines" <<'EOF'
import sys
folder, largest, most = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
header = ("codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
          "vigenciainicio;vigenciafim;chave;versao;fonte\r\n")
tail = ";20/02/2026;31/03/2026;3CA397;26.1.E;IBPT\r\n"
good = "22021000;;0;\"Refrigerantes\";13.45;15.45;18.00;0.00" + tail
def write(name, body):
    text = header + good + body
    with open(f"{folder}/{name}.csv", "w", newline="") as f:
        f.write(text[:largest])
room = largest - len(header) - len(good) - 2
write("one-line-of-semicolons", ";" * room + "\r\n")
write("one-long-field", "22021001;;0;\"" + "x" * (room - 40) + "\";1;1;1;1\r\n")
per = room // (most - 1)
write("empty-fields", ("22021002" + ";" * (per - 10) + "\r\n") * (most - 1))
write("lines-of-semicolons", (";" * (per - 2) + "\r\n") * (most - 1))
body, size = [], 0
for i in range(most - 1):
    line = f"{10000000 + i:08d};;0;\"" + "d" * max(1, per - 80) + "\";1.00;2.00;3.00;0.00" + tail
    body.append(line)
write("most-codes", "".join(body))
write("empty-lines", "\r\n" * (most - 1))
EOF
  touch "$files/.complete"
fi

printf '%s\n' "Largest file read: $mib MiB, most lines: $lines"
printf '%-9s %-24s %9s %8s %8s  %s\n' products file "file MB" "wall s" "peak MB" "exit"
for products in "$@"; do
  master=$(demo_master "$cli" "$cache" "$products")
  for file in "$table" "$files"/*.csv; do
    work=$(mktemp -d "$cache/run.XXXXXX")
    mkdir "$work/db"
    cp "$master"/*.* "$work/db"/
    status=0
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$cli" update --accept-expired --database "$work/db" \
      --backup-dir "$work/backups" "$file" >/dev/null 2>"$work/err.txt" || status=$?
    read -r wall peak_kb < <(tail -n 1 "$work/time.txt")
    awk -v n="$products" -v f="$(basename "$file" .csv)" -v bytes="$(stat -c %s "$file")" \
        -v wall="$wall" -v kb="$peak_kb" -v status="$status" 'BEGIN {
      printf "%-9d %-24s %9.1f %8.2f %8.1f  %s\n", n, substr(f, 1, 24), bytes / 1048576, wall, kb / 1024, status
    }'
    rm -rf "$work"
  done
done
