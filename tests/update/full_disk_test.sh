#!/usr/bin/env bash
# A database disk with little room left, on a real file system: a tmpfs holding the database folder
# and the undo backups, filled by a ballast file until 0 to 2 MiB are free, in 18 levels. At every
# level the update of a CADNCM that holds a table with the published table must end as a whole
# update (both tables as an update on a roomy disk leaves them) or change nothing: the tables byte
# for byte as before, refused with a message that names the database folder and the room missing.
# CADNCM.DB checks clean at every level and never holds 0 records. Needs to mount a tmpfs (root);
# A restore is refused on the same terms. Skipped (77) where it cannot.
# Usage: full_disk_test.sh PELMARIN_CLI IBPT_TABLE
set -euo pipefail
cli=$(realpath "$1")
table=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmarin-full-disk.XXXXXX")
disk="$work/disk"
mkdir -p "$disk"
cleanup() { umount "$disk" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
if ! mount -t tmpfs -o size=16m tmpfs "$disk" 2>/dev/null; then
  echo "cannot mount a tmpfs here (mounting needs root); skipped"
  exit 77
fi
export XDG_DATA_HOME="$work/data"
accept=(--accept-expired --accept-other-state --accept-older-version)
dump() { "$cli" dump "$1/CADNCM.DB" && "$cli" dump "$1/CADPRO.DB"; }

# A database whose CADNCM holds the demo's table; then what the published table makes of it on a
# roomy disk.
"$cli" demo "$work/base" >/dev/null
"$cli" update --database "$work/base" "${accept[@]}" "$work/base/ibpt-demo.csv" >/dev/null 2>&1
rm "$work/base/ibpt-demo.csv"
dump "$work/base" >"$work/old.csv"
cp -a "$work/base" "$work/roomy"
"$cli" update --database "$work/roomy" "${accept[@]}" "$table" >/dev/null 2>&1
dump "$work/roomy" >"$work/new.csv"
old_records=$("$cli" dump "$work/base/CADNCM.DB" | tail -n +2 | wc -l)
[ "$old_records" -gt 0 ] || { echo "FAIL: the demo's CADNCM holds no records" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
updated=0
refused=0
# Level 18 leaves 4 MiB, room enough for the whole update with its backup on the same disk.
for level in $(seq 0 18); do
  want=$((level * 2 * 1024 * 1024 / 17))
  [ "$level" -lt 18 ] || want=$((4 * 1024 * 1024))
  rm -rf "${disk:?}"/*
  cp -a "$work/base" "$disk/db"
  avail=$(df -B1 --output=avail "$disk" | tail -n 1)
  if [ "$avail" -gt "$want" ]; then fallocate -l $((avail - want)) "$disk/ballast"; fi
  free=$(df -B1 --output=avail "$disk" | tail -n 1)
  status=0
  "$cli" update --database "$disk/db" --backup-dir "$disk/backups" "${accept[@]}" "$table" \
    >"$work/out.txt" 2>"$work/err.txt" || status=$?
  at="level $level ($free bytes free)"
  for t in CADNCM.DB CADPRO.DB; do
    "$cli" check "$disk/db/$t" >/dev/null 2>&1 || fail "$at: $t does not check clean"
  done
  records=$("$cli" dump "$disk/db/CADNCM.DB" | tail -n +2 | wc -l)
  [ "$records" -gt 0 ] || fail "$at: CADNCM.DB holds 0 records"
  dump "$disk/db" >"$work/after.csv" || fail "$at: the tables cannot be read"
  ! ls -A "$disk/backups" 2>/dev/null | grep -q "room-reserve" || fail "$at: the room reserve was left behind"
  if [ "$status" -eq 0 ]; then
    cmp -s "$work/new.csv" "$work/after.csv" || fail "$at: the update ended but the tables are not a whole update"
    updated=$((updated + 1))
    continue
  fi
  refused=$((refused + 1))
  for f in "$work/base"/*; do
    [ -f "$f" ] || continue  # the tables; the database's history folder records runs
    cmp -s "$f" "$disk/db/$(basename "$f")" || fail "$at: refused, but $(basename "$f") changed"
  done
  [ "$(ls "$disk/db")" = "$(ls "$work/base")" ] || fail "$at: refused, but the database folder's files changed"
  grep -q "There is not room enough on the disk of the database folder \"$disk/db\"" "$work/err.txt" ||
    fail "$at: the refusal does not name the database folder: $(cat "$work/err.txt")"
  grep -Eq "; ([0-9]+ KiB|[0-9]+[.,][0-9] MiB) are missing" "$work/err.txt" ||
    fail "$at: the refusal does not name the room missing: $(cat "$work/err.txt")"
done
# Room enough when the update begins, taken by another program once the room for the put-back is
# held (the reserve file appears), or once CADNCM's one change begins to be written (its log grows
# the .DB past its old end): all of it, with the backups on the same disk (the put-back has the
# room the update held for it), or all but 300 KiB, with the backups on another disk (no room held:
# the put-back, which finds the failed refill's unfinished change with no room to complete it,
# rebuilds the table's files and refills them in what is left).
taken=""
for case in held unheld; do
  rm -rf "${disk:?}"/* "$work/elsewhere"
  cp -a "$work/base" "$disk/db"
  if [ "$case" = held ]; then backups="$disk/backups" keep=0; else backups="$work/elsewhere" keep=300; fi
  size=$(stat -c %s "$disk/db/CADNCM.DB")
  (
    for _ in $(seq 1 30000); do
      if { [ "$case" = held ] && ls -A "$backups" 2>/dev/null | grep -q room-reserve-; } ||
        [ "$(stat -c %s "$disk/db/CADNCM.DB")" -gt "$size" ]; then
        room=$(($(df -B1 --output=avail "$disk" | tail -n 1) - keep * 1024))
        fallocate -l "$room" "$disk/grab" 2>/dev/null || fallocate -l "$((room - 4096))" "$disk/grab" || true
        break
      fi
      sleep 0.001
    done
  ) &
  grabber=$!
  status=0
  "$cli" update --database "$disk/db" --backup-dir "$backups" "${accept[@]}" "$table" \
    >"$work/out.txt" 2>"$work/err.txt" || status=$?
  wait "$grabber" || true
  at="disk taken during the refill ($case)"
  [ "$("$cli" dump "$disk/db/CADNCM.DB" | tail -n +2 | wc -l)" -gt 0 ] || fail "$at: CADNCM.DB holds 0 records"
  for t in CADNCM.DB CADPRO.DB; do
    "$cli" check "$disk/db/$t" >/dev/null 2>&1 || fail "$at: $t does not check clean"
  done
  dump "$disk/db" >"$work/after.csv" || fail "$at: the tables cannot be read"
  if [ "$status" -eq 0 ]; then
    cmp -s "$work/new.csv" "$work/after.csv" || fail "$at: the update ended but the tables are not a whole update"
    taken="$taken $case: the refill ended before the disk was taken;"
  else
    grep -q "CADNCM.DB holds its records again as they were, from the undo backup, and no product was changed" "$work/err.txt" ||
      fail "$at: CADNCM was not put back: $(cat "$work/err.txt")"
    cmp -s "$work/old.csv" "$work/after.csv" || fail "$at: the tables are not as they were"
    cmp -s "$work/base/CADPRO.DB" "$disk/db/CADPRO.DB" || fail "$at: CADPRO.DB changed"
    taken="$taken $case: CADNCM put back;"
  fi
done

# A restore on a disk too full to refill CADNCM from the backup is refused with nothing changed;
# with room, it gives the tables back.
rm -rf "${disk:?}"/*
cp -a "$work/base" "$disk/db"
"$cli" update --database "$disk/db" --backup-dir "$disk/backups" "${accept[@]}" "$table" >/dev/null 2>&1 ||
  fail "the update on a roomy disk failed"
cp -a "$disk/db" "$work/updated"
fallocate -l "$(($(df -B1 --output=avail "$disk" | tail -n 1) - 64 * 1024))" "$disk/ballast"
status=0
"$cli" restore --database "$disk/db" --backup-dir "$disk/backups" >"$work/out.txt" 2>"$work/err.txt" || status=$?
at="restore with 64 KiB free"
[ "$status" -ne 0 ] || fail "$at: it ended"
grep -q "There is not room enough on the disk of the database folder \"$disk/db\" for the restore" "$work/err.txt" &&
  grep -Eq "; ([0-9]+ KiB|[0-9]+[.,][0-9] MiB) are missing" "$work/err.txt" ||
  fail "$at: the refusal does not name the folder and the room missing: $(cat "$work/err.txt")"
for f in "$work/updated"/*; do
  [ -f "$f" ] || continue
  cmp -s "$f" "$disk/db/$(basename "$f")" || fail "$at: refused, but $(basename "$f") changed"
done
rm "$disk/ballast"
"$cli" restore --database "$disk/db" --backup-dir "$disk/backups" >/dev/null 2>&1 || fail "the restore with room failed"
dump "$disk/db" >"$work/after.csv"
cmp -s "$work/old.csv" "$work/after.csv" || fail "the restore with room did not give the tables back"

# A disk of 4 MiB free holds the whole update; one of none holds nothing.
[ "$updated" -gt 0 ] || fail "no level ended with a whole update"
[ "$refused" -gt 0 ] || fail "no level was refused"
[ "$failures" -eq 0 ] &&
  echo "full disk: $updated of 18 levels updated whole, $refused refused with nothing changed; disk taken during the refill:$taken"
exit "$((failures > 0))"
