#!/usr/bin/env bash
# The window's update against the command line's on the same data: the published IBPT table on
# demo databases, each run on a fresh copy, the two programs taking turns. The window runs through
# its own file field (bench/window_update_run.cpp) on Qt's offscreen platform, painting its lists
# and status line as on a screen; QT_QPA_PLATFORM=xcb with a DISPLAY (e.g. under xvfb-run) puts it
# on a real X server instead.
#
#   bash bench/window_update_bench.sh [PRODUCTS ...]     (default: 20000 100000)
#
# RUNS (default 3) runs of each per size. Prints every run's wall time (whole process, GNU time)
# and, for the window, the update's own time (from the dialog's close to its end), then the
# ratio of the medians. PELMARIN_IBPT_TABLE names another table; demo databases are cached in
# PELMARIN_BENCH_CACHE as for update_bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${PELMARIN_CLI:-build/release/src/cli/pelmarin-cli}
window=${PELMARIN_WINDOW_RUN:-build/release/bench/window_update_run}
table=$(realpath "${PELMARIN_IBPT_TABLE:-../shared/fixtures/ibpt/TabelaIBPTax_26.1.E.csv}")
cache=${PELMARIN_BENCH_CACHE:-${TMPDIR:-/tmp}/pelmarin-bench}
. bench/demo_master.sh
runs=${RUNS:-3}
[ $# -gt 0 ] || set -- 20000 100000

{ [ -x "$cli" ] && [ -x "$window" ]; } || bash scripts/build.sh release
[ -x /usr/bin/time ] || { echo "window_update_bench: GNU time (/usr/bin/time) is missing; run scripts/install-deps.sh" >&2; exit 1; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
mkdir -p "$cache"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "IBPT table: $table; window on $QT_QPA_PLATFORM"
printf '%-9s %-4s %12s %12s %14s\n' products run "cli wall s" "window wall s" "window update s"
for products in "$@"; do
  master=$(demo_master "$cli" "$cache" "$products")
  cli_times=() window_times=()
  for run in $(seq 1 "$runs"); do
    work=$(mktemp -d "$cache/run.XXXXXX")
    mkdir -p "$work/db" "$work/home"
    cp "$master"/*.* "$work/db"/
    sync
    /usr/bin/time -f '%e' -o "$work/cli.time" \
      "$cli" update --accept-expired --database "$work/db" --backup-dir "$work/backups" "$table" >/dev/null 2>"$work/cli.log"
    rm -rf "$work/db" "$work/backups"
    mkdir -p "$work/db"
    cp "$master"/*.* "$work/db"/
    sync
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Colbrena\\Vistrano]\n"PathServidor"="%s"\n' "$work/db" >"$work/registry.reg"
    HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" PELMARIN_REGISTRY="$work/registry.reg" \
      /usr/bin/time -f '%e' -o "$work/window.time" "$window" "$table" >"$work/window.out" 2>"$work/window.log" ||
      { cat "$work/window.log" >&2; exit 1; }
    cli_times+=("$(cat "$work/cli.time")")
    window_times+=("$(cat "$work/window.time")")
    printf '%-9d %-4d %12s %12s %14s\n' "$products" "$run" "${cli_times[-1]}" "${window_times[-1]}" "$(cat "$work/window.out")"
    [ "$run" -gt 1 ] || { grep '^Products updated' "$work/cli.log"; tail -n 1 "$work/window.log"; }
    rm -rf "$work"
  done
  cli_median=$(printf '%s\n' "${cli_times[@]}" | median)
  window_median=$(printf '%s\n' "${window_times[@]}" | median)
  awk -v n="$products" -v c="$cli_median" -v w="$window_median" \
    'BEGIN { printf "%-9d median: command line %.2f s, window %.2f s, ratio %.2f\n", n, c, w, (c > 0 ? w / c : 0) }'
done
