# Sourced by bench/share_bench.sh and bench/smb_bench.sh: the turns both take on a mounted copy of
# a demo database and the figures they print. Needs `root`, `cli`, `before` (may be empty),
# `table`, `work`, `rounds`, and a function `fresh_copy` that puts a fresh copy under the mount;
# `update_options` (an array, may be empty) is given to every update.

# Prints the wall seconds of one command.
timed() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

# BINARY DATABASE: one update with the published table, its backup outside the mount.
update_on() {
  "$1" update --accept-expired "${update_options[@]}" --database "$2" --backup-dir "$work/backups" \
    "$table"
}

stats() {  # NAME VALUES...: median and range
  local name=$1; shift
  printf '%s\n' "$@" | sort -g | awk -v name="$name" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "  %-22s median %7.2f s   range %6.2f - %6.2f s   (%d runs)\n", name, m, v[1], v[NR], NR }'
}

# DATABASE: `rounds` turns, each on fresh copies: the floor (the files read once and written once),
# the build before when there is one, and ours, each a first update and then a second one with the
# same table; then the medians and ranges of each.
take_turns() {
  local database=$1 round side binary key label
  declare -A times=()
  for round in $(seq "$rounds"); do
    fresh_copy
    times[floor1]+="$(timed /usr/bin/python3 "$root/bench/share_floor.py" "$database") "
    times[floor2]+="$(timed /usr/bin/python3 "$root/bench/share_floor.py" "$database" --read-only) "
    for side in before ours; do
      binary=$cli
      if [ "$side" = before ]; then [ -n "$before" ] || continue; binary=$before; fi
      fresh_copy
      times[${side}1]+="$(timed update_on "$binary" "$database") "
      times[${side}2]+="$(timed update_on "$binary" "$database") "
    done
  done
  for key in floor1 before1 ours1 floor2 before2 ours2; do
    [ -n "${times[$key]:-}" ] || continue
    case $key in
      floor1) label="floor, first update" ;; floor2) label="floor, second update" ;;
      before1) label="before, first update" ;; before2) label="before, second update" ;;
      ours1) label="ours, first update" ;; ours2) label="ours, second update" ;;
    esac
    # shellcheck disable=SC2086
    stats "$label" ${times[$key]}
  done
}
