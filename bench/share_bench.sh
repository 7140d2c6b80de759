#!/usr/bin/env bash
# The update on a file server, modelled by our FUSE delay layer (bench/delay_fs.py): every call on
# a table's file pays one round trip, and its bytes the link's bandwidth, with no client cache.
# For each link it takes turns, ROUNDS times on fresh copies of a demo database: the floor
# (bench/share_floor.py: the files read once and written once, in the update's I/O sizes), the
# build before (when PELMARIN_CLI_BEFORE names one) and ours, each as a first update and then a
# second one with the same table; then it prints the medians and ranges, and the calls and bytes on
# the mount of one more run of each build (strace, bench/io_count.py).
#
#   bash bench/share_bench.sh [PRODUCTS]          (default 20000)
#
# LINKS="0.5:100 2:11" (round trip in ms : MB/s), ROUNDS=5, PELMARIN_CLI (ours),
# PELMARIN_CLI_BEFORE, PELMARIN_IBPT_TABLE, PELMARIN_BENCH_CACHE as in update_bench.sh. The layer
# is started and stopped here, by its process id; a machine without /dev/fuse skips with a reason.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cli=$(realpath "${PELMARIN_CLI:-build/release/src/cli/pelmarin-cli}")
before=${PELMARIN_CLI_BEFORE:+$(realpath "$PELMARIN_CLI_BEFORE")}
table=$(realpath "${PELMARIN_IBPT_TABLE:-../shared/fixtures/ibpt/TabelaIBPTax_26.1.E.csv}")
cache=${PELMARIN_BENCH_CACHE:-${TMPDIR:-/tmp}/pelmarin-bench}
products=${1:-20000}
rounds=${ROUNDS:-5}
links=${LINKS:-0.5:100 2:11}
. bench/demo_master.sh
. bench/share_turns.sh
update_options=()

[ -e /dev/fuse ] || { echo "share_bench: skipped, this machine has no /dev/fuse" >&2; exit 0; }
command -v fusermount3 >/dev/null || { echo "share_bench: fusermount3 is missing; run scripts/install-deps.sh" >&2; exit 1; }
/usr/bin/python3 -c 'import fusepy' 2>/dev/null || /usr/bin/python3 -c 'import fuse' 2>/dev/null ||
  { echo "share_bench: python3-fusepy is missing; run scripts/install-deps.sh" >&2; exit 1; }
[ -x "$cli" ] || bash scripts/build.sh release
mkdir -p "$cache"
master=$(demo_master "$cli" "$cache" "$products")
work=$(mktemp -d "$cache/share.XXXXXX")
source_dir="$work/server" mount="$work/mount"
mkdir -p "$source_dir" "$mount"
layer=""
stop_layer() {
  if [ -n "$layer" ]; then
    fusermount3 -u "$mount" 2>/dev/null || true
    kill "$layer" 2>/dev/null || true
    wait "$layer" 2>/dev/null || true
    layer=""
  fi
}
trap 'stop_layer; rm -rf "$work"' EXIT

start_layer() {  # DELAY_MS MB_PER_S
  /usr/bin/python3 "$root/bench/delay_fs.py" "$source_dir" "$mount" --delay-ms "$1" --mb-per-s "$2" \
    >"$work/layer.log" 2>&1 &
  layer=$!
  for _ in $(seq 100); do
    mountpoint -q "$mount" && return 0
    kill -0 "$layer" 2>/dev/null || break
    sleep 0.05
  done
  echo "share_bench: the delay layer did not mount:" >&2; cat "$work/layer.log" >&2; exit 1
}

fresh_copy() { rm -f "$source_dir"/*; cp "$master"/*.* "$source_dir"/; sync; }

echo "share benchmark: $products products, $(basename "$table"), $rounds rounds per link"
for link in $links; do
  delay=${link%%:*} rate=${link##*:}
  start_layer "$delay" "$rate"
  echo "link: ${delay} ms per call, ${rate} MB/s"
  take_turns "$mount"
  for side in before ours; do
    binary=$cli
    if [ "$side" = before ]; then [ -n "$before" ] || continue; binary=$before; fi
    fresh_copy
    for n in 1 2; do
      strace -f -y -s 0 -qq -o "$work/trace.txt" \
        -e trace=pread64,preadv,read,pwrite64,pwritev,write,openat,fsync,fdatasync,ftruncate,fcntl,flock,fstat,newfstatat,lseek \
        "$binary" update --accept-expired --database "$mount" --backup-dir "$work/backups" "$table" >/dev/null 2>&1
      echo "  calls on the mount, $side, update $n:"
      /usr/bin/python3 "$root/bench/io_count.py" "$work/trace.txt" "$mount" | sed 's/^/    /'
    done
  done
  stop_layer
done
